// Every action that fails says so where the player is, at the window's two sizes: an error line,
// announced at once, whole in view; no success of an earlier try is left beside it; nothing that
// failed is kept as if it had been done; and the keyboard focus stays on the control that was
// pressed (with its ring), so that the next key goes on from there.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { announced } from "./support/a11y.mjs";
import { canLockFiles, gameScenario, launchBrowser, text, waitIdle, WINDOW_SIZES, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const open = async (page, name) => {
  await page.click(`.nav-item[data-page="${name}"]`);
  await waitIdle(page);
};

// The line of a list's row that holds `control`.
const rowLine = (list, control) => `#${list} .mod-row:has(${control}) .row-msg`;

// Where an element stands: "in view" when it is shown whole inside the visible part of its
// scrolling area (the content or the sidebar) and the window, and on top at its centre.
const where = (page, selector) => page.locator(selector).evaluate((e) => {
  if (e.classList.contains("hidden") || e.getClientRects().length === 0) return "not shown";
  const view = e.closest(".content, .sidebar").getBoundingClientRect();
  const r = e.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  const inside = r.top >= Math.max(0, view.top) && r.bottom <= Math.min(view.bottom, innerHeight);
  return inside && !!hit && e.contains(hit) ? "in view" : `${Math.round(r.top)}..${Math.round(r.bottom)} of ${innerHeight}`;
});

// Whether the control that `selector` finds has the focus, with its ring; else what has it.
const focusOn = (page, selector) => page.locator(selector).evaluate((e) => {
  const a = document.activeElement;
  if (a === e) return a.matches(":focus-visible") ? "focused" : "focused without a ring";
  return a && a !== document.body ? `${a.tagName.toLowerCase()}#${a.id}.${a.className}` : "body";
});

// The launcher data folder cannot be written: a file stands in its place.
const blockSettings = (world) => {
  fs.rmSync(world.dataDir, { recursive: true, force: true });
  fs.writeFileSync(world.dataDir, "not a folder");
};
// settings.json stays as it is and can be read, but not written.
const lockSettings = (world) => world.lock(world.settingsFile());
// The desktop opener is gone: nothing can be opened.
const noOpener = (world) => fs.rmSync(`${world.bin}/xdg-open`);
// The system clipboard refuses the page, both ways the page writes to it.
function refuseClipboard() {
  navigator.clipboard.writeText = () => Promise.reject(new DOMException("Write permission denied.", "NotAllowedError"));
  document.execCommand = () => false;
}
// The settings the page holds in memory.
const memory = (page) => page.evaluate(() => JSON.parse(JSON.stringify(currentSettings)));

const CONFIG = "config/quillmarrow.json";
const SAVED_MOD_CONFIG = "Настройки мода сохранены (применятся при следующем запуске)";
const NOT_A_FOLDER = "Ошибка сохранения: Not a directory";
const NOT_PERMITTED = "Ошибка сохранения: Operation not permitted";

// One failing action each: what the world holds, the page it is on, what succeeds first (whose
// success must not stay beside the failure), how it is made to fail, the control pressed with the
// key, the failure line and how its text starts, and what must hold afterwards.
const cases = [
  {
    name: "Сбросить конфиг whose backup cannot be written, after a save",
    prepare: (w) => w.writeGameFile(CONFIG, '{"targetHud": false}'),
    page: "modconfig",
    first: async (page) => {
      await page.click("#modcfg-save-btn");
      await waitIdle(page);
      assert.equal(await text(page, "#modcfg-msg"), SAVED_MOD_CONFIG);
    },
    fail: (w) => {
      fs.rmSync(w.game("config", "quillmarrow.json.launcher-bak"), { force: true });
      fs.mkdirSync(w.game("config", "quillmarrow.json.launcher-bak", "in-the-way"), { recursive: true });
    },
    control: "#modcfg-reset-btn",
    line: "#modcfg-msg",
    starts: "Не удалось сбросить конфиг: ",
    then: async (page, world) => {
      assert.ok(fs.existsSync(world.game(...CONFIG.split("/"))), "the file is still there");
      assert.equal(await page.locator("#modcfg-fields").isVisible(), true);
    },
  },
  {
    name: "Создать конфиг сейчас where the config folder cannot be made, after a reset",
    prepare: (w) => w.writeGameFile(CONFIG, "{}"),
    page: "modconfig",
    first: async (page) => {
      await page.click("#modcfg-reset-btn");
      await waitIdle(page);
      assert.equal(await page.getAttribute("#modcfg-msg", "class"), "ok-banner");
    },
    fail: (w) => {
      fs.rmSync(w.game("config"), { recursive: true });
      fs.writeFileSync(w.game("config"), "not a folder");
    },
    control: "#modcfg-init-btn",
    line: "#modcfg-msg",
    starts: "Не удалось создать конфиг: ",
    then: async (page) => assert.equal(await page.locator("#modcfg-missing").isVisible(), true),
  },
  {
    name: "a mod's toggle whose file has gone",
    prepare: (w) => ["alpha", "beta", "gamma"].forEach((n) => w.writeGameFile(`mods/${n}.jar`, n)),
    page: "mods",
    fail: (w) => fs.rmSync(w.game("mods", "beta.jar")),
    control: '#mods-list .mod-toggle-btn[data-file="beta.jar"]',
    line: rowLine("mods-list", '[data-file="beta.jar"]'),
    starts: "Не удалось переключить мод: Файл мода не найден",
  },
  {
    name: "a screenshot's Удалить whose file has gone",
    prepare: (w) => ["a.png", "b.png"].forEach((n) => w.writeGameFile(`screenshots/${n}`, "png")),
    page: "screenshots",
    fail: (w) => fs.rmSync(w.game("screenshots", "a.png")),
    control: '#screenshots-list .scr-del-btn[data-name="a.png"]',
    line: rowLine("screenshots-list", '[data-name="a.png"]'),
    starts: "Не удалось удалить: Файл не найден",
  },
  {
    name: "a screenshot's Открыть without a desktop opener",
    prepare: (w) => ["a.png", "b.png"].forEach((n) => w.writeGameFile(`screenshots/${n}`, "png")),
    page: "screenshots",
    fail: noOpener,
    control: '#screenshots-list .scr-open-btn[data-name="b.png"]',
    line: rowLine("screenshots-list", '[data-name="b.png"]'),
    starts: "Не удалось открыть: ",
  },
  {
    name: "Открыть папку without a desktop opener",
    page: "screenshots",
    fail: noOpener,
    control: "#screenshots-folder-btn",
    line: "#screenshots-error",
    starts: "Не удалось открыть папку: ",
  },
  {
    name: "the RAM fix whose save fails, after it went through once",
    prepare: (w) => w.writeGameFile("logs/latest.log", "java.lang.OutOfMemoryError: Java heap space\n"),
    page: "logs",
    first: async (page) => {
      await page.click("#analysis-action-btn");
      await waitIdle(page);
      assert.equal(await text(page, "#analysis-hint"), "ОЗУ увеличено до 6144 MB.");
    },
    fail: blockSettings,
    control: "#analysis-action-btn",
    line: "#analysis-hint",
    starts: NOT_A_FOLDER,
  },
  {
    name: "the Java fix whose save fails",
    prepare: (w) => {
      w.writeSettings({ customJavaPath: "/opt/old-java/bin/java" });
      w.writeGameFile("logs/latest.log", "java.lang.UnsupportedClassVersionError: bad major\n");
    },
    page: "logs",
    fail: lockSettings,
    control: "#analysis-action-btn",
    line: "#analysis-hint",
    starts: NOT_PERMITTED,
    // nothing was reset: neither the field nor the settings in memory, which the next save writes
    then: async (page) => {
      assert.equal(await page.inputValue("#custom-java-input"), "/opt/old-java/bin/java");
      assert.equal((await memory(page)).customJavaPath, "/opt/old-java/bin/java");
    },
  },
  {
    name: "Выйти whose session file cannot be removed",
    prepare: (w) => w.storeSession(),
    page: "cloud",
    fail: (w) => fs.mkdirSync(w.game("config", "quillmarrow-auth.json", "in-the-way"), { recursive: true }),
    control: "#logout-btn",
    line: "#browser-auth-err",
    starts: "Не удалось выйти: ",
    then: async (page) => assert.equal(await text(page, "#acc-name"), "player"),
  },
  {
    name: "Сохранить of the settings page, after a save that went through",
    page: "settings",
    first: async (page) => {
      await page.click("#save-settings-btn");
      await waitIdle(page);
      assert.equal(await text(page, "#settings-msg"), "Настройки сохранены");
      await page.locator("#ram-slider").fill("2048");
    },
    fail: blockSettings,
    control: "#save-settings-btn",
    line: "#settings-msg",
    starts: NOT_A_FOLDER,
    then: async (page) => assert.equal(await text(page, "#stat-jvm"), "4096 MB • g1gc"),
  },
  {
    name: "a server's Удалить whose save fails",
    prepare: (w) => w.writeSettings({ savedServers: ["a.example.org", "b.example.org", "c.example.org"], quickServer: "b.example.org" }),
    page: "servers",
    fail: lockSettings,
    control: '#servers-list .srv-del-btn[data-ip="b.example.org"]',
    line: rowLine("servers-list", '[data-ip="b.example.org"]'),
    starts: NOT_PERMITTED,
    // the server is listed still, in memory as on the page and in the file
    then: async (page) => {
      const m = await memory(page);
      assert.deepEqual([m.savedServers, m.quickServer], [["a.example.org", "b.example.org", "c.example.org"], "b.example.org"]);
      assert.equal(await page.inputValue("#quick-server-select"), "b.example.org");
    },
  },
  {
    name: "a quick server chosen from the keyboard whose save fails, after a repair that went through",
    prepare: (w) => w.writeSettings({ savedServers: ["a.example.org"] }),
    fakes: gameScenario,
    page: "play",
    first: async (page) => {
      await page.click("#repair-btn");
      await waitIdle(page);
      assert.equal(await page.locator("#launch-ok").isVisible(), true);
    },
    fail: blockSettings,
    control: "#quick-server-select",
    key: "ArrowDown",
    line: "#launch-error",
    starts: NOT_A_FOLDER,
    then: async (page) => assert.equal(await page.locator("#launch-ok").isVisible(), false),
  },
];

for (const size of WINDOW_SIZES) {
  describe(`a failed action at ${size.width}×${size.height}`, () => {
    for (const c of cases) {
      const skip = c.fail === lockSettings && !canLockFiles() && "files cannot be made immutable here (root only)";
      test(`${c.name}: its error where the player is, no success beside it, the focus kept`, { skip }, async () => {
        await withPage(browser, { viewport: size, prepare: c.prepare, fakes: c.fakes }, async ({ page, world }) => {
          await open(page, c.page);
          const earlier = c.first ? (await c.first(page, world), await text(page, c.line)) : null;
          await page.locator(c.control).waitFor();
          c.fail(world);
          await page.focus(c.control);
          await page.keyboard.press(c.key || "Enter");
          await waitIdle(page);
          await page.locator(c.line).waitFor({ timeout: 10000 }).catch(() => {});
          const line = await page.locator(c.line).count() ? await text(page, c.line) : "(no line)";
          assert.ok(line.startsWith(c.starts), line);
          if (earlier) assert.notEqual(line, earlier);
          assert.equal(await where(page, c.line), "in view");
          assert.equal(await announced(page, c.line), "alert");
          assert.equal(await focusOn(page, c.control), "focused");
          if (c.then) await c.then(page, world);
        });
      });
    }

    test("«Скопировать отчёт» refused by the clipboard right after a copy: the error in view, the label back, the focus kept", async () => {
      await withPage(browser, { viewport: size }, async ({ page }) => {
        await open(page, "logs");
        // the moment the first copy shows its success, the clipboard refuses, and the button is
        // pressed again: the failure comes while "Скопировано!" still stands
        await page.evaluate((refuseText) => {
          const refuse = new Function(`(${refuseText})()`);
          const btn = document.getElementById("copy-support-btn");
          const seen = new MutationObserver(() => {
            if (btn.textContent !== "Скопировано!") return;
            seen.disconnect();
            refuse();
            btn.click();
          });
          seen.observe(btn, { childList: true, characterData: true, subtree: true });
        }, refuseClipboard.toString());
        await page.focus("#copy-support-btn");
        await page.keyboard.press("Enter");
        await page.locator("#copy-support-err").waitFor({ timeout: 10000 }).catch(() => {});
        assert.equal(await text(page, "#copy-support-err"), "Не удалось скопировать отчёт: буфер обмена недоступен");
        assert.equal(await text(page, "#copy-support-btn"), "Скопировать отчёт");
        assert.equal(await where(page, "#copy-support-err"), "in view");
        assert.equal(await announced(page, "#copy-support-err"), "alert");
        assert.equal(await focusOn(page, "#copy-support-btn"), "focused");
      });
    });
  });
}

describe("a failure is over once the same action goes through", () => {
  test("Открыть, Открыть папку and Скопировать отчёт clear their errors when they work again", async () => {
    const prepare = (w) => w.writeGameFile("screenshots/a.png", "png");
    await withPage(browser, { prepare }, async ({ page, world }) => {
      const opener = fs.readFileSync(`${world.bin}/xdg-open`, "utf8");
      await open(page, "screenshots");
      noOpener(world);
      const shot = '#screenshots-list .scr-open-btn[data-name="a.png"]';
      await page.click(shot);
      await page.click("#screenshots-folder-btn");
      await waitIdle(page);
      const line = rowLine("screenshots-list", '[data-name="a.png"]');
      assert.ok((await text(page, line)).startsWith("Не удалось открыть: "));
      assert.ok((await text(page, "#screenshots-error")).startsWith("Не удалось открыть папку: "));
      world.writeScript("xdg-open", opener);
      await page.click(shot);
      await page.click("#screenshots-folder-btn");
      await waitIdle(page);
      assert.equal(await page.locator(line).count(), 0);
      assert.equal(await page.locator("#screenshots-error").isVisible(), false);

      await open(page, "logs");
      await page.evaluate(refuseClipboard);
      await page.click("#copy-support-btn");
      await page.locator("#copy-support-err").waitFor({ timeout: 10000 });
      await page.evaluate(() => {
        delete navigator.clipboard.writeText;
        delete document.execCommand;
      });
      await page.click("#copy-support-btn");
      await page.waitForFunction(() => document.getElementById("copy-support-btn").textContent === "Скопировано!");
      assert.equal(await page.locator("#copy-support-err").isVisible(), false);
    });
  });
});
