// Buttons whose command is still running: they cannot start it a second time, and they come back
// when it ends, whether it succeeded or failed.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { calls, gameScenario, hasHidden, held, launchBrowser, letGo, text, waitIdle, WINDOW_SIZES, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const storeSession = (world) => world.storeSession();

// A click that the page receives even on a disabled button (a player's click does nothing there).
const press = (page, selector) => page.locator(selector).dispatchEvent("click");
const disabled = (page, ids) => Promise.all(ids.map((id) => page.isDisabled("#" + id)));

const LAUNCH = ["play-btn", "play-offline-btn", "repair-btn"];
const LAUNCH_COMMANDS = ["play_minecraft", "play_minecraft_offline", "verify_game_files"];

for (const size of WINDOW_SIZES) {
  describe(`busy buttons at ${size.width}×${size.height}`, () => {
    // button -> its command, and how the run ends
    const runs = [
      { button: "play-btn", command: "play_minecraft", ends: "error" },
      { button: "play-offline-btn", command: "play_minecraft_offline", ends: "error" },
      { button: "repair-btn", command: "verify_game_files", ends: "error" },
      { button: "repair-btn", command: "verify_game_files", ends: "ok", fakes: gameScenario, prepare: storeSession },
      { button: "play-btn", command: "play_minecraft", ends: "started", fakes: gameScenario, prepare: storeSession },
    ];
    for (const r of runs) {
      test(`while ${r.command} runs (${r.ends}), none of the three launch buttons can start another`, async () => {
        const prepare = (w) => {
          w.writeSettings({ savedServers: ["127.0.0.1:1"] });
          // a log whose analysis offers the repair
          w.writeGameFile("logs/latest.log", "Mixin apply failed for x\n");
          r.prepare?.(w);
        };
        await withPage(browser, { viewport: size, fakes: r.fakes, prepare, hold: LAUNCH_COMMANDS }, async ({ page }) => {
          // the other ways to start a run: a server row's "Играть" and the crash page's repair action
          await page.click('.nav-item[data-page="servers"]');
          await page.click('.nav-item[data-page="logs"]');
          await waitIdle(page);
          assert.equal(await hasHidden(page, "#analysis-action-btn"), false);
          await page.click('.nav-item[data-page="play"]');
          await page.click("#" + r.button);
          await held(page, r.command);
          assert.deepEqual(await disabled(page, LAUNCH), [true, true, true]);
          for (const b of LAUNCH) await press(page, "#" + b);
          await press(page, "#servers-list .srv-play-btn");
          await press(page, "#analysis-action-btn");
          letGo(page, r.command);
          await waitIdle(page);
          assert.deepEqual((await page.evaluate(() => window.__qmCalls.map((c) => c.cmd)))
            .filter((c) => LAUNCH_COMMANDS.includes(c)), [r.command]);
          assert.deepEqual(await disabled(page, LAUNCH), [false, false, false]);
          const error = await text(page, "#launch-error");
          assert.equal(await hasHidden(page, "#launch-error"), r.ends !== "error", error);
          assert.equal(await hasHidden(page, "#launch-ok"), r.ends !== "ok");
        });
      });
    }

    // cloud button -> its command
    const cloud = [
      { button: "backup-btn", command: "backup_config", other: "restore-btn" },
      { button: "restore-btn", command: "restore_config", other: "backup-btn" },
    ];
    for (const c of cloud) {
      for (const online of [true, false]) {
        test(`${c.button} is disabled while ${c.command} runs and comes back ${online ? "after a reply" : "after an error"}`, async () => {
          const prepare = (w) => {
            storeSession(w);
            w.writeGameFile("config/quillmarrow.json", '{"version": 9}');
          };
          const fakes = online ? { website: { storedConfigs: { "player-token": '{"version": 9}' } } } : undefined;
          await withPage(browser, { viewport: size, fakes, prepare, hold: [c.command] }, async ({ page }) => {
            await page.click('.nav-item[data-page="cloud"]');
            await page.click("#" + c.button);
            await held(page, c.command);
            assert.equal(await page.isDisabled("#" + c.button), true);
            assert.equal(await page.isDisabled("#" + c.other), false);
            await press(page, "#" + c.button);
            letGo(page, c.command);
            await waitIdle(page);
            assert.equal((await calls(page, c.command)).length, 1);
            assert.equal(await page.isDisabled("#" + c.button), false);
            assert.equal(await page.locator("#cloud-msg").getAttribute("class"), online ? "ok-banner" : "error-banner",
              await text(page, "#cloud-msg"));
          });
        });
      }
    }
  });
}

// The focused element, by id (the dialog's submit button by its type).
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return "body";
  return a.id || (a.type === "submit" ? "submit" : a.tagName.toLowerCase());
});

for (const size of WINDOW_SIZES) {
  describe(`the keyboard after a busy button at ${size.width}×${size.height}`, () => {
    test("play, offline play and repair give the focus back to their button, and Tab goes on from there", async () => {
      await withPage(browser, { viewport: size, hold: LAUNCH_COMMANDS }, async ({ page }) => {
        // button -> its command, and the control Tab reaches from it (none after the last)
        const runs = [
          { button: "play-offline-btn", command: "play_minecraft_offline", next: "repair-btn" },
          { button: "repair-btn", command: "verify_game_files", next: "play-btn" },
          { button: "play-btn", command: "play_minecraft", next: null },
        ];
        for (const r of runs) {
          await page.focus("#" + r.button);
          await page.keyboard.press("Enter");
          await held(page, r.command);
          assert.deepEqual(await disabled(page, LAUNCH), [true, true, true]);
          letGo(page, r.command);
          await waitIdle(page);
          assert.equal(await hasHidden(page, "#launch-error"), false);
          assert.equal(await focused(page), r.button);
          // the ring shows where the focus is
          assert.equal(await page.evaluate(() => document.activeElement.matches(":focus-visible")), true);
          if (r.next) {
            await page.keyboard.press("Tab");
            assert.equal(await focused(page), r.next);
          }
        }
      });
    });

    test("Enter on Сохранить в облако, Tab, Enter on Восстановить: the keyboard is never lost", async () => {
      await withPage(browser, { viewport: size, hold: ["backup_config", "restore_config"] }, async ({ page }) => {
        await page.click('.nav-item[data-page="cloud"]');
        await page.focus("#backup-btn");
        await page.keyboard.press("Enter");
        await held(page, "backup_config");
        assert.equal(await page.isDisabled("#backup-btn"), true);
        letGo(page, "backup_config");
        await waitIdle(page);
        assert.equal(await focused(page), "backup-btn");
        await page.keyboard.press("Tab");
        assert.equal(await focused(page), "restore-btn");
        await page.keyboard.press("Enter");
        await held(page, "restore_config");
        assert.equal(await page.isDisabled("#restore-btn"), true);
        letGo(page, "restore_config");
        await waitIdle(page);
        assert.equal(await focused(page), "restore-btn");
        assert.equal(await page.evaluate(() => document.activeElement.matches(":focus-visible")), true);
        await page.keyboard.press("Shift+Tab");
        assert.equal(await focused(page), "backup-btn");
      });
    });

    test("Enter on Сохранить в облако, Tab, Enter on Восстановить while the first still works: the focus stays with the second", async () => {
      await withPage(browser, { viewport: size, hold: ["backup_config", "restore_config"] }, async ({ page }) => {
        await page.click('.nav-item[data-page="cloud"]');
        await page.focus("#backup-btn");
        await page.keyboard.press("Enter");
        await held(page, "backup_config");
        await page.keyboard.press("Tab");
        assert.equal(await focused(page), "restore-btn");
        await page.keyboard.press("Enter");
        await held(page, "restore_config");
        // the first reply comes in while the second button still works
        letGo(page, "backup_config");
        await page.waitForFunction(() => !document.getElementById("backup-btn").disabled);
        assert.notEqual(await focused(page), "backup-btn");
        letGo(page, "restore_config");
        await waitIdle(page);
        assert.equal(await focused(page), "restore-btn");
        assert.equal(await page.evaluate(() => document.activeElement.matches(":focus-visible")), true);
      });
    });

    test("a click on empty space while Сохранить в облако works: the reply leaves the focus where the player dropped it", async () => {
      await withPage(browser, { viewport: size, hold: ["backup_config"] }, async ({ page }) => {
        await page.click('.nav-item[data-page="cloud"]');
        await page.focus("#backup-btn");
        await page.keyboard.press("Enter");
        await held(page, "backup_config");
        await page.click("#page-cloud h1");
        letGo(page, "backup_config");
        await waitIdle(page);
        assert.equal(await page.isDisabled("#backup-btn"), false);
        assert.equal(await focused(page), "body");
      });
    });

    // how the browser comes back -> where the focus is then
    const browserLogins = [
      { name: "with a session", fakes: true, focus: "logout-btn" },
      { name: "refused", fakes: { website: { browserToken: "refused-token" } }, focus: "browser-auth-btn" },
    ];
    for (const b of browserLogins) {
      test(`a browser login ${b.name} leaves the focus on ${b.focus}`, async () => {
        await withPage(browser, { viewport: size, fakes: b.fakes }, async ({ page }) => {
          await page.focus("#browser-auth-btn");
          await page.keyboard.press("Enter");
          await waitIdle(page);
          assert.equal(await page.isDisabled("#browser-auth-btn"), false);
          assert.equal(await focused(page), b.focus);
          assert.equal(await page.evaluate(() => document.activeElement.matches(":focus-visible")), true);
        });
      });
    }

    test("a refused login gives the focus back to Продолжить", async () => {
      await withPage(browser, { viewport: size, hold: ["auth_submit"] }, async ({ page }) => {
        await page.click("#open-auth-btn");
        await page.fill("#auth-user", "player");
        await page.fill("#auth-pass", "secret");
        await page.focus('#auth-form button[type="submit"]');
        await page.keyboard.press("Enter");
        await held(page, "auth_submit");
        letGo(page, "auth_submit");
        await waitIdle(page);
        assert.equal(await hasHidden(page, "#auth-err"), false);
        assert.equal(await focused(page), "submit");
        await page.keyboard.press("Tab");
        assert.equal(await page.evaluate(() => document.activeElement.dataset.mode), "login");
      });
    });
  });
}
