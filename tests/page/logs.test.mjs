// The crash and log page: crash report, log, analysis with its fix button, support report copy.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { assertInert, HOSTILE, hostileName } from "./support/hostile.mjs";
import { calls, hasHidden, launchBrowser, text, waitIdle, WINDOW_SIZES, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const CRASH = "crash-2026-03-01_12.00.00-client.txt";

const openLogs = async (page) => {
  await page.click('.nav-item[data-page="logs"]');
  await waitIdle(page);
};

describe("crash and log page", () => {
  test("without crash report or log: the fixed texts, no fix button", async () => {
    await withPage(browser, {}, async ({ page }) => {
      await openLogs(page);
      assert.equal(await text(page, "#crash-title"), "Последний краш-репорт");
      assert.equal(await text(page, "#crash-pre"), "Краш-репортов не найдено — клиент завершался штатно.");
      assert.equal(await text(page, "#latest-log-pre"), "Файл logs/latest.log пока отсутствует.");
      assert.equal(await text(page, "#analysis-summary"), "Ошибок не обнаружено");
      assert.equal(await text(page, "#analysis-hint"),
        "Свежих краш-репортов нет. Если игра вылетела, скопируйте лог для поддержки.");
      assert.equal(await hasHidden(page, "#analysis-action-btn"), true);
      // the four calls went out together
      const names = (await page.evaluate(() => window.__qmCalls.map((c) => c.cmd))).slice(-4).sort();
      assert.deepEqual(names, ["analyze_crash", "get_latest_crash", "get_latest_log", "get_support_report"]);
    });
  });

  test("shows the crash report, the log tail and the finding with its fix button", async () => {
    const prepare = (w) => {
      w.writeGameFile(`crash-reports/${CRASH}`, "---- Minecraft Crash Report ----\njava.lang.OutOfMemoryError: Java heap space\n");
      w.writeGameFile("logs/latest.log", Array.from({ length: 120 }, (_, i) => `[12:00:${i}] line ${i}`).join("\n") + "\n");
    };
    await withPage(browser, { prepare }, async ({ page }) => {
      await openLogs(page);
      assert.equal(await text(page, "#crash-title"), `Последний краш: ${CRASH}`);
      assert.equal(await text(page, "#crash-pre"), "---- Minecraft Crash Report ----\njava.lang.OutOfMemoryError: Java heap space");
      const log = await text(page, "#latest-log-pre");
      assert.equal(log.split("\n").length, 100);
      assert.ok(log.startsWith("[12:00:20] line 20\n") && log.endsWith("[12:00:119] line 119"), log.slice(0, 40));
      assert.equal(await text(page, "#analysis-summary"), "Нехватка оперативной памяти (OutOfMemoryError)");
      assert.equal(await text(page, "#analysis-hint"), "Выделено недостаточно ОЗУ для Minecraft с модами или текстур-паком.");
      assert.equal(await hasHidden(page, "#analysis-action-btn"), false);
      assert.equal(await text(page, "#analysis-action-btn"), "Увеличить ОЗУ до 6144 MB");
    });
  });

  // saved ramMb, slider maximum (from the total memory) -> saved ramMb, slider value, the hint
  const raised = (mb) => `ОЗУ увеличено до ${mb} MB.`;
  const kept = (mb) => `Увеличивать не нужно: уже выделено ${mb} MB.`;
  const ramCases = [
    { saved: 4096, total: 16384, ramMb: 6144, slider: "6144", hint: raised(6144) },
    { saved: 8192, total: 16384, ramMb: 8192, slider: "8192", hint: kept(8192) },
    { saved: 16384, total: 32768, ramMb: 16384, slider: "16384", hint: kept(16384) },
    { saved: 6144, total: 16384, ramMb: 6144, slider: "6144", hint: kept(6144) },
    { saved: 0, total: 16384, ramMb: 6144, slider: "6144", hint: raised(6144) },
    { saved: 4096, total: 4096, ramMb: 6144, slider: "4096", hint: raised(6144) },
  ];
  for (const c of ramCases) {
    test(`increase_ram with ramMb ${c.saved} and ${c.total} MB of memory`, async () => {
      const prepare = (w) => {
        w.writeSettings({ ramMb: c.saved });
        w.writeGameFile(`crash-reports/${CRASH}`, "java.lang.OutOfMemoryError\n");
      };
      await withPage(browser, { prepare, systemInfo: { totalRamMb: c.total } }, async ({ page, world }) => {
        await openLogs(page);
        await page.click("#analysis-action-btn");
        await waitIdle(page);
        assert.equal(world.readSettings().ramMb, c.ramMb);
        assert.equal(await page.inputValue("#ram-slider"), c.slider);
        assert.equal(await text(page, "#ram-label"), `${c.slider} MB`);
        assert.equal(await text(page, "#analysis-hint"), c.hint);
      });
    });
  }

  test("reset_java clears the own Java path", async () => {
    const prepare = (w) => {
      w.writeSettings({ customJavaPath: "/opt/old-java/bin/java" });
      w.writeGameFile("logs/latest.log", "java.lang.UnsupportedClassVersionError: bad major\n");
    };
    await withPage(browser, { prepare }, async ({ page, world }) => {
      await openLogs(page);
      assert.equal(await text(page, "#analysis-action-btn"), "Сбросить на встроенную Java 21");
      await page.click("#analysis-action-btn");
      await waitIdle(page);
      assert.equal(world.readSettings().customJavaPath, "");
      assert.equal(await page.inputValue("#custom-java-input"), "");
      assert.equal(await text(page, "#analysis-hint"), "Сброшено на встроенную Java 21 (Temurin).");
    });
  });

  test("a failed save of a fix says so in the hint and keeps the memory as it was", async () => {
    const prepare = (w) => w.writeGameFile("logs/latest.log", "java.lang.OutOfMemoryError\n");
    await withPage(browser, { prepare }, async ({ page, world }) => {
      await openLogs(page);
      fs.writeFileSync(world.dataDir, "not a folder");
      await page.click("#analysis-action-btn");
      await waitIdle(page);
      assert.equal((await calls(page, "set_settings")).length, 1);
      assert.equal(await text(page, "#analysis-hint"), "Ошибка сохранения: Not a directory");
      assert.equal(await page.inputValue("#ram-slider"), "4096");
      assert.equal(await page.evaluate(() => currentSettings.ramMb), 4096);
    });
  });

  test("repair_game shows the play page and runs the repair there", async () => {
    const prepare = (w) => w.writeGameFile("logs/latest.log", "Mixin apply failed for something\n");
    await withPage(browser, { prepare }, async ({ page, harness }) => {
      await openLogs(page);
      assert.equal(await text(page, "#analysis-action-btn"), "Проверить файлы игры");
      const expected = (await harness.invoke("verify_game_files")).error;
      await page.click("#analysis-action-btn");
      assert.equal(await page.locator("section.page.active").getAttribute("id"), "page-play");
      await waitIdle(page);
      assert.equal((await calls(page, "verify_game_files")).length, 1);
      assert.equal(await text(page, "#launch-error"), expected);
    });
  });

  test("a finding without a fix hides the button", async () => {
    const prepare = (w) => w.writeGameFile("logs/latest.log", "[Render thread/ERROR]: GLFW error 65542\n");
    await withPage(browser, { prepare }, async ({ page }) => {
      await openLogs(page);
      assert.equal(await text(page, "#analysis-summary"), "Ошибка графического драйвера OpenGL / GLFW");
      assert.equal(await hasHidden(page, "#analysis-action-btn"), true);
    });
  });

  test("copies the support report to the clipboard", async () => {
    const prepare = (w) => w.writeGameFile("logs/latest.log", "line one\nline two\n");
    await withPage(browser, { prepare }, async ({ page, harness }) => {
      await openLogs(page);
      const report = (await harness.invoke("get_support_report")).value;
      assert.ok(report.includes("line two"));
      await page.click("#copy-support-btn");
      await page.waitForFunction(() => document.getElementById("copy-support-btn").textContent === "Скопировано!");
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), report);
      // a second click while the label shows still ends on the button's own label
      await page.click("#copy-support-btn");
      await page.waitForFunction(() => document.getElementById("copy-support-btn").textContent === "Скопировать отчёт",
        null, { timeout: 10000 });
    });
  });

  test("copying before the page was loaded asks for the report first", async () => {
    await withPage(browser, {}, async ({ page, harness }) => {
      await page.evaluate(() => { document.getElementById("copy-support-btn").click(); });
      await waitIdle(page);
      assert.equal((await calls(page, "get_support_report")).length, 1);
      const report = (await harness.invoke("get_support_report")).value;
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), report);
    });
  });

  test("a failed log read shows its error in the log block and above the page; the other parts are read anew", async () => {
    const prepare = (w) => {
      w.writeGameFile(`crash-reports/${CRASH}`, "java.lang.OutOfMemoryError\n");
      fs.mkdirSync(w.game("logs", "latest.log"), { recursive: true });
    };
    await withPage(browser, { prepare }, async ({ page, world, harness }) => {
      const expected = (await harness.invoke("get_latest_log")).error;
      assert.ok(expected);
      await openLogs(page);
      assert.equal(await text(page, "#latest-log-pre"), expected);
      assert.equal(await text(page, "#logs-error"), expected);
      assert.equal(await hasHidden(page, "#logs-error"), false);
      assert.equal(await text(page, "#crash-title"), `Последний краш: ${CRASH}`);
      assert.equal(await text(page, "#crash-pre"), "java.lang.OutOfMemoryError");
      assert.equal(await text(page, "#analysis-summary"), "Нехватка оперативной памяти (OutOfMemoryError)");
      // a read that works again hides the error
      fs.rmSync(world.game("logs", "latest.log"), { recursive: true });
      world.writeGameFile("logs/latest.log", "fine\n");
      await page.click("#refresh-logs-btn");
      await waitIdle(page);
      assert.equal(await hasHidden(page, "#logs-error"), true);
      assert.equal(await text(page, "#latest-log-pre"), "fine");
    });
  });

  test("hostile log and crash lines and a hostile crash file name are shown literally", async () => {
    const name = `crash-${hostileName(0)}.txt`;
    const prepare = (w) => {
      w.writeGameFile(`crash-reports/${name}`, HOSTILE.join("\n") + "\n");
      w.writeGameFile("logs/latest.log", HOSTILE.join("\n") + "\n");
    };
    await withPage(browser, { prepare }, async ({ page }) => {
      await openLogs(page);
      assert.equal(await text(page, "#crash-title"), `Последний краш: ${name}`);
      assert.equal(await text(page, "#crash-pre"), HOSTILE.join("\n"));
      assert.equal(await text(page, "#latest-log-pre"), HOSTILE.join("\n"));
      await assertInert(page);
    });
  });
});

// A reload that fails after one that worked: its error is where the player looks, and what the
// earlier load showed is not left standing as if it were current.
for (const size of WINDOW_SIZES) {
  test(`at ${size.width}×${size.height} a failed reload shows its error in view and no result of the load before`, async () => {
    const prepare = (w) => {
      w.writeGameFile(`crash-reports/${CRASH}`, "---- Minecraft Crash Report ----\njava.lang.OutOfMemoryError: Java heap space\n");
      w.writeGameFile("logs/latest.log", "java.lang.OutOfMemoryError\n");
    };
    await withPage(browser, { viewport: size, prepare }, async ({ page, world, harness }) => {
      await openLogs(page);
      assert.equal(await text(page, "#analysis-action-btn"), "Увеличить ОЗУ до 6144 MB");
      // the crash report is gone and the log cannot be read
      fs.rmSync(world.game("crash-reports", CRASH));
      fs.rmSync(world.game("logs", "latest.log"));
      fs.mkdirSync(world.game("logs", "latest.log"));
      const expected = (await harness.invoke("get_latest_log")).error;
      const analysis = (await harness.invoke("analyze_crash")).value;
      await page.click("#refresh-logs-btn");
      await waitIdle(page);
      const seen = await page.evaluate(() => {
        const view = document.querySelector(".content").getBoundingClientRect();
        const e = document.getElementById("logs-error");
        const r = e.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return {
          error: e.classList.contains("hidden") ? null : e.textContent,
          inView: r.height > 0 && r.top >= view.top && r.bottom <= Math.min(view.bottom, innerHeight) && !!hit && e.contains(hit),
        };
      });
      assert.deepEqual(seen, { error: expected, inView: true });
      assert.equal(await text(page, "#crash-title"), "Последний краш-репорт");
      assert.equal(await text(page, "#crash-pre"), "Краш-репортов не найдено — клиент завершался штатно.");
      assert.equal(await text(page, "#analysis-summary"), analysis.summary);
      assert.equal(await hasHidden(page, "#analysis-action-btn"), !(analysis.actionId && analysis.actionLabel));
      assert.equal(await text(page, "#latest-log-pre"), expected);
    });
  });
}
