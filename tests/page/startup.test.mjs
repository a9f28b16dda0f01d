// Start-up sequence: system information, settings, account, manifest.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { hasHidden, launchBrowser, text, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

describe("start-up", () => {
  test("fills the page from the stored settings", async () => {
    const settings = {
      ramMb: 6144,
      jvmPreset: "pvp",
      customJvmArgs: "-XX:+UseStringDeduplication -Dfoo=1",
      mcDir: "/games/мой майн",
      quickServer: "b.example.org",
      savedServers: ["a.example.org", "b.example.org"],
      closeOnLaunch: true,
      safeMode: true,
      offlineNick: "Steve",
      customJavaPath: "/opt/java21/bin/java",
    };
    await withPage(browser, { prepare: (w) => w.writeSettings(settings), systemInfo: { totalRamMb: 16384 } }, async ({ page }) => {
      assert.equal(await text(page, "#launcher-ver-tag"), "Launcher v1.1.0");
      assert.equal(await page.locator("#ram-slider").getAttribute("max"), "12288");
      assert.equal(await page.inputValue("#ram-slider"), "6144");
      assert.equal(await text(page, "#ram-label"), "6144 MB");
      assert.equal(await text(page, "#ram-warn"), "");
      assert.equal(await page.inputValue("#jvm-preset"), "pvp");
      assert.equal(await page.inputValue("#custom-jvm"), settings.customJvmArgs);
      assert.equal(await page.inputValue("#mc-dir-input"), settings.mcDir);
      assert.equal(await text(page, "#play-mc-dir-badge"), settings.mcDir);
      assert.equal(await page.inputValue("#custom-java-input"), settings.customJavaPath);
      assert.equal(await page.inputValue("#offline-nick-input"), "Steve");
      assert.equal(await page.isChecked("#settings-safe-mode"), true);
      assert.equal(await page.isChecked("#close-on-launch"), true);
      assert.equal(await hasHidden(page, "#safe-mode-badge"), false);
      assert.equal(await text(page, "#stat-jvm"), "6144 MB • pvp");
      const options = await page.locator("#quick-server-select option").evaluateAll((os) =>
        os.map((o) => [o.value, o.textContent]));
      assert.deepEqual(options, [
        ["", "Обычный запуск (Главное меню)"],
        ["a.example.org", "a.example.org"],
        ["b.example.org", "b.example.org"],
      ]);
      assert.equal(await page.inputValue("#quick-server-select"), "b.example.org");
    });
  });

  test("shows the defaults without a settings file, the guest view and the offline manifest", async () => {
    await withPage(browser, {}, async ({ page, world, harness }) => {
      const info = (await harness.invoke("get_system_info")).value;
      const maxRam = Math.min(16384, Math.max(4096, Math.floor((info.totalRamMb * 0.75) / 512) * 512));
      assert.equal(await page.locator("#ram-slider").getAttribute("max"), String(maxRam));
      assert.equal(await page.inputValue("#ram-slider"), "4096");
      assert.equal(await page.inputValue("#jvm-preset"), "g1gc");
      assert.equal(await page.inputValue("#mc-dir-input"), world.gameDir);
      assert.equal(await text(page, "#play-mc-dir-badge"), world.gameDir);
      assert.equal(await page.inputValue("#offline-nick-input"), "QuillPlayer");
      assert.equal(await hasHidden(page, "#safe-mode-badge"), true);
      assert.equal(await text(page, "#stat-jvm"), "4096 MB • g1gc");
      assert.equal(await page.locator("#quick-server-select option").count(), 1);
      // no stored session: the guest view
      assert.equal(await text(page, "#acc-role"), "ГОСТЬ");
      assert.equal(await text(page, "#acc-name"), "Не выполнен вход");
      assert.equal(await text(page, "#acc-nick"), "Войдите через сайт или играйте офлайн");
      assert.equal(await hasHidden(page, "#logout-btn"), true);
      assert.equal(await hasHidden(page, "#browser-auth-btn"), false);
      assert.equal(await text(page, "#stat-account"), "Не авторизован");
      // the website cannot be reached: the offline texts, the pill keeps its first text
      assert.equal(await text(page, "#stat-sha"), "Офлайн-режим");
      assert.equal(await text(page, "#manifest-ver"), "Мод 1.1.4+1.21.11");
      assert.equal(await text(page, "#news-list .es-icon"), "📡");
      assert.equal(await text(page, "#news-list .es-title"), "Нет подключения к серверу");
      assert.equal(await text(page, "#news-list .empty-state .muted"),
        "Вы можете запустить уже установленный клиент через кнопку «Играть офлайн».");
      // the play page is shown, the other pages are not
      assert.equal(await page.locator("section.page.active").getAttribute("id"), "page-play");
      assert.equal(await page.locator(".nav-item.active").getAttribute("data-page"), "play");
    });
  });

  test("asks for the four start-up values one after the other, without arguments", async () => {
    await withPage(browser, {}, async ({ page }) => {
      const startup = (await page.evaluate(() => window.__qmCalls)).slice(0, 4);
      assert.deepEqual(startup, [
        { cmd: "get_system_info", args: null, unsettled: 0 },
        { cmd: "get_settings", args: null, unsettled: 0 },
        { cmd: "restore_session", args: null, unsettled: 0 },
        { cmd: "fetch_manifest", args: null, unsettled: 0 },
      ]);
    });
  });

  test("an empty offline nick is shown as QuillPlayer", async () => {
    await withPage(browser, { prepare: (w) => w.writeSettings({ offlineNick: "" }) }, async ({ page }) => {
      assert.equal(await page.inputValue("#offline-nick-input"), "QuillPlayer");
    });
  });

  // total memory -> slider maximum, the value shown for a saved 16384, the warning, the automatic choice
  const memoryCases = [
    { total: 4096, max: 4096, warnAt: 3072, auto: 2048 },
    { total: 10000, max: 7168, warnAt: 7500, auto: 4608 },
    { total: 32768, max: 16384, warnAt: 24576, auto: 16384 },
    { total: 65536, max: 16384, warnAt: 49152, auto: 16384 },
  ];
  for (const c of memoryCases) {
    test(`memory slider for ${c.total} MB`, async () => {
      await withPage(browser, { prepare: (w) => w.writeSettings({ ramMb: 16384 }), systemInfo: { totalRamMb: c.total } },
        async ({ page }) => {
          assert.equal(await page.locator("#ram-slider").getAttribute("max"), String(c.max));
          assert.equal(await page.inputValue("#ram-slider"), String(c.max));
          const warns = c.max > c.warnAt;
          assert.equal(await text(page, "#ram-warn"), warns ? " (больше 75% ОЗУ ПК — не рекомендуется)" : "");
          await page.click('.nav-item[data-page="settings"]');
          await page.click("#auto-ram-btn");
          assert.equal(await page.inputValue("#ram-slider"), String(c.auto));
          assert.equal(await text(page, "#ram-label"), `${c.auto} MB`);
          assert.equal(await text(page, "#ram-warn"), c.auto > c.warnAt ? " (больше 75% ОЗУ ПК — не рекомендуется)" : "");
        });
    });
  }

  test("a saved memory above the slider maximum is saved back as the maximum", async () => {
    await withPage(browser, { prepare: (w) => w.writeSettings({ ramMb: 12288 }), systemInfo: { totalRamMb: 10000 } },
      async ({ page, world }) => {
        assert.equal(await page.inputValue("#ram-slider"), "7168");
        await page.click('.nav-item[data-page="settings"]');
        await page.click("#save-settings-btn");
        await page.waitForSelector("#settings-msg:not(.hidden)");
        assert.equal(world.readSettings().ramMb, 7168);
      });
  });

  test("the warning follows the slider", async () => {
    await withPage(browser, { systemInfo: { totalRamMb: 4096 } }, async ({ page }) => {
      await page.click('.nav-item[data-page="settings"]');
      await page.locator("#ram-slider").fill("3072");
      assert.equal(await text(page, "#ram-label"), "3072 MB");
      assert.equal(await text(page, "#ram-warn"), "");
      await page.locator("#ram-slider").fill("3584");
      assert.equal(await text(page, "#ram-label"), "3584 MB");
      assert.equal(await text(page, "#ram-warn"), " (больше 75% ОЗУ ПК — не рекомендуется)");
    });
  });
});
