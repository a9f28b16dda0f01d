// The screenshots page: list with sizes and ru-RU dates, open, delete, open the folder.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { assertInert, HOSTILE, hostileName } from "./support/hostile.mjs";
import { calls, launchBrowser, text, waitFor, waitIdle, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const openShots = async (page) => {
  await page.click('.nav-item[data-page="screenshots"]');
  await waitIdle(page);
};

const shotRows = (page) =>
  page.locator("#screenshots-list .mod-row").evaluateAll((rows) => rows.map((r) => ({
    name: r.querySelector("b").textContent,
    line: r.querySelector(".muted").textContent,
    open: r.querySelector(".scr-open-btn").dataset.name,
    del: r.querySelector(".scr-del-btn").dataset.name,
  })));

// Writes a screenshot with the given size and modification time (seconds since 1970).
function shot(world, name, size, mtime) {
  const file = world.writeGameFile(`screenshots/${name}`, Buffer.alloc(size));
  fs.utimesSync(file, mtime, mtime);
  return file;
}

describe("screenshots page", () => {
  test("an empty folder shows the empty block", async () => {
    await withPage(browser, {}, async ({ page }) => {
      await openShots(page);
      assert.equal(await text(page, "#screenshots-list .es-icon"), "📷");
      assert.equal(await text(page, "#screenshots-list .es-title"), "Скриншотов пока нет");
      assert.equal(await text(page, "#screenshots-list .empty-state .muted"),
        "Скриншоты из папки .minecraft/screenshots (клавиша F2 в игре) появятся здесь автоматически.");
    });
  });

  test("newest first, sizes in KB, dates in the ru-RU form, no date for time 0", async () => {
    const prepare = (w) => {
      shot(w, "small.png", 100, 1767261600);            // 2026-01-01 10:00:00 UTC
      shot(w, "half.png", 1536, 1767265200);            // 1.5 KB rounds up
      shot(w, "big.png", 5 * 1024 * 1024, 1767268800);
      shot(w, "epoch.png", 2047, 0);
    };
    await withPage(browser, { prepare }, async ({ page }) => {
      await openShots(page);
      const expectedDate = (s) => new Date(s * 1000).toLocaleString("ru-RU", { timeZone: "Europe/Moscow" });
      assert.equal(expectedDate(1767261600), "01.01.2026, 13:00:00");
      assert.deepEqual(await shotRows(page), [
        { name: "big.png", line: `5120 KB • ${expectedDate(1767268800)}`, open: "big.png", del: "big.png" },
        { name: "half.png", line: `2 KB • ${expectedDate(1767265200)}`, open: "half.png", del: "half.png" },
        { name: "small.png", line: `1 KB • ${expectedDate(1767261600)}`, open: "small.png", del: "small.png" },
        { name: "epoch.png", line: "2 KB", open: "epoch.png", del: "epoch.png" },
      ]);
    });
  });

  test("Удалить deletes at once and reads the list again", async () => {
    const prepare = (w) => { shot(w, "a.png", 10, 1767261600); shot(w, "b.png", 10, 1767265200); };
    await withPage(browser, { prepare }, async ({ page, world }) => {
      await openShots(page);
      await page.click('#screenshots-list .scr-del-btn[data-name="a.png"]');
      await waitIdle(page);
      assert.equal(fs.existsSync(world.game("screenshots", "a.png")), false);
      assert.equal(fs.existsSync(world.game("screenshots", "b.png")), true);
      assert.deepEqual((await shotRows(page)).map((r) => r.name), ["b.png"]);
    });
  });

  test("a failed delete says so under its row and keeps the list", async () => {
    const prepare = (w) => shot(w, "a.png", 10, 1767261600);
    await withPage(browser, { prepare }, async ({ page, world }) => {
      await openShots(page);
      fs.rmSync(world.game("screenshots", "a.png"));
      await page.click('#screenshots-list .scr-del-btn[data-name="a.png"]');
      await waitIdle(page);
      assert.equal((await calls(page, "remove_screenshot")).length, 1);
      assert.equal((await calls(page, "get_screenshots")).length, 1);
      assert.deepEqual((await shotRows(page)).map((r) => r.name), ["a.png"]);
      assert.equal(await text(page, "#screenshots-list .row-msg"), "Не удалось удалить: Файл не найден");
    });
  });

  test("Открыть and Открыть папку hand the paths to the desktop opener", async () => {
    const prepare = (w) => shot(w, "a.png", 10, 1767261600);
    await withPage(browser, { prepare }, async ({ page, world }) => {
      await openShots(page);
      await page.click('#screenshots-list .scr-open-btn[data-name="a.png"]');
      await page.click("#screenshots-folder-btn");
      await waitIdle(page);
      await waitFor(() => world.opened().length >= 2);
      assert.deepEqual(world.opened().sort(), [world.game("screenshots"), world.game("screenshots", "a.png")].sort());
    });
  });

  test("Обновить reads the folder again", async () => {
    await withPage(browser, {}, async ({ page, world }) => {
      await openShots(page);
      shot(world, "new.png", 10, 1767261600);
      await page.click("#screenshots-refresh-btn");
      await waitIdle(page);
      assert.deepEqual((await shotRows(page)).map((r) => r.name), ["new.png"]);
    });
  });

  test("hostile file names are shown literally and delete exactly their own file", async () => {
    const names = HOSTILE.map((_, i) => hostileName(i) + ".png");
    const prepare = (w) => names.forEach((n, i) => shot(w, n, 10, 1767261600 + i));
    await withPage(browser, { prepare }, async ({ page, world }) => {
      await openShots(page);
      const rows = await shotRows(page);
      assert.deepEqual(rows.map((r) => r.name), [...names].reverse());
      assert.deepEqual(rows.map((r) => r.del), [...names].reverse());
      await assertInert(page);
      await page.locator("#screenshots-list .scr-del-btn").first().click();
      await waitIdle(page);
      assert.equal(fs.existsSync(world.game("screenshots", names[names.length - 1])), false);
      assert.equal((await shotRows(page)).length, names.length - 1);
      await assertInert(page);
    });
  });
});
