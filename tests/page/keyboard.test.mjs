// The keyboard reaches what the player needs, and is not lost when the page rebuilds what it was
// on: the crash and log text blocks scroll from the keyboard, a rebuilt list keeps the focus on
// its row, and after "Выйти" the focus is on the login button that came back.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { calls, held, launchBrowser, letGo, text, waitFor, waitIdle, WINDOW_SIZES, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The focused element: its id, a row the focus rests on by its name, or its list row's title and
// its label.
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return "body";
  if (a.classList.contains("mod-row")) return "row:" + a.getAttribute("aria-label");
  const row = a.closest(".mod-row");
  if (row) return `${row.querySelector("b").textContent}: ${a.textContent}`;
  if (a.dataset.page) return "nav:" + a.dataset.page;
  if (a.dataset.modtab) return "tab:" + a.dataset.modtab;
  return a.id || a.tagName.toLowerCase();
});

// Whether the focused control shows its ring.
const ring = (page) => page.evaluate(() => document.activeElement.matches(":focus-visible"));

// A catalogue hit as the fake catalogue serves it.
const hit = (id, slug, title) => ({
  project_id: id, project_type: "mod", slug, author: "someone", title, description: title,
  categories: ["fabric"], versions: ["1.21.11"], downloads: 1, follows: 0,
});

const LONG_LOG = Array.from({ length: 300 }, (_, i) => `[12:00:${String(i % 60).padStart(2, "0")}] [Render thread/INFO]: line ${i}`).join("\n") + "\n";
const LONG_CRASH = "---- Minecraft Crash Report ----\n" + Array.from({ length: 60 }, (_, i) => `\tat frame${i}(Native Method)`).join("\n") + "\n";

for (const size of WINDOW_SIZES) {
  describe(`keyboard reach at ${size.width}×${size.height}`, () => {
    test("Tab reaches the crash and log text blocks, short or long, and the keys scroll the long ones", async () => {
      await withPage(browser, { viewport: size }, async ({ page, world }) => {
        await page.click('.nav-item[data-page="logs"]');
        await waitIdle(page);
        // the blocks as they stand, then holding a long crash report and log
        for (const scrolls of [false, true]) {
          if (scrolls) {
            world.writeGameFile("logs/latest.log", LONG_LOG);
            world.writeGameFile("crash-reports/crash-2026-01-01_10.00.00-client.txt", LONG_CRASH);
            await page.click("#refresh-logs-btn");
            await waitIdle(page);
          }
          await page.focus("#refresh-logs-btn");
          const order = [];
          for (let i = 0; i < 4; i++) {
            await page.keyboard.press("Tab");
            order.push(await focused(page));
          }
          assert.deepEqual(order.filter((n) => n.endsWith("-pre")), ["crash-pre", "latest-log-pre"]);
          for (const id of ["crash-pre", "latest-log-pre"]) {
            const block = page.locator("#" + id);
            await page.focus("#" + id);
            assert.equal(await page.evaluate(() => document.activeElement.matches(":focus-visible")), true);
            // a short text has nothing to scroll; a long one does
            assert.equal(await block.evaluate((e) => e.scrollHeight > e.clientHeight), scrolls, id);
            await page.keyboard.press("PageDown");
            await page.keyboard.press("ArrowDown");
            // the keys' scroll is animated: wait for it to move rather than reading it once
            if (scrolls) await page.waitForFunction((name) => document.getElementById(name).scrollTop > 0, id);
            else assert.equal(await block.evaluate((e) => e.scrollTop), 0, id);
          }
        }
      });
    });

    test("a mod toggled from the keyboard keeps the focus on its row, and Tab goes to its toggle", async () => {
      const prepare = (w) => {
        w.writeGameFile("mods/alpha.jar", "a");
        w.writeGameFile("mods/beta.jar", "b");
        w.writeGameFile("mods/gamma.jar", "c");
      };
      await withPage(browser, { viewport: size, prepare }, async ({ page }) => {
        await page.click('.nav-item[data-page="mods"]');
        await waitIdle(page);
        await page.focus('#mods-list .mod-toggle-btn[data-file="beta.jar"]');
        await page.keyboard.press("Enter");
        await waitIdle(page);
        assert.equal(await focused(page), "row:beta.jar.disabled");
        await page.keyboard.press("Tab");
        assert.equal(await focused(page), "beta.jar.disabled: Отключён");
        await page.keyboard.press("Enter");
        await waitIdle(page);
        assert.equal(await focused(page), "row:beta.jar");
        await page.keyboard.press("Tab");
        await page.keyboard.press("Tab");
        assert.equal(await focused(page), "gamma.jar: Включён");
      });
    });

    // A delete rests the focus on the neighbouring row (the one now in its place, or the one above
    // after the last row), never on one of its buttons: Enter, Enter deletes one item only.
    test("after a screenshot's Удалить the focus rests on the neighbouring row", async () => {
      // newest first: a, b, c
      const prepare = (w) => {
        for (const [i, name] of ["c.png", "b.png", "a.png"].entries()) {
          const t = 1767261600 + i * 60;
          fs.utimesSync(w.writeGameFile(`screenshots/${name}`, "png"), t, t);
        }
      };
      await withPage(browser, { viewport: size, prepare }, async ({ page, world }) => {
        const left = () => fs.readdirSync(world.game("screenshots")).sort();
        await page.click('.nav-item[data-page="screenshots"]');
        await waitIdle(page);
        assert.deepEqual(await page.locator("#screenshots-list .mod-row b").allTextContents(), ["a.png", "b.png", "c.png"]);
        await page.focus('#screenshots-list .scr-del-btn[data-name="b.png"]');
        await page.keyboard.press("Enter");
        await waitIdle(page);
        assert.equal(await focused(page), "row:c.png");
        // a second Enter neither opens nor deletes the neighbour; Tab goes on to its Открыть
        await page.keyboard.press("Enter");
        await waitIdle(page);
        assert.equal((await calls(page, "open_screenshot")).length, 0);
        assert.deepEqual(left(), ["a.png", "c.png"]);
        await page.keyboard.press("Tab");
        assert.equal(await focused(page), "c.png: Открыть");
        // the last row went: the row above is its neighbour
        await page.focus('#screenshots-list .scr-del-btn[data-name="c.png"]');
        await page.keyboard.press("Enter");
        await waitIdle(page);
        assert.equal(await focused(page), "row:a.png");
        await page.focus('#screenshots-list .scr-del-btn[data-name="a.png"]');
        await page.keyboard.press("Enter");
        await waitIdle(page);
        // no row is left: the list itself takes the focus
        assert.equal(await text(page, "#screenshots-list .es-title"), "Скриншотов пока нет");
        assert.equal(await focused(page), "screenshots-list");
        assert.deepEqual(left(), []);
      });
    });

    test("after a server's Удалить the focus rests on the neighbouring row", async () => {
      const servers = ["a.example.org", "b.example.org", "c.example.org"];
      await withPage(browser, { viewport: size, prepare: (w) => w.writeSettings({ savedServers: servers }) },
        async ({ page, world }) => {
          await page.click('.nav-item[data-page="servers"]');
          await page.focus('#servers-list .srv-del-btn[data-ip="b.example.org"]');
          await page.keyboard.press("Enter");
          await waitIdle(page);
          assert.deepEqual(world.readSettings().savedServers, ["a.example.org", "c.example.org"]);
          assert.equal(await focused(page), "row:c.example.org");
          await page.focus('#servers-list .srv-del-btn[data-ip="c.example.org"]');
          await page.keyboard.press("Enter");
          await waitIdle(page);
          assert.equal(await focused(page), "row:a.example.org");
          assert.equal((await calls(page, "play_minecraft")).length, 0);
        });
    });

    test("after Выйти the focus is on the login button that came back, and Tab goes on from it", async () => {
      await withPage(browser, { viewport: size, prepare: (w) => w.storeSession() }, async ({ page }) => {
        await page.focus("#logout-btn");
        await page.keyboard.press("Enter");
        await waitIdle(page);
        assert.equal(await text(page, "#acc-name"), "Не выполнен вход");
        assert.equal(await focused(page), "browser-auth-btn");
        await page.keyboard.press("Tab");
        assert.equal(await focused(page), "open-auth-btn");
      });
    });
  });
}

for (const size of WINDOW_SIZES) {
  describe(`the focus lands on a control at ${size.width}×${size.height}`, () => {
    test("an installed hit rests the focus on its row; Tab goes on to the nearest hit that can still be installed", async () => {
      const scenario = { catalogue: {
        hits: [hit("AANobbMI", "sodium", "Sodium"), hit("gvQqBUqZ", "lithium", "Lithium"), hit("YL57xq9U", "iris", "Iris")],
        projects: [{ id: "AANobbMI" }, { id: "YL57xq9U" }],
      } };
      // Lithium is installed already: its button is disabled
      const prepare = (w) => w.writeGameFile("mods/lithium-fabric-0.14.jar", "x");
      await withPage(browser, { viewport: size, fakes: scenario, prepare }, async ({ page }) => {
        await page.click('.nav-item[data-page="mods"]');
        await page.click('.seg-btn[data-modtab="modrinth"]');
        await page.click("#modrinth-rec-btn");
        await waitIdle(page);
        await page.focus('#modrinth-list .mr-install-btn[data-pid="AANobbMI"]');
        await page.keyboard.press("Enter");
        await waitIdle(page);
        assert.equal(await text(page, '#modrinth-list .mr-install-btn[data-pid="AANobbMI"]'), "Установлен");
        assert.equal(await focused(page), "row:Sodium");
        assert.equal(await ring(page), true);
        await page.keyboard.press("Tab");
        assert.equal(await focused(page), "Iris: Установить");
        await page.keyboard.press("Enter");
        await waitIdle(page);
        assert.equal(await text(page, '#modrinth-list .mr-install-btn[data-pid="YL57xq9U"]'), "Установлен");
        assert.equal(await focused(page), "row:Iris");
      });
    });

    test("a server row's Играть leaves the focus on ИГРАТЬ of the play page", async () => {
      await withPage(browser, { viewport: size, prepare: (w) => w.writeSettings({ savedServers: ["a.example.org"] }) },
        async ({ page }) => {
          await page.click('.nav-item[data-page="servers"]');
          await page.focus("#servers-list .srv-play-btn");
          await page.keyboard.press("Enter");
          await waitIdle(page);
          assert.equal(await page.locator("section.page.active").getAttribute("id"), "page-play");
          assert.equal((await calls(page, "play_minecraft")).length, 1);
          assert.equal(await focused(page), "play-btn");
          assert.equal(await ring(page), true);
        });
    });

    test("the crash page's repair leaves the focus on Починить of the play page", async () => {
      const prepare = (w) => w.writeGameFile("logs/latest.log", "Mixin apply failed for x\n");
      await withPage(browser, { viewport: size, prepare }, async ({ page }) => {
        await page.click('.nav-item[data-page="logs"]');
        await waitIdle(page);
        await page.focus("#analysis-action-btn");
        await page.keyboard.press("Enter");
        await waitIdle(page);
        assert.equal(await page.locator("section.page.active").getAttribute("id"), "page-play");
        assert.equal((await calls(page, "verify_game_files")).length, 1);
        assert.equal(await focused(page), "repair-btn");
        assert.equal(await ring(page), true);
      });
    });

    test("Создать конфиг сейчас hands the focus to the first field it shows", async () => {
      await withPage(browser, { viewport: size }, async ({ page }) => {
        await page.click('.nav-item[data-page="modconfig"]');
        await waitIdle(page);
        await page.focus("#modcfg-init-btn");
        await page.keyboard.press("Enter");
        await waitIdle(page);
        assert.equal(await page.locator("#modcfg-missing").evaluate((e) => e.classList.contains("hidden")), true);
        assert.equal(await focused(page), "mc-safe-mode");
        await page.keyboard.press("Tab");
        assert.equal(await focused(page), "mc-streamer-mode");
      });
    });

    test("Tab from the last control goes round to the first, and Shift+Tab back, never through the body", async () => {
      await withPage(browser, { viewport: size }, async ({ page }) => {
        for (const name of ["play", "logs", "cloud"]) {
          await page.click(`.nav-item[data-page="${name}"]`);
          await waitIdle(page);
          // the controls the keyboard can reach, in document order
          const ends = await page.evaluate(() => {
            const all = Array.from(document.querySelectorAll("button, input, select, [tabindex]"))
              .filter((c) => !c.disabled && c.tabIndex >= 0 && c.getClientRects().length > 0 && !c.closest("[inert]"));
            all.at(-1).focus();
            return all.length;
          });
          assert.ok(ends > 10, name);
          const last = await focused(page);
          await page.keyboard.press("Tab");
          assert.equal(await focused(page), "nav:play", name);
          assert.equal(await ring(page), true);
          await page.keyboard.press("Shift+Tab");
          assert.equal(await focused(page), last, name);
          await page.keyboard.press("Tab");
          await page.keyboard.press("Tab");
          assert.equal(await focused(page), "nav:mods", name);
        }
      });
    });
  });
}

for (const size of WINDOW_SIZES) {
  describe(`Tab goes round past a busy last control at ${size.width}×${size.height}`, () => {
    // page, the last control (pressed with Enter), the command it runs
    const cases = [
      { page: "play", button: "play-btn", command: "play_minecraft" },
      { page: "cloud", button: "restore-btn", command: "restore_config" },
    ];
    for (const c of cases) {
      test(`${c.button} busy: one Tab reaches the first control, Shift+Tab the last one that can take the focus`, async () => {
        await withPage(browser, { viewport: size, hold: [c.command] }, async ({ page }) => {
          await page.click(`.nav-item[data-page="${c.page}"]`);
          await waitIdle(page);
          // the controls the keyboard can reach, in document order: the button is the last
          const reachable = () => page.evaluate(() =>
            Array.from(document.querySelectorAll("button, input, select, [tabindex]"))
              .filter((e) => !e.disabled && e.tabIndex >= 0 && e.getClientRects().length > 0 && !e.closest("[inert]"))
              .map((e) => e.id || "nav:" + e.dataset.page));
          assert.equal((await reachable()).at(-1), c.button);
          await page.focus("#" + c.button);
          await page.keyboard.press("Enter");
          await page.waitForFunction((id) => document.getElementById(id).disabled, c.button);
          const lastNow = (await reachable()).at(-1);
          assert.notEqual(lastNow, c.button);
          await page.keyboard.press("Tab");
          assert.equal(await focused(page), "nav:play");
          assert.equal(await ring(page), true);
          await page.keyboard.press("Shift+Tab");
          assert.equal(await focused(page), lastNow);
          await held(page, c.command);
          letGo(page, c.command);
          await waitIdle(page);
        });
      });
    }

    test("the focus dropped to the body from the busy last control: one Tab reaches the first control", async () => {
      await withPage(browser, { viewport: size, hold: ["play_minecraft"] }, async ({ page }) => {
        await page.focus("#play-btn");
        await page.keyboard.press("Enter");
        await page.waitForFunction(() => document.getElementById("play-btn").disabled);
        // wherever the engine leaves it, the focus is now on the body
        await page.evaluate(() => document.activeElement.blur());
        assert.equal(await focused(page), "body");
        await page.keyboard.press("Tab");
        assert.equal(await focused(page), "nav:play");
        await held(page, "play_minecraft");
        letGo(page, "play_minecraft");
        await waitIdle(page);
      });
    });
  });
}
