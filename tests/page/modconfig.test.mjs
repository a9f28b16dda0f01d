// The main mod configuration page (the cloud page has its own file).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { calls, hasHidden, held, heldCount, launchBrowser, letGo, text, waitIdle, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const BOXES = {
  "mc-safe-mode": "safeMode",
  "mc-streamer-mode": "streamerMode",
  "mc-target-hud": "targetHud",
  "mc-keystrokes": "keystrokesHud",
  "mc-damage-numbers": "damageNumbers",
  "mc-block-outline": "blockOutline",
  "mc-custom-crosshair": "customCrosshair",
  "mc-cosmetics": "cosmeticsEnabled",
};

const configFile = (world) => world.game("config", "quillmarrow.json");
const readConfig = (world) => JSON.parse(fs.readFileSync(configFile(world), "utf8"));
const ticks = (page) => page.evaluate((ids) => Object.fromEntries(ids.map((id) => [id, document.getElementById(id).checked])), Object.keys(BOXES));
const openModConfig = async (page) => {
  await page.click('.nav-item[data-page="modconfig"]');
  await waitIdle(page);
};

describe("main mod configuration page", () => {
  test("a missing file shows only the missing block; creating it writes the three keys", async () => {
    await withPage(browser, {}, async ({ page, world }) => {
      await openModConfig(page);
      assert.equal(await hasHidden(page, "#modcfg-missing"), false);
      assert.equal(await hasHidden(page, "#modcfg-fields"), true);
      assert.equal(await hasHidden(page, "#modcfg-msg"), true);
      await page.click("#modcfg-init-btn");
      await waitIdle(page);
      assert.deepEqual(readConfig(world), { keystrokesHud: true, targetHud: true, version: 9 });
      assert.equal(await hasHidden(page, "#modcfg-missing"), true);
      assert.equal(await hasHidden(page, "#modcfg-fields"), false);
      assert.deepEqual(await ticks(page), {
        "mc-safe-mode": false, "mc-streamer-mode": false, "mc-target-hud": true, "mc-keystrokes": true,
        "mc-damage-numbers": true, "mc-block-outline": true, "mc-custom-crosshair": false, "mc-cosmetics": true,
      });
    });
  });

  // file values -> ticks: "true" columns take any truthy value, the others anything but false
  const cases = [
    { config: { safeMode: 1, streamerMode: "yes", targetHud: 0, keystrokesHud: null, damageNumbers: false,
                blockOutline: "", customCrosshair: [], cosmeticsEnabled: {} },
      ticks: [true, true, true, true, false, true, true, true] },
    { config: { safeMode: 0, streamerMode: "", targetHud: false, keystrokesHud: false, damageNumbers: true,
                blockOutline: false, customCrosshair: 0, cosmeticsEnabled: false },
      ticks: [false, false, false, false, true, false, false, false] },
  ];
  for (const [n, c] of cases.entries()) {
    test(`check boxes from the file, case ${n}`, async () => {
      await withPage(browser, { prepare: (w) => w.writeGameFile("config/quillmarrow.json", JSON.stringify(c.config)) },
        async ({ page }) => {
          await openModConfig(page);
          assert.deepEqual(Object.values(await ticks(page)), c.ticks);
        });
    });
  }

  test("Safe Mode is ticked when the launcher setting is set even if the file says no", async () => {
    const prepare = (w) => {
      w.writeSettings({ safeMode: true });
      w.writeGameFile("config/quillmarrow.json", JSON.stringify({ safeMode: false }));
    };
    await withPage(browser, { prepare }, async ({ page }) => {
      await openModConfig(page);
      assert.equal(await page.isChecked("#mc-safe-mode"), true);
    });
  });

  test("Сохранить writes the setting and the eight keys together", async () => {
    const prepare = (w) => w.writeGameFile("config/quillmarrow.json", JSON.stringify({ version: 9, hudColor: "#fff" }));
    await withPage(browser, { prepare }, async ({ page, world }) => {
      await openModConfig(page);
      await page.check("#mc-safe-mode");
      await page.check("#mc-streamer-mode");
      await page.uncheck("#mc-cosmetics");
      await page.click("#modcfg-save-btn");
      await waitIdle(page);
      assert.deepEqual(readConfig(world), {
        blockOutline: true, cosmeticsEnabled: false, customCrosshair: false, damageNumbers: true, hudColor: "#fff",
        keystrokesHud: true, safeMode: true, streamerMode: true, targetHud: true, version: 9,
      });
      assert.equal(world.readSettings().safeMode, true);
      assert.equal(await page.isChecked("#settings-safe-mode"), true);
      assert.equal(await hasHidden(page, "#safe-mode-badge"), false);
      assert.equal(await page.getAttribute("#modcfg-msg", "class"), "ok-banner");
      assert.equal(await text(page, "#modcfg-msg"), "Настройки мода сохранены (применятся при следующем запуске)");
      // the order of the calls: settings, patch, read again
      const order = (await page.evaluate(() => window.__qmCalls.map((c) => c.cmd))).slice(-3);
      assert.deepEqual(order, ["set_settings", "write_mod_config_patch", "read_mod_config"]);
    });
  });

  test("a failed save of the settings shows its error and writes no patch", async () => {
    const prepare = (w) => w.writeGameFile("config/quillmarrow.json", "{}");
    await withPage(browser, { prepare }, async ({ page, world, harness }) => {
      await openModConfig(page);
      fs.writeFileSync(world.dataDir, "not a folder");
      const expected = (await harness.invoke("set_settings", { settings: {} })).error;
      await page.click("#modcfg-save-btn");
      await waitIdle(page);
      assert.equal(await page.getAttribute("#modcfg-msg", "class"), "error-banner");
      assert.equal(await text(page, "#modcfg-msg"), expected);
      assert.equal((await calls(page, "write_mod_config_patch")).length, 0);
      assert.deepEqual(readConfig(world), {});
    });
  });

  test("Сбросить конфиг removes the file, keeps a backup and shows the reply beside the missing block", async () => {
    const prepare = (w) => w.writeGameFile("config/quillmarrow.json", JSON.stringify({ targetHud: false }));
    await withPage(browser, { prepare }, async ({ page, world, harness }) => {
      await openModConfig(page);
      await page.click("#modcfg-reset-btn");
      await waitIdle(page);
      assert.equal(fs.existsSync(configFile(world)), false);
      assert.deepEqual(JSON.parse(fs.readFileSync(configFile(world) + ".launcher-bak", "utf8")), { targetHud: false });
      assert.equal(await hasHidden(page, "#modcfg-missing"), false);
      assert.equal(await hasHidden(page, "#modcfg-fields"), true);
      assert.equal(await page.getAttribute("#modcfg-msg", "class"), "ok-banner");
      assert.equal(await text(page, "#modcfg-msg"), "Конфиг мода сброшен (создана резервная копия quillmarrow.json.launcher-bak)");
      assert.equal((await harness.invoke("reset_mod_config")).value, "Файл config/quillmarrow.json ещё не создан");
    });
  });

  test("Сбросить конфиг without a file says so, not as a success", async () => {
    await withPage(browser, {}, async ({ page, world }) => {
      await openModConfig(page);
      await page.click("#modcfg-reset-btn");
      await waitIdle(page);
      assert.equal(fs.existsSync(configFile(world)), false);
      assert.equal(await hasHidden(page, "#modcfg-missing"), false);
      assert.equal(await page.getAttribute("#modcfg-msg", "class"), "note-banner");
      assert.equal(await text(page, "#modcfg-msg"), "Файл config/quillmarrow.json ещё не создан");
    });
  });

  test("an unreadable file shows the read error", async () => {
    const prepare = (w) => w.writeGameFile("config/quillmarrow.json", "{ not json");
    await withPage(browser, { prepare }, async ({ page, harness }) => {
      const expected = (await harness.invoke("read_mod_config")).error;
      assert.ok(expected);
      await openModConfig(page);
      assert.equal(await page.getAttribute("#modcfg-msg", "class"), "error-banner");
      assert.equal(await text(page, "#modcfg-msg"), expected);
    });
  });
});

// The page's reads of the file and the player's actions overlap: what is shown is what the latest
// read found, and nothing the player ticked is undone by a reply.
describe("main mod configuration: reads that overlap the player", () => {
  const hold = ["read_mod_config"];
  // opens the page and lets its read through
  const openRead = async (page) => {
    await page.click('.nav-item[data-page="modconfig"]');
    await held(page, "read_mod_config");
    letGo(page, "read_mod_config");
    await waitIdle(page);
  };

  // the action -> the button
  for (const [action, button] of [["Сохранить", "#modcfg-save-btn"], ["Сбросить конфиг", "#modcfg-reset-btn"]]) {
    test(`${action} whose read afterwards fails shows the read error, not a success`, async () => {
      const prepare = (w) => w.writeGameFile("config/quillmarrow.json", JSON.stringify({ version: 9 }));
      await withPage(browser, { prepare, hold }, async ({ page, world, harness }) => {
        await openRead(page);
        await page.click(button);
        await held(page, "read_mod_config");
        fs.writeFileSync(configFile(world), "{ not json");
        const expected = (await harness.invoke("read_mod_config")).error;
        assert.ok(expected);
        letGo(page, "read_mod_config");
        await waitIdle(page);
        assert.equal(await page.getAttribute("#modcfg-msg", "class"), "error-banner");
        assert.equal(await text(page, "#modcfg-msg"), expected);
      });
    });
  }

  test("a save's read overtaken by the page's newer read, which fails: the failure stays shown", async () => {
    const prepare = (w) => w.writeGameFile("config/quillmarrow.json", JSON.stringify({ version: 9 }));
    await withPage(browser, { prepare, hold }, async ({ page, world, harness }) => {
      await openRead(page);
      await page.click("#modcfg-save-btn");
      await held(page, "read_mod_config");
      // the page is shown again while the save's read is on its way
      await page.click('.nav-item[data-page="modconfig"]');
      await heldCount(page, "read_mod_config", 2);
      fs.writeFileSync(configFile(world), "{ not json");
      const expected = (await harness.invoke("read_mod_config")).error;
      letGo(page, "read_mod_config", { latest: true });
      await page.waitForFunction(() => document.getElementById("modcfg-msg").className === "error-banner");
      letGo(page, "read_mod_config");
      await waitIdle(page);
      assert.equal(await page.getAttribute("#modcfg-msg", "class"), "error-banner");
      assert.equal(await text(page, "#modcfg-msg"), expected);
    });
  });

  test("a box ticked before the page's read answers stays ticked; the others show the file", async () => {
    const prepare = (w) => w.writeGameFile("config/quillmarrow.json", JSON.stringify({ version: 9, streamerMode: false, targetHud: false }));
    await withPage(browser, { prepare, hold }, async ({ page }) => {
      await page.click('.nav-item[data-page="modconfig"]');
      await held(page, "read_mod_config");
      await page.check("#mc-streamer-mode");
      letGo(page, "read_mod_config");
      await waitIdle(page);
      assert.deepEqual(await ticks(page), {
        "mc-safe-mode": false, "mc-streamer-mode": true, "mc-target-hud": false, "mc-keystrokes": true,
        "mc-damage-numbers": true, "mc-block-outline": true, "mc-custom-crosshair": false, "mc-cosmetics": true,
      });
      // the next read, when the page is shown again, shows the file as it is
      await page.click('.nav-item[data-page="modconfig"]');
      await held(page, "read_mod_config");
      letGo(page, "read_mod_config");
      await waitIdle(page);
      assert.equal(await page.isChecked("#mc-streamer-mode"), false);
    });
  });

  test("Сохранить pressed before the page's read answers writes the file's values with the player's tick", async () => {
    const prepare = (w) => w.writeGameFile("config/quillmarrow.json", JSON.stringify({ version: 9, targetHud: false, cosmeticsEnabled: true }));
    await withPage(browser, { prepare, hold }, async ({ page, world }) => {
      await page.click('.nav-item[data-page="modconfig"]');
      await held(page, "read_mod_config");
      await page.check("#mc-streamer-mode");
      await page.click("#modcfg-save-btn");
      letGo(page, "read_mod_config");
      await held(page, "read_mod_config");
      letGo(page, "read_mod_config");
      await waitIdle(page);
      assert.deepEqual(readConfig(world), {
        blockOutline: true, cosmeticsEnabled: true, customCrosshair: false, damageNumbers: true,
        keystrokesHud: true, safeMode: false, streamerMode: true, targetHud: false, version: 9,
      });
      assert.equal(await page.getAttribute("#modcfg-msg", "class"), "ok-banner");
    });
  });

  test("a box ticked while Сохранить works stays ticked after the save's read", async () => {
    const prepare = (w) => w.writeGameFile("config/quillmarrow.json", JSON.stringify({ version: 9 }));
    await withPage(browser, { prepare, hold }, async ({ page, world }) => {
      await openRead(page);
      await page.click("#modcfg-save-btn");
      await held(page, "read_mod_config");
      await page.check("#mc-custom-crosshair");
      letGo(page, "read_mod_config");
      await waitIdle(page);
      assert.equal(readConfig(world).customCrosshair, false);
      assert.equal(await page.isChecked("#mc-custom-crosshair"), true);
    });
  });
});
