// A whole play run against the fakes: website, game services and a fake Java runtime.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { gameScenario, hasHidden, launchBrowser, text, waitFor, waitIdle, WINDOW_SIZES, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const storeSession = (world) => world.storeSession();
const scenario = gameScenario;

// Records every state of the progress block from now on.
const watchProgress = (page) => page.evaluate(() => {
  window.__qmProgress = [];
  const fill = document.getElementById("launch-progress-fill");
  const line = document.getElementById("launch-progress-text");
  const note = () => {
    const state = [fill.style.width, line.textContent];
    const last = window.__qmProgress[window.__qmProgress.length - 1];
    if (!last || last[0] !== state[0] || last[1] !== state[1]) window.__qmProgress.push(state);
  };
  new MutationObserver(note).observe(fill, { attributes: true });
  new MutationObserver(note).observe(line, { childList: true, characterData: true, subtree: true });
});

describe("play run", () => {
  test("online play: the progress bar follows the events to 100 and the game starts", async () => {
    await withPage(browser, { fakes: scenario, prepare: storeSession }, async ({ page, world, harness }) => {
      await watchProgress(page);
      await page.click("#play-btn");
      await waitIdle(page);
      assert.equal(await hasHidden(page, "#launch-error"), true, await text(page, "#launch-error"));
      assert.equal(await hasHidden(page, "#launch-progress-wrap"), false);
      const events = (await harness.events()).filter((e) => e.event === "launch-status").map((e) => e.payload);
      assert.equal(events.at(-1).progress, 100);
      assert.equal(events.at(-1).step, "Игра запускается!");
      // wait for the stream to deliver the last event
      await page.waitForFunction(() => document.getElementById("launch-progress-text").textContent === "Игра запускается!");
      assert.equal(await page.locator("#launch-progress-fill").evaluate((e) => e.style.width), "100%");
      const seen = await page.evaluate(() => window.__qmProgress);
      // every step the page showed was sent, in the order sent, with the bar at the furthest point
      // the run had reached
      let at = 0;
      for (const [width, step] of seen) {
        at = events.findIndex((e, i) => i >= at && e.step === step);
        assert.ok(at >= 0, `shown but not sent: ${step}`);
        assert.equal(width, `${Math.max(...events.slice(0, at + 1).map((e) => e.progress))}%`, step);
      }
      assert.ok(seen.length >= 3, JSON.stringify(seen));
      // the game is started without being waited for: its record may come after the reply
      await waitFor(() => world.javaRuns(world.javaRecordDir()).length >= 1);
      assert.deepEqual([await page.isDisabled("#play-btn"), await page.isDisabled("#play-offline-btn"), await page.isDisabled("#repair-btn")], [false, false, false]);
    });
  });

  test("the bar never moves back within a run, though the steps' numbers do, and the next run starts from its own first step", async () => {
    await withPage(browser, { fakes: scenario, prepare: storeSession }, async ({ page, harness }) => {
      await watchProgress(page);
      const last = async (step) => {
        await waitIdle(page);
        await page.waitForFunction((s) => document.getElementById("launch-progress-text").textContent === s, step);
      };
      await page.click("#play-btn");
      await last("Игра запускается!");
      const statusEvents = async () => (await harness.events()).filter((e) => e.event === "launch-status");
      const played = (await statusEvents()).length;
      await page.click("#repair-btn");
      await last("Все файлы игры проверены и восстановлены!");
      await page.click("#play-btn");
      await last("Игра запускается!");
      const sent = (await statusEvents()).map((e) => e.payload.progress);
      // the steps' own numbers go back at the start of a play
      assert.ok(sent.slice(0, played).some((p, i) => i > 0 && p < sent[i - 1]), JSON.stringify(sent));
      // the runs as shown (each after the first starts again at "Подготовка..."), and its bar
      // only moves forward
      const runs = [[]];
      for (const [width, step] of await page.evaluate(() => window.__qmProgress)) {
        if (step !== "Подготовка...") runs.at(-1).push(parseFloat(width));
        else if (runs.at(-1).length) runs.push([]);
      }
      assert.equal(runs.length, 3, JSON.stringify(runs));
      for (const run of runs) {
        assert.ok(run.length >= 3, JSON.stringify(run));
        assert.deepEqual(run, [...run].sort((a, b) => a - b));
        assert.equal(run.at(-1), 100);
      }
      // after the repair's 100 %, the play's bar starts again below it
      assert.ok(runs[2][0] < 100, JSON.stringify(runs[2]));
    });
  });

  test("Починить shows the summary and the last step", async () => {
    await withPage(browser, { fakes: scenario, prepare: storeSession }, async ({ page, harness }) => {
      await page.click("#repair-btn");
      await waitIdle(page);
      assert.equal(await hasHidden(page, "#launch-error"), true, await text(page, "#launch-error"));
      assert.equal(await hasHidden(page, "#launch-ok"), false);
      const summary = await text(page, "#launch-ok");
      assert.ok(summary.length > 0);
      await page.waitForFunction(() => document.getElementById("launch-progress-text").textContent === "Все файлы игры проверены и восстановлены!");
      assert.equal(await page.locator("#launch-progress-fill").evaluate((e) => e.style.width), "100%");
    });
  });

  test("offline play after an install starts the game with the saved nick", async () => {
    await withPage(browser, { fakes: scenario, prepare: (w) => { storeSession(w); w.writeSettings({ offlineNick: "Steve" }); } },
      async ({ page, world }) => {
        await page.click("#play-btn");
        await waitIdle(page);
        assert.equal(await hasHidden(page, "#launch-error"), true, await text(page, "#launch-error"));
        await page.click("#play-offline-btn");
        await waitIdle(page);
        assert.equal(await hasHidden(page, "#launch-error"), true, await text(page, "#launch-error"));
        // the game is started without being waited for: its record may come after the reply
        await waitFor(() => world.javaRuns(world.javaRecordDir()).length >= 2);
        const runs = world.javaRuns(world.javaRecordDir());
        assert.equal(runs.length, 2);
        const args = runs[1];
        assert.equal(args[args.indexOf("--username") + 1], "Steve");
      });
  });

  test("the crash action repair_game runs the repair; its progress shows in the same block", async () => {
    const prepare = (w) => w.writeGameFile("logs/latest.log", "Mixin apply failed for x\n");
    await withPage(browser, { fakes: scenario, prepare }, async ({ page }) => {
      await page.click('.nav-item[data-page="logs"]');
      await waitIdle(page);
      await page.click("#analysis-action-btn");
      await waitIdle(page);
      assert.equal(await page.locator("section.page.active").getAttribute("id"), "page-play");
      assert.equal(await hasHidden(page, "#launch-ok"), false, await text(page, "#launch-error"));
      await page.waitForFunction(() => document.getElementById("launch-progress-text").textContent === "Все файлы игры проверены и восстановлены!");
      assert.equal(await page.locator("#launch-progress-fill").evaluate((e) => e.style.width), "100%");
    });
  });

  test("offline play without the website and without a main mod jar shows the command's text", async () => {
    await withPage(browser, {}, async ({ page }) => {
      await page.click("#play-offline-btn");
      await waitIdle(page);
      assert.equal(await text(page, "#launch-error"), "Нет интернета, а локальный мод quillmarrow-*.jar ещё не скачан");
    });
  });

  for (const size of WINDOW_SIZES) {
    test(`at ${size.width}×${size.height} a failed play after a repair starts its progress from zero`, async () => {
      await withPage(browser, { viewport: size, fakes: scenario }, async ({ page }) => {
        const progress = async () => [
          await page.locator("#launch-progress-fill").evaluate((e) => e.style.width),
          await text(page, "#launch-progress-text"),
        ];
        await page.click("#repair-btn");
        await waitIdle(page);
        await page.waitForFunction(() => document.getElementById("launch-progress-text").textContent === "Все файлы игры проверены и восстановлены!");
        assert.deepEqual(await progress(), ["100%", "Все файлы игры проверены и восстановлены!"]);
        // no session: the play ends before its first step
        await page.click("#play-btn");
        await waitIdle(page);
        assert.equal(await text(page, "#launch-error"), "Сначала войдите в аккаунт QuillMarrow или выберите «Играть офлайн»");
        // the block was set back to the start and, the run having failed, is hidden
        assert.deepEqual(await progress(), ["0%", "Подготовка..."]);
        assert.equal(await hasHidden(page, "#launch-progress-wrap"), true);
        assert.equal(await hasHidden(page, "#launch-ok"), true);
      });
    });
  }

  test("play without a session shows the command's text", async () => {
    await withPage(browser, { fakes: scenario }, async ({ page }) => {
      await page.click("#play-btn");
      await waitIdle(page);
      assert.equal(await text(page, "#launch-error"), "Сначала войдите в аккаунт QuillMarrow или выберите «Играть офлайн»");
    });
  });
});
