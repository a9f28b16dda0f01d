// The settings page: saved through set_settings, read back from settings.json and by a new page.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { calls, hasHidden, launchBrowser, openPage, release, text, waitIdle, waitStartup, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

describe("settings page", () => {
  test("saves every field, keeps the server list and reads back in a new page", async () => {
    const stored = { quickServer: "b.example.org", savedServers: ["a.example.org", "b.example.org"] };
    await withPage(browser, { prepare: (w) => w.writeSettings(stored), systemInfo: { totalRamMb: 16384 } },
      async ({ page, world, harness }) => {
        await page.click('.nav-item[data-page="settings"]');
        await page.locator("#ram-slider").fill("8192");
        await page.selectOption("#jvm-preset", "standard");
        await page.fill("#custom-jvm", "  -Xss4m  ");
        await page.fill("#mc-dir-input", "  /data/моя игра  ");
        await page.fill("#custom-java-input", "  /opt/jdk/bin/java ");
        await page.fill("#offline-nick-input", "  Alex ");
        await page.check("#settings-safe-mode");
        await page.check("#close-on-launch");
        await page.click("#save-settings-btn");
        await page.waitForSelector("#settings-msg:not(.hidden)");
        assert.equal(await text(page, "#settings-msg"), "Настройки сохранены");

        assert.deepEqual(world.readSettings(), {
          ramMb: 8192,
          jvmPreset: "standard",
          customJvmArgs: "  -Xss4m  ",
          mcDir: "/data/моя игра",
          quickServer: "b.example.org",
          savedServers: ["a.example.org", "b.example.org"],
          closeOnLaunch: true,
          safeMode: true,
          offlineNick: "Alex",
          customJavaPath: "/opt/jdk/bin/java",
        });
        assert.equal(await text(page, "#stat-jvm"), "8192 MB • standard");
        assert.equal(await text(page, "#play-mc-dir-badge"), "/data/моя игра");
        assert.equal(await hasHidden(page, "#safe-mode-badge"), false);
        // the banner goes away by itself
        await page.waitForSelector("#settings-msg.hidden", { state: "attached", timeout: 10000 });

        const again = await openPage(browser, harness, { systemInfo: { totalRamMb: 16384 } });
        try {
          await waitStartup(again);
          assert.equal(await again.inputValue("#ram-slider"), "8192");
          assert.equal(await again.inputValue("#jvm-preset"), "standard");
          assert.equal(await again.inputValue("#mc-dir-input"), "/data/моя игра");
          assert.equal(await again.inputValue("#offline-nick-input"), "Alex");
          assert.equal(await again.isChecked("#settings-safe-mode"), true);
          assert.equal(await again.inputValue("#quick-server-select"), "b.example.org");
        } finally {
          await release(browser, again);
        }
      });
  });

  test("a blank offline nick is saved as QuillPlayer, and clearing safe mode hides the badge", async () => {
    await withPage(browser, { prepare: (w) => w.writeSettings({ safeMode: true, offlineNick: "Bob" }) },
      async ({ page, world }) => {
        assert.equal(await hasHidden(page, "#safe-mode-badge"), false);
        await page.click('.nav-item[data-page="settings"]');
        await page.fill("#offline-nick-input", "   ");
        await page.uncheck("#settings-safe-mode");
        await page.click("#save-settings-btn");
        await page.waitForSelector("#settings-msg:not(.hidden)");
        const saved = world.readSettings();
        assert.equal(saved.offlineNick, "QuillPlayer");
        assert.equal(saved.safeMode, false);
        assert.equal(await hasHidden(page, "#safe-mode-badge"), true);
      });
  });

  test("the nick field takes at most 16 characters", async () => {
    await withPage(browser, {}, async ({ page }) => {
      await page.click('.nav-item[data-page="settings"]');
      await page.locator("#offline-nick-input").fill("");
      await page.locator("#offline-nick-input").pressSequentially("abcdefghijklmnopqrstuvwxyz");
      assert.equal(await page.inputValue("#offline-nick-input"), "abcdefghijklmnop");
    });
  });

  test("a failed save shows its error and changes nothing on the play page", async () => {
    await withPage(browser, {}, async ({ page, world }) => {
      await page.click('.nav-item[data-page="settings"]');
      // the launcher data folder cannot be created: a file stands in its place
      fs.writeFileSync(world.dataDir, "not a folder");
      await page.fill("#mc-dir-input", "/elsewhere");
      await page.locator("#ram-slider").fill("2048");
      await page.click("#save-settings-btn");
      await waitIdle(page);
      assert.equal((await calls(page, "set_settings")).length, 1);
      assert.equal(await page.getAttribute("#settings-msg", "class"), "error-banner");
      assert.equal(await text(page, "#settings-msg"), "Ошибка сохранения: Not a directory");
      assert.equal(await text(page, "#play-mc-dir-badge"), world.gameDir);
      assert.equal(await text(page, "#stat-jvm"), "4096 MB • g1gc");
    });
  });

  test("the folder button opens the settings page with the focus in the folder field", async () => {
    await withPage(browser, {}, async ({ page }) => {
      await page.click("#goto-mc-dir-btn");
      assert.equal(await page.locator("section.page.active").getAttribute("id"), "page-settings");
      assert.equal(await page.locator(".nav-item.active").getAttribute("data-page"), "settings");
      assert.equal(await page.evaluate(() => document.activeElement.id), "mc-dir-input");
    });
  });

  test("the automatic memory choice is not saved until Сохранить", async () => {
    await withPage(browser, { prepare: (w) => w.writeSettings({ ramMb: 2048 }), systemInfo: { totalRamMb: 16384 } },
      async ({ page, world }) => {
        await page.click('.nav-item[data-page="settings"]');
        await page.click("#auto-ram-btn");
        assert.equal(await page.inputValue("#ram-slider"), "8192");
        assert.equal(world.readSettings().ramMb, 2048);
      });
  });
});
