// The play page: the start buttons, the repair button and how their outcomes are shown.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { calls, hasHidden, launchBrowser, text, waitIdle, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const buttonsEnabled = (page) =>
  page.evaluate(() => ["play-btn", "play-offline-btn", "repair-btn"].map((id) => !document.getElementById(id).disabled));

describe("play page", () => {
  test("ИГРАТЬ saves the quick server first, then starts the game and shows its error", async () => {
    await withPage(browser, { prepare: (w) => w.writeSettings({ savedServers: ["a.example.org"] }) },
      async ({ page, world, harness }) => {
        const expected = (await harness.invoke("play_minecraft")).error;
        await page.selectOption("#quick-server-select", "a.example.org");
        await waitIdle(page);
        await page.evaluate(() => { window.__qmCalls.length = 0; });
        await page.click("#play-btn");
        await waitIdle(page);
        assert.deepEqual((await page.evaluate(() => window.__qmCalls)).map((c) => c.cmd), ["set_settings", "play_minecraft"]);
        assert.equal((await calls(page, "set_settings"))[0].args.settings.quickServer, "a.example.org");
        assert.equal(world.readSettings().quickServer, "a.example.org");
        assert.equal(await hasHidden(page, "#launch-error"), false);
        assert.equal(await text(page, "#launch-error"), expected);
        assert.equal(await hasHidden(page, "#launch-ok"), true);
        assert.deepEqual(await buttonsEnabled(page), [true, true, true]);
      });
  });

  // saved offline nick -> the nick argument (a blank saved nick is repaired when the settings are read)
  for (const [nick, sent] of [["Steve", "Steve"], ["", "QuillPlayer"]]) {
    test(`Играть офлайн with the saved nick ${JSON.stringify(nick)} sends ${JSON.stringify(sent)}`, async () => {
      await withPage(browser, { prepare: (w) => w.writeSettings({ offlineNick: nick }) }, async ({ page, harness }) => {
        // the text in the settings form is not what is sent
        await page.click('.nav-item[data-page="settings"]');
        await page.fill("#offline-nick-input", "Typed");
        await page.click('.nav-item[data-page="play"]');
        const expected = (await harness.invoke("play_minecraft_offline", { nick: sent })).error;
        await page.click("#play-offline-btn");
        await waitIdle(page);
        assert.deepEqual((await calls(page, "play_minecraft_offline")).map((c) => c.args), [{ nick: sent }]);
        assert.equal(await text(page, "#launch-error"), expected);
        assert.equal(await hasHidden(page, "#launch-error"), false);
        assert.deepEqual(await buttonsEnabled(page), [true, true, true]);
      });
    });
  }

  test("Починить shows the error of the check and enables the button again", async () => {
    await withPage(browser, {}, async ({ page, harness }) => {
      const expected = (await harness.invoke("verify_game_files")).error;
      await page.click("#repair-btn");
      await waitIdle(page);
      assert.equal(await text(page, "#launch-error"), expected);
      assert.equal(await hasHidden(page, "#launch-error"), false);
      assert.equal(await hasHidden(page, "#launch-ok"), true);
      assert.deepEqual(await buttonsEnabled(page), [true, true, true]);
    });
  });

  test("a new start hides the last error first", async () => {
    await withPage(browser, {}, async ({ page }) => {
      await page.click("#repair-btn");
      await waitIdle(page);
      assert.equal(await hasHidden(page, "#launch-error"), false);
      // while the next call is pending the old banner is gone
      await page.evaluate(() => {
        window.__qmSeen = [];
        const banner = document.getElementById("launch-error");
        new MutationObserver(() => window.__qmSeen.push(banner.classList.contains("hidden"))).observe(banner, { attributes: true });
      });
      await page.click("#play-btn");
      await waitIdle(page);
      assert.deepEqual(await page.evaluate(() => window.__qmSeen), [true, false]);
    });
  });
});
