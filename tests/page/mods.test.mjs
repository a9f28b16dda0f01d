// The installed mods list and its toggle buttons (the catalogue tab has its own file).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { assertInert, hostileName, HOSTILE } from "./support/hostile.mjs";
import { announced } from "./support/a11y.mjs";
import { calls, hasHidden, launchBrowser, text, waitIdle, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const openMods = async (page) => {
  await page.click('.nav-item[data-page="mods"]');
  await waitIdle(page);
};

const modRows = (page) =>
  page.locator("#mods-list .mod-row").evaluateAll((rows) => rows.map((r) => {
    const b = r.querySelector(".mod-toggle-btn");
    return {
      name: r.querySelector("b").textContent,
      line: r.querySelector(".muted").textContent,
      file: b.dataset.file,
      label: b.textContent,
      primary: b.classList.contains("btn-primary"),
      ghost: b.classList.contains("btn-ghost"),
      disabled: b.disabled,
    };
  }));

describe("mods page", () => {
  test("an empty mods folder shows the empty block", async () => {
    await withPage(browser, {}, async ({ page }) => {
      await openMods(page);
      assert.equal(await text(page, "#mods-list .es-icon"), "📦");
      assert.equal(await text(page, "#mods-list .es-title"), "Папка mods пока пуста");
      assert.equal(await text(page, "#mods-list .empty-state .muted"),
        "При первом запуске лаунчер скачает QuillMarrow автоматически, или вы можете добавить моды из вкладки «Modrinth 1.21.11».");
    });
  });

  test("lists the mods in reply order; the main mod is marked and cannot be toggled", async () => {
    const prepare = (w) => {
      w.writeGameFile("mods/QuillMarrow-1.1.4.jar", Buffer.alloc(3 * 1024 + 100));
      w.writeGameFile("mods/sodium-0.6.jar", Buffer.alloc(2048));
      w.writeGameFile("mods/lithium.jar.disabled", Buffer.alloc(10));
    };
    await withPage(browser, { prepare }, async ({ page, harness }) => {
      await openMods(page);
      const reply = (await harness.invoke("get_mods")).value;
      const rows = await modRows(page);
      assert.deepEqual(rows.map((r) => r.name), reply.map((m) => m.fileName));
      const byName = Object.fromEntries(rows.map((r) => [r.name, r]));
      assert.deepEqual(byName["QuillMarrow-1.1.4.jar"], {
        name: "QuillMarrow-1.1.4.jar", line: "3 KB • Основной мод QuillMarrow", file: "QuillMarrow-1.1.4.jar",
        label: "Включён", primary: true, ghost: false, disabled: true,
      });
      assert.deepEqual(byName["sodium-0.6.jar"], {
        name: "sodium-0.6.jar", line: "2 KB", file: "sodium-0.6.jar",
        label: "Включён", primary: true, ghost: false, disabled: false,
      });
      assert.deepEqual(byName["lithium.jar.disabled"], {
        name: "lithium.jar.disabled", line: "0 KB", file: "lithium.jar.disabled",
        label: "Отключён", primary: false, ghost: true, disabled: false,
      });
    });
  });

  test("a toggle renames the file and reads the list again", async () => {
    await withPage(browser, { prepare: (w) => w.writeGameFile("mods/sodium.jar", "x") }, async ({ page, world }) => {
      await openMods(page);
      await page.click('#mods-list .mod-toggle-btn[data-file="sodium.jar"]');
      await waitIdle(page);
      assert.equal(fs.existsSync(world.game("mods", "sodium.jar.disabled")), true);
      assert.deepEqual((await modRows(page)).map((r) => [r.name, r.label]), [["sodium.jar.disabled", "Отключён"]]);
      await page.click('#mods-list .mod-toggle-btn[data-file="sodium.jar.disabled"]');
      await waitIdle(page);
      assert.equal(fs.existsSync(world.game("mods", "sodium.jar")), true);
      assert.deepEqual((await modRows(page)).map((r) => [r.name, r.label]), [["sodium.jar", "Включён"]]);
    });
  });

  test("a failed toggle says so under its row and does not read the list again", async () => {
    await withPage(browser, { prepare: (w) => w.writeGameFile("mods/sodium.jar", "x") }, async ({ page, world }) => {
      await openMods(page);
      fs.rmSync(world.game("mods", "sodium.jar"));
      await page.click('#mods-list .mod-toggle-btn[data-file="sodium.jar"]');
      await waitIdle(page);
      assert.equal((await calls(page, "set_mod_enabled")).length, 1);
      assert.equal((await calls(page, "get_mods")).length, 1);
      assert.deepEqual((await modRows(page)).map((r) => r.name), ["sodium.jar"]);
      assert.equal(await page.locator("#mods-list .error-banner").count(), 0);
      assert.equal(await text(page, "#mods-list .row-msg"), "Не удалось переключить мод: Файл мода не найден");
    });
  });

  test("a failed listing is announced at once", async () => {
    await withPage(browser, { prepare: (w) => w.writeGameFile("mods", "a file, not a folder") }, async ({ page }) => {
      await openMods(page);
      assert.equal(await announced(page, "#mods-list .error-banner"), "alert");
    });
  });

  test("a failed listing shows its error text", async () => {
    await withPage(browser, { prepare: (w) => w.writeGameFile("mods", "a file, not a folder") }, async ({ page, harness }) => {
      const expected = (await harness.invoke("get_mods")).error;
      assert.ok(expected);
      await openMods(page);
      assert.equal(await text(page, "#mods-list .error-banner"), expected);
    });
  });

  test("Обновить reads the folder again; the tabs load nothing", async () => {
    await withPage(browser, {}, async ({ page, world }) => {
      await openMods(page);
      world.writeGameFile("mods/new.jar", "x");
      await page.click('.seg-btn[data-modtab="modrinth"]');
      assert.equal(await hasHidden(page, "#mods-pane-installed"), true);
      assert.equal(await hasHidden(page, "#mods-pane-modrinth"), false);
      assert.equal(await page.locator(".seg-btn.active").getAttribute("data-modtab"), "modrinth");
      await page.click('.seg-btn[data-modtab="installed"]');
      assert.equal(await hasHidden(page, "#mods-pane-installed"), false);
      assert.equal(await hasHidden(page, "#mods-pane-modrinth"), true);
      await waitIdle(page);
      assert.equal((await calls(page, "get_mods")).length, 1);
      assert.equal((await calls(page, "search_modrinth_mods")).length, 0);
      await page.click("#refresh-mods-btn");
      await waitIdle(page);
      assert.deepEqual((await modRows(page)).map((r) => r.name), ["new.jar"]);
    });
  });

  test("hostile file names are shown literally and toggle exactly their own file", async () => {
    const names = HOSTILE.map((_, i) => hostileName(i) + ".jar");
    const prepare = (w) => { for (const n of names) w.writeGameFile("mods/" + n, "x"); };
    await withPage(browser, { prepare }, async ({ page, world }) => {
      await openMods(page);
      const rows = await modRows(page);
      assert.deepEqual(rows.map((r) => r.name).sort(), [...names].sort());
      assert.deepEqual(rows.map((r) => r.file).sort(), [...names].sort());
      await assertInert(page);
      for (const n of names) {
        await page.locator("#mods-list .mod-toggle-btn").filter({ hasText: "Включён" }).first().click();
        await waitIdle(page);
      }
      for (const n of names) assert.equal(fs.existsSync(world.game("mods", n + ".disabled")), true, n);
      await assertInert(page);
    });
  });
});
