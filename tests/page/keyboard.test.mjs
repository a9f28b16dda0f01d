// The keyboard reaches what the player needs, and is not lost when the page rebuilds what it was
// on: the crash and log text blocks scroll from the keyboard, a rebuilt list keeps the focus on
// its row, and after "Выйти" the focus is on the login button that came back.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { launchBrowser, text, waitIdle, WINDOW_SIZES, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The focused element: its id, or its list row's title and its label.
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return "body";
  const row = a.closest(".mod-row");
  if (row) return `${row.querySelector("b").textContent}: ${a.textContent}`;
  return a.id || a.tagName.toLowerCase();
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
            await page.focus("#" + id);
            assert.equal(await page.evaluate(() => document.activeElement.matches(":focus-visible")), true);
            await page.keyboard.press("PageDown");
            await page.keyboard.press("ArrowDown");
            assert.equal(await page.locator("#" + id).evaluate((e) => e.scrollTop > 0), scrolls, id);
          }
        }
      });
    });

    test("a mod toggled from the keyboard keeps the focus on its row's toggle", async () => {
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
        assert.equal(await focused(page), "beta.jar.disabled: Отключён");
        await page.keyboard.press("Enter");
        await waitIdle(page);
        assert.equal(await focused(page), "beta.jar: Включён");
        await page.keyboard.press("Tab");
        assert.equal(await focused(page), "gamma.jar: Включён");
      });
    });

    test("a screenshot deleted from the keyboard hands the focus to the row that takes its place", async () => {
      // newest first: a, b, c
      const prepare = (w) => {
        for (const [i, name] of ["c.png", "b.png", "a.png"].entries()) {
          const t = 1767261600 + i * 60;
          fs.utimesSync(w.writeGameFile(`screenshots/${name}`, "png"), t, t);
        }
      };
      await withPage(browser, { viewport: size, prepare }, async ({ page }) => {
        await page.click('.nav-item[data-page="screenshots"]');
        await waitIdle(page);
        assert.deepEqual(await page.locator("#screenshots-list .mod-row b").allTextContents(), ["a.png", "b.png", "c.png"]);
        await page.focus('#screenshots-list .scr-del-btn[data-name="b.png"]');
        await page.keyboard.press("Enter");
        await waitIdle(page);
        assert.equal(await focused(page), "c.png: Удалить");
        await page.keyboard.press("Enter");
        await waitIdle(page);
        // the last row went: the row now in its place is the one above
        assert.equal(await focused(page), "a.png: Удалить");
        await page.keyboard.press("Enter");
        await waitIdle(page);
        // no row is left: the list's own button takes the focus
        assert.equal(await text(page, "#screenshots-list .es-title"), "Скриншотов пока нет");
        assert.equal(await focused(page), "screenshots-refresh-btn");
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
