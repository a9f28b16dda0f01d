// What the page shows and keeps in memory is what is stored: a save that fails leaves the settings in
// memory as settings.json holds them, so that the next save (of any page) writes nothing the player
// was told was not saved; the main mod's configuration is never written with values the page did
// not read; and a login's outcome that is out of date is not shown.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import {
  calls, canLockFiles, held, launchBrowser, letGo, text, waitIdle, withPage,
} from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const LOCKS = canLockFiles() ? {} : { skip: "files cannot be made immutable here (root only)" };

const open = async (page, name) => {
  await page.click(`.nav-item[data-page="${name}"]`);
  await waitIdle(page);
};
// The settings the page holds in memory.
const memory = (page) => page.evaluate(() => JSON.parse(JSON.stringify(currentSettings)));
// The settings as the launcher reads them from settings.json.
const stored = async (harness) => (await harness.invoke("get_settings")).value;
const rowLine = (list, control) => `#${list} .mod-row:has(${control}) .row-msg`;

const OOM_LOG = "java.lang.OutOfMemoryError: Java heap space\n";
const SERVERS = { savedServers: ["a.example.org", "b.example.org"], quickServer: "b.example.org" };

// One action whose save fails each: what the world holds, the page it is on, what the player does,
// the line that shows the failure and the text before the error, and what the page shows afterwards.
const saves = [
  {
    name: "Сохранить of the settings page",
    prepare: (w) => w.writeSettings({ offlineNick: "Alex" }),
    page: "settings",
    act: async (page) => {
      await page.fill("#mc-dir-input", "/elsewhere");
      await page.selectOption("#jvm-preset", "pvp");
      await page.check("#settings-safe-mode");
      await page.click("#save-settings-btn");
    },
    line: "#settings-msg",
    prefix: "Ошибка сохранения: ",
    shows: async (page, s) => {
      assert.equal(await text(page, "#play-mc-dir-badge"), s.mcDir);
      assert.equal(await text(page, "#stat-jvm"), "4096 MB • g1gc");
      assert.equal(await page.locator("#safe-mode-badge").isVisible(), false);
      // the fields keep what the player set, for another try
      assert.equal(await page.inputValue("#mc-dir-input"), "/elsewhere");
    },
  },
  {
    name: "a quick server chosen",
    prepare: (w) => w.writeSettings({ savedServers: ["a.example.org"] }),
    page: "play",
    act: (page) => page.selectOption("#quick-server-select", "a.example.org"),
    line: "#launch-error",
    prefix: "Ошибка сохранения: ",
    shows: async (page) => assert.equal(await page.inputValue("#quick-server-select"), ""),
  },
  {
    name: "Добавить сервер",
    prepare: (w) => w.writeSettings(SERVERS),
    page: "servers",
    act: async (page) => {
      await page.fill("#server-add-input", "c.example.org");
      await page.click("#server-add-btn");
    },
    line: "#server-add-msg",
    prefix: "Ошибка сохранения: ",
    shows: async (page) => assert.equal(await page.inputValue("#quick-server-select"), "b.example.org"),
  },
  {
    name: "a server's Удалить",
    prepare: (w) => w.writeSettings(SERVERS),
    page: "servers",
    act: (page) => page.click('#servers-list .srv-del-btn[data-ip="b.example.org"]'),
    line: rowLine("servers-list", '[data-ip="b.example.org"]'),
    prefix: "Ошибка сохранения: ",
    shows: async (page) => assert.equal(await page.inputValue("#quick-server-select"), "b.example.org"),
  },
  {
    name: "the RAM fix",
    prepare: (w) => {
      w.writeSettings({ ramMb: 4096 });
      w.writeGameFile("logs/latest.log", OOM_LOG);
    },
    page: "logs",
    act: (page) => page.click("#analysis-action-btn"),
    line: "#analysis-hint",
    prefix: "Ошибка сохранения: ",
    shows: async (page) => assert.equal(await text(page, "#stat-jvm"), "4096 MB • g1gc"),
  },
  {
    name: "the Java fix",
    prepare: (w) => {
      w.writeSettings({ customJavaPath: "/opt/old-java/bin/java" });
      w.writeGameFile("logs/latest.log", "java.lang.UnsupportedClassVersionError: bad major\n");
    },
    page: "logs",
    act: (page) => page.click("#analysis-action-btn"),
    line: "#analysis-hint",
    prefix: "Ошибка сохранения: ",
    shows: async (page) => assert.equal(await page.inputValue("#custom-java-input"), "/opt/old-java/bin/java"),
  },
  {
    name: "Сохранить of the mod configuration with Safe Mode ticked",
    prepare: (w) => {
      w.writeSettings({ safeMode: false });
      w.writeGameFile("config/quillmarrow.json", "{}");
    },
    page: "modconfig",
    act: async (page) => {
      await page.check("#mc-safe-mode");
      await page.click("#modcfg-save-btn");
    },
    line: "#modcfg-msg",
    prefix: "",
    shows: async (page, s, world) => {
      assert.equal(await page.isChecked("#settings-safe-mode"), false);
      assert.equal(await page.locator("#safe-mode-badge").isVisible(), false);
      assert.equal(fs.readFileSync(world.game("config", "quillmarrow.json"), "utf8"), "{}");
    },
  },
];

describe("a save that fails leaves memory as the file has it", () => {
  for (const c of saves) {
    test(`${c.name}: memory and the page show what is stored, and the next ИГРАТЬ writes it unchanged`, LOCKS, async () => {
      await withPage(browser, { prepare: c.prepare }, async ({ page, world, harness }) => {
        await open(page, c.page);
        const before = await stored(harness);
        world.lock(world.settingsFile());
        const error = (await harness.invoke("set_settings", { settings: before })).error;
        assert.ok(error);
        await c.act(page);
        await waitIdle(page);
        assert.equal(await text(page, c.line), c.prefix + error);
        assert.deepEqual(await memory(page), before);
        await c.shows(page, before, world);

        // the disk takes writes again: the next run saves the record as it is stored
        world.unlock(world.settingsFile());
        await open(page, "play");
        await page.click("#play-btn");
        await waitIdle(page);
        assert.equal((await calls(page, "play_minecraft")).length, 1);
        assert.deepEqual(await stored(harness), before);
      });
    });
  }
});

// Lets the held replies of `cmd` go, the newest first, until the page has handled them all and
// makes no further call of it.
async function letAllGoNewestFirst(page, cmd, limit = 20000) {
  const end = Date.now() + limit;
  for (;;) {
    if (page.qmHeld.some((h) => h.cmd === cmd)) {
      letGo(page, cmd, { latest: true });
    } else if (await page.evaluate(() => window.__qmPending === 0)) {
      if (!page.qmHeld.some((h) => h.cmd === cmd)) return;
    } else if (Date.now() > end) {
      throw new Error(`the calls of ${cmd} did not settle`);
    } else {
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
  }
}

describe("overlapping saves", () => {
  test("the RAM fix pressed twice, the first save failing: memory, file and the next save agree on 6144", LOCKS, async () => {
    const prepare = (w) => {
      w.writeSettings({ ramMb: 4096 });
      w.writeGameFile("logs/latest.log", OOM_LOG);
    };
    await withPage(browser, { prepare, holdReplies: ["set_settings"], systemInfo: { totalRamMb: 16384 } },
      async ({ page, world, harness }) => {
        await open(page, "logs");
        world.lock(world.settingsFile());
        await page.click("#analysis-action-btn");
        await held(page, "set_settings");
        world.unlock(world.settingsFile());
        await page.click("#analysis-action-btn");
        // whatever reply comes in first, the failed save's comes last of those that overlap
        await letAllGoNewestFirst(page, "set_settings");
        assert.equal(world.readSettings().ramMb, 6144);
        assert.equal((await memory(page)).ramMb, 6144);
        assert.equal(await page.inputValue("#ram-slider"), "6144");
        assert.equal(await text(page, "#analysis-hint"), "ОЗУ увеличено до 6144 MB.");

        await open(page, "play");
        await page.click("#play-btn");
        await letAllGoNewestFirst(page, "set_settings");
        assert.equal(world.readSettings().ramMb, 6144);
      });
  });
});

describe("main mod configuration after a read that failed", () => {
  const CONFIG = "config/quillmarrow.json";
  const BROKEN = "{ not json";
  const configFile = (world) => world.game(...CONFIG.split("/"));

  test("Сохранить reads the file again and writes only the player's tick over its values", async () => {
    const values = { version: 9, streamerMode: true, customCrosshair: true, targetHud: false };
    await withPage(browser, { prepare: (w) => w.writeGameFile(CONFIG, BROKEN) }, async ({ page, world }) => {
      await open(page, "modconfig");
      assert.equal(await page.getAttribute("#modcfg-msg", "class"), "error-banner");
      // the file can be read again; the page has not read it yet
      fs.writeFileSync(configFile(world), JSON.stringify(values));
      await page.check("#mc-target-hud");
      await page.click("#modcfg-save-btn");
      await waitIdle(page);
      assert.deepEqual(JSON.parse(fs.readFileSync(configFile(world), "utf8")), {
        ...values, targetHud: true,
        safeMode: false, keystrokesHud: true, damageNumbers: true, blockOutline: true, cosmeticsEnabled: true,
      });
      assert.equal(await page.getAttribute("#modcfg-msg", "class"), "ok-banner");
      assert.equal(await page.isChecked("#mc-streamer-mode"), true);
      assert.equal(await page.isChecked("#mc-target-hud"), true);
    });
  });

  test("Сохранить while the file still cannot be read is refused, saying why, and writes nothing", async () => {
    await withPage(browser, { prepare: (w) => w.writeGameFile(CONFIG, BROKEN) }, async ({ page, world, harness }) => {
      const readError = (await harness.invoke("read_mod_config")).error;
      assert.ok(readError);
      await open(page, "modconfig");
      await page.check("#mc-safe-mode");
      await page.click("#modcfg-save-btn");
      await waitIdle(page);
      assert.equal(await page.getAttribute("#modcfg-msg", "class"), "error-banner");
      assert.equal(await text(page, "#modcfg-msg"),
        "Настройки мода не сохранены: запись затёрла бы значения файла, который не удалось прочитать (" +
        readError + "). Исправьте config/quillmarrow.json или сбросьте конфиг.");
      assert.equal(fs.readFileSync(configFile(world), "utf8"), BROKEN);
      assert.equal(fs.existsSync(configFile(world) + ".launcher-bak"), false);
      assert.equal((await calls(page, "write_mod_config_patch")).length, 0);
      assert.equal((await calls(page, "set_settings")).length, 0);
      // Сбросить конфиг is the way out: the page then shows the missing block and saves again
      await page.click("#modcfg-reset-btn");
      await waitIdle(page);
      assert.equal(await page.locator("#modcfg-missing").isVisible(), true);
    });
  });
});

describe("a login's outcome that is out of date", () => {
  test("a browser login that fails after the player logged in with the password shows no error", async () => {
    const fakes = { website: { browserToken: "refused-token" } };
    await withPage(browser, { fakes, hold: ["auth_browser_login"] }, async ({ page }) => {
      await page.click("#browser-auth-btn");
      await held(page, "auth_browser_login");
      await page.click("#open-auth-btn");
      await page.fill("#auth-user", "player");
      await page.fill("#auth-pass", "secret");
      await page.click('#auth-form button[type="submit"]');
      await page.locator("#logout-btn").waitFor();
      // the browser hands back a token the website refuses
      letGo(page, "auth_browser_login");
      await waitIdle(page);
      assert.equal((await calls(page, "auth_browser_login")).length, 1);
      assert.equal(await text(page, "#acc-name"), "player");
      assert.equal(await page.locator("#logout-btn").isVisible(), true);
      assert.equal(await page.locator("#browser-auth-err").isVisible(), false);
    });
  });
});
