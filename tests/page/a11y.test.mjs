// Seen and heard by everyone: every outcome line is a live region that screen readers announce
// (a status, or an alert for an error), the login dialog and its fields have names, and the
// placeholders, the danger buttons under the pointer and the edges of the controls are drawn with
// enough contrast. The accessibility tree is Chromium's own, read through its protocol.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { announced, axNode } from "./support/a11y.mjs";
import { closedBase, gameScenario, held, launchBrowser, letGo, text, waitIdle, WINDOW_SIZES, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const open = (page, p) => page.click(`.nav-item[data-page="${p}"]`);

describe("outcome lines of their own places are live regions too", () => {
  test("a refused browser login and a failed log load are alerts, a reset with nothing to reset a status", async () => {
    const prepare = (w) => w.writeGameFile("logs/latest.log/inside", "a folder where the log should be");
    await withPage(browser, { prepare, fakes: { website: { browserToken: "refused-token" } } }, async ({ page }) => {
      await open(page, "cloud");
      await page.click("#browser-auth-btn");
      await waitIdle(page);
      assert.ok((await text(page, "#browser-auth-err")).length > 0);
      assert.equal(await announced(page, "#browser-auth-err"), "alert");

      await open(page, "logs");
      await waitIdle(page);
      assert.ok((await text(page, "#logs-error")).length > 0);
      assert.equal(await announced(page, "#logs-error"), "alert");

      await open(page, "modconfig");
      await waitIdle(page);
      await page.click("#modcfg-reset-btn");
      await waitIdle(page);
      assert.equal(await page.getAttribute("#modcfg-msg", "class"), "note-banner");
      assert.equal(await announced(page, "#modcfg-msg"), "status");
    });
  });
});

describe("outcome lines are live regions", () => {
  test("errors are alerts: play, login, cloud, configuration and server", async () => {
    await withPage(browser, { fakes: true }, async ({ page, world }) => {
      // play without a session
      await page.click("#play-btn");
      await waitIdle(page);
      assert.equal(await announced(page, "#launch-error"), "alert");

      // the login dialog, refused
      await page.click("#open-auth-btn");
      await page.fill("#auth-user", "nobody");
      await page.fill("#auth-pass", "wrong-password");
      await page.click('#auth-form button[type="submit"]');
      await waitIdle(page);
      assert.ok((await text(page, "#auth-err")).length > 0);
      assert.equal(await announced(page, "#auth-err"), "alert");
      await page.click("#close-auth-btn");

      // the cloud without a session
      await open(page, "cloud");
      await page.click("#backup-btn");
      await waitIdle(page);
      assert.equal(await text(page, "#cloud-msg"), "Требуется авторизация");
      assert.equal(await announced(page, "#cloud-msg"), "alert");

      // the main mod's settings cannot be written: its folder is a file
      world.writeGameFile("config", "not a folder");
      await open(page, "modconfig");
      await waitIdle(page);
      await page.click("#modcfg-save-btn");
      await waitIdle(page);
      assert.equal(await page.getAttribute("#modcfg-msg", "class"), "error-banner");
      assert.equal(await announced(page, "#modcfg-msg"), "alert");

      // an empty server address
      await open(page, "servers");
      await page.click("#server-add-btn");
      assert.equal(await text(page, "#server-add-msg"), "Введите IP или домен сервера.");
      assert.equal(await announced(page, "#server-add-msg"), "alert");
    });
  });

  test("the catalogue: a failed search is an alert, the hits found a status", async () => {
    await withPage(browser, { bases: { "catalogue-base": await closedBase() } }, async ({ page }) => {
      await open(page, "mods");
      await page.click('.seg-btn[data-modtab="modrinth"]');
      await page.click("#modrinth-rec-btn");
      await waitIdle(page);
      assert.ok(await page.locator("#modrinth-status").evaluate((e) => e.classList.contains("is-error")));
      assert.equal(await announced(page, "#modrinth-status"), "alert");
    });
    await withPage(browser, { fakes: { catalogue: { hits: [] } } }, async ({ page }) => {
      await open(page, "mods");
      await page.click('.seg-btn[data-modtab="modrinth"]');
      await page.click("#modrinth-rec-btn");
      await waitIdle(page);
      assert.equal(await text(page, "#modrinth-status"), "Ничего не найдено под Fabric 1.21.11.");
      assert.equal(await announced(page, "#modrinth-status"), "status");
    });
  });

  test("outcomes that went well are statuses: progress, repair, cloud, configuration, settings, server", async () => {
    const prepare = (w) => {
      w.storeSession();
      w.writeGameFile("config/quillmarrow.json", "{}");
    };
    await withPage(browser, { fakes: gameScenario, prepare, holdReplies: ["verify_game_files"] }, async ({ page }) => {
      // a repair: its progress while it runs, then its summary
      await page.click("#repair-btn");
      await held(page, "verify_game_files");
      await page.waitForFunction(() =>
        document.getElementById("launch-progress-text").textContent === "Все файлы игры проверены и восстановлены!");
      // the line's words are its live region; its running count is only shown
      assert.equal(await announced(page, "#launch-progress-step"), "status");
      const bar = await axNode(page, "#launch-progress-wrap .progress-bar");
      assert.equal(bar.role, "progressbar");
      assert.equal(await page.getAttribute("#launch-progress-wrap .progress-bar", "aria-valuenow"), "100");
      letGo(page, "verify_game_files");
      await waitIdle(page);
      assert.ok((await text(page, "#launch-ok")).length > 0);
      assert.equal(await announced(page, "#launch-ok"), "status");

      await open(page, "cloud");
      await page.click("#backup-btn");
      await waitIdle(page);
      assert.equal(await text(page, "#cloud-msg"), "Конфиг мода сохранён в облако");
      assert.equal(await announced(page, "#cloud-msg"), "status");

      await open(page, "modconfig");
      await waitIdle(page);
      await page.click("#modcfg-save-btn");
      await waitIdle(page);
      assert.equal(await page.getAttribute("#modcfg-msg", "class"), "ok-banner");
      assert.equal(await announced(page, "#modcfg-msg"), "status");

      await open(page, "settings");
      await page.click("#save-settings-btn");
      await waitIdle(page);
      assert.equal(await announced(page, "#settings-msg"), "status");

      await open(page, "servers");
      await page.fill("#server-add-input", "127.0.0.1:1");
      await page.click("#server-add-btn");
      await waitIdle(page);
      assert.equal(await text(page, "#server-add-msg"), "Сервер добавлен: 127.0.0.1:1");
      assert.equal(await announced(page, "#server-add-msg"), "status");
    });
  });

  test("a catalogue install's outcome in its row: a status, or an alert when it fails", async () => {
    const hit = (id, title) => ({
      project_id: id, project_type: "mod", slug: id, author: "someone", title, description: "Does things",
      categories: ["fabric"], versions: ["1.21.11"], downloads: 1234, follows: 5,
    });
    const scenario = { catalogue: { hits: [hit("good", "Good"), hit("missing", "Missing")], projects: [{ id: "good" }] } };
    await withPage(browser, { fakes: scenario }, async ({ page }) => {
      await open(page, "mods");
      await page.click('.seg-btn[data-modtab="modrinth"]');
      await page.click("#modrinth-rec-btn");
      await waitIdle(page);
      for (const [pid, expected] of [["good", "status"], ["missing", "alert"]]) {
        await page.click(`.mr-install-btn[data-pid="${pid}"]`);
        await waitIdle(page);
        const row = `#modrinth-list .mod-row:has(.mr-install-btn[data-pid="${pid}"]) .row-msg`;
        assert.ok((await text(page, row)).length > 0, pid);
        assert.equal(await announced(page, row), expected, pid);
      }
    });
  });
});

describe("the login dialog", () => {
  test("has a name, and each field a label of its own", async () => {
    await withPage(browser, {}, async ({ page }) => {
      await page.click("#open-auth-btn");
      const dialog = await axNode(page, "#auth-modal");
      assert.equal(dialog.role, "dialog");
      assert.equal(dialog.name, "Вход в аккаунт QuillMarrow");
      const fields = [
        ["auth-user", "Логин QuillMarrow"],
        ["auth-pass", "Пароль"],
        ["auth-nick", "Ник в Minecraft (опционально)"],
      ];
      for (const [id, label] of fields) {
        const labels = await page.locator("#" + id).evaluate((e) => Array.from(e.labels).map((l) => l.textContent));
        assert.deepEqual(labels, [label], id);
        assert.equal((await axNode(page, "#" + id)).name, label, id);
      }
    });
  });
});

describe("every field of the page", () => {
  test("is named by a label, not by its placeholder alone", async () => {
    await withPage(browser, {}, async ({ page }) => {
      const fields = await page.evaluate(() =>
        Array.from(document.querySelectorAll("input, select, textarea")).map((e) => ({
          id: e.id,
          label: Array.from(e.labels).map((l) => l.textContent.trim()).join(" "),
          shown: e.getClientRects().length > 0,
        })));
      assert.ok(fields.length >= 15, `only ${fields.length} fields`);
      for (const { id, label, shown } of fields) {
        assert.ok(id, "a field without an id");
        assert.ok(label.length > 0, `#${id} has no label`);
        // a field of a page not shown is not in the tree: its label is what it will be named by
        if (shown) assert.ok((await axNode(page, "#" + id)).name.trim().length > 0, `#${id} has no name`);
      }
    });
  });
});

// Contrast of the page's colours as drawn (support/contrast.js, shared with the window tests).
const contrastScript = fs.readFileSync(new URL("./support/contrast.js", import.meta.url), "utf8");
const contrasts = async (page) => {
  await page.evaluate(contrastScript);
  return page.evaluate(() => window.qmContrasts());
};
const below = (list, least) => list.filter(([, r]) => r < least);

for (const size of WINDOW_SIZES) {
  test(`at ${size.width}×${size.height} placeholders, danger buttons under the pointer and the controls' edges have enough contrast`, async () => {
    const prepare = (w) => {
      w.writeSettings({ savedServers: ["mc.example.org"] });
      w.writeGameFile("screenshots/shot.png", "png");
      w.writeGameFile("mods/extra.jar", "jar");
    };
    await withPage(browser, { viewport: size, prepare }, async ({ page }) => {
      const seen = { placeholder: [], rim: [], danger: [] };
      const note = async () => {
        const c = await contrasts(page);
        for (const k of Object.keys(seen)) seen[k].push(...c[k]);
      };
      for (const [p, tab] of [["play"], ["mods"], ["mods", "modrinth"], ["servers"], ["modconfig"], ["settings"], ["logs"], ["screenshots"], ["cloud"]]) {
        await open(page, p);
        if (tab) await page.click(`.seg-btn[data-modtab="${tab}"]`);
        await waitIdle(page);
        await note();
      }
      // under the pointer
      for (const [p, selector] of [["modconfig", "#modcfg-reset-btn"], ["screenshots", "#screenshots-list .scr-del-btn"], ["servers", "#servers-list .srv-del-btn"]]) {
        await open(page, p);
        await waitIdle(page);
        await page.hover(selector);
        // drawn as under the pointer: its colours' transitions have ended
        await page.waitForFunction((sel) => {
          const e = document.querySelector(sel);
          return e.matches(":hover") && e.getAnimations().length === 0;
        }, selector);
        await note();
      }
      await page.mouse.move(0, 0);
      await page.click("#open-auth-btn");
      await note();

      const names = (k) => new Set(seen[k].map(([n]) => n));
      for (const n of ["modrinth-query", "server-add-input", "custom-jvm", "custom-java-input", "auth-user", "auth-pass"]) {
        assert.ok(names("placeholder").has(n), n);
      }
      for (const n of ["quick-server-select", "repair-btn", "jvm-preset", "mc-dir-input", "open-auth-btn", "modcfg-reset-btn", "auth-nick"]) {
        assert.ok(names("rim").has(n), n);
      }
      assert.ok(names("danger").has("shot.png: Удалить"));
      assert.deepEqual(below(seen.placeholder, 4.5), []);
      assert.deepEqual(below(seen.danger, 4.5), []);
      assert.deepEqual(below(seen.rim, 3), []);
    });
  });
}

describe("heard once", () => {
  // Records, from now on, the text of every live region of the progress block each time it
  // changes: what a screen reader announces.
  const watchAnnouncements = (page) => page.evaluate(() => {
    const wrap = document.getElementById("launch-progress-wrap");
    const bar = wrap.querySelector('[role="progressbar"]');
    window.__qmHeard = new Map();
    window.__qmBarValues = [];
    const regions = () => Array.from(wrap.querySelectorAll('[role="status"], [role="alert"], [aria-live]'))
      .filter((r) => r.getAttribute("aria-live") !== "off");
    const last = new Map(regions().map((r) => [r, r.textContent]));
    new MutationObserver(() => {
      for (const r of regions()) {
        if (last.get(r) === r.textContent) continue;
        last.set(r, r.textContent);
        const key = r.id || r.className;
        if (!window.__qmHeard.has(key)) window.__qmHeard.set(key, []);
        window.__qmHeard.get(key).push(r.textContent);
      }
    }).observe(wrap, { childList: true, characterData: true, subtree: true });
    new MutationObserver(() => {
      const v = bar.getAttribute("aria-valuenow");
      if (window.__qmBarValues.at(-1) !== v) window.__qmBarValues.push(v);
    }).observe(bar, { attributes: true, attributeFilter: ["aria-valuenow"] });
  });

  test("a run with 600 assets announces each step once, while the bar and the line follow every count", async () => {
    const fakes = (w) => ({ game: { ...gameScenario(w).game, assetCount: 600 } });
    await withPage(browser, { fakes, prepare: (w) => w.storeSession() }, async ({ page, harness }) => {
      await watchAnnouncements(page);
      await page.click("#play-btn");
      await waitIdle(page);
      await page.waitForFunction(() => document.getElementById("launch-progress-text").textContent === "Игра запускается!");
      assert.equal(await text(page, "#launch-error"), "");
      const steps = (await harness.events()).filter((e) => e.event === "launch-status").map((e) => e.payload.step);
      // the fault shows: many steps that differ only in their count
      const counted = steps.filter((s) => s.startsWith("Скачивание ассетов Minecraft ("));
      assert.ok(counted.length >= 30, `${counted.length} asset steps`);
      // steps that differ only in their numbers are one step for the ear
      const kinds = steps.map((s) => s.replace(/\d+/g, "#")).filter((k, i, all) => i === 0 || k !== all[i - 1]);
      const heard = await page.evaluate(() => Object.fromEntries(window.__qmHeard));
      const regions = Object.keys(heard);
      assert.equal(regions.length, 1, JSON.stringify(regions));
      const said = heard[regions[0]];
      assert.equal(said.length, kinds.length, JSON.stringify(said));
      // each announcement is the words of the step it stands for, without its count
      for (const [i, words] of said.entries()) {
        assert.doesNotMatch(words, /\d+\/\d+/, words);
        assert.ok(words.length > 0 && kinds[i].replace(/ ?\(#\/#\)/, "").startsWith(words.replace(/\d+/g, "#")), `${words} for ${kinds[i]}`);
      }
      // the bar gives the progress to assistive technology: its value followed the counts
      const values = await page.evaluate(() => window.__qmBarValues);
      assert.equal(values.at(-1), "100");
      assert.ok(values.length > said.length, JSON.stringify(values));
      // and the line shows the whole step, its count included
      assert.equal(await announced(page, "#launch-progress-step"), "status");
      assert.equal((await axNode(page, "#launch-progress-wrap .progress-bar")).name, "Игра запускается!");
    });
  });
});

describe("seen whole", () => {
  test("the reset button's edge in every state, the log blocks' edges and the account badge have enough contrast", async () => {
    const prepare = (w) => {
      w.storeSession();
      w.writeGameFile("logs/latest.log", "[12:00:00] [Render thread/INFO]: line\n");
    };
    await withPage(browser, { viewport: WINDOW_SIZES[1], prepare }, async ({ page }) => {
      const measure = async (kind, name) => (await contrasts(page))[kind].filter(([n]) => n === name);
      const seen = [];
      await open(page, "modconfig");
      await waitIdle(page);
      const settled = () => page.waitForFunction(() => document.getElementById("modcfg-reset-btn").getAnimations().length === 0);
      seen.push(["normal", ...await measure("rim", "modcfg-reset-btn")]);
      await page.hover("#modcfg-reset-btn");
      await settled();
      seen.push(["hover", ...await measure("rim", "modcfg-reset-btn")]);
      await page.mouse.move(0, 0);
      await page.focus("#modcfg-save-btn");
      await page.keyboard.press("Shift+Tab");
      await settled();
      assert.equal(await page.evaluate(() => document.activeElement.matches("#modcfg-reset-btn:focus-visible")), true);
      seen.push(["focus", ...await measure("rim", "modcfg-reset-btn")]);
      await page.hover("#modcfg-reset-btn");
      await settled();
      seen.push(["focus and hover", ...await measure("rim", "modcfg-reset-btn")]);
      assert.equal(seen.filter((s) => s.length === 2).length, 4, JSON.stringify(seen));
      assert.deepEqual(seen.filter(([, [, r]]) => r < 3), []);

      await page.mouse.move(0, 0);
      await open(page, "logs");
      await waitIdle(page);
      const blocks = [...await measure("rim", "crash-pre"), ...await measure("rim", "latest-log-pre")];
      assert.equal(blocks.length, 2, JSON.stringify(blocks));
      assert.deepEqual(below(blocks, 3), []);

      assert.equal(await text(page, "#acc-role"), "USER");
      const badges = (await contrasts(page)).badge;
      assert.ok(badges.some(([n]) => n === "acc-role"), JSON.stringify(badges));
      assert.deepEqual(below(badges, 4.5), []);
    });
  });
});
