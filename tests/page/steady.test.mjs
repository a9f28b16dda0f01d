// Nothing jumps and everything fits, at the window's two sizes: replies that change a text leave
// every control where it was, what an action adds or reveals is brought into view, and the logs
// page, the search fields and the play page's banners fit the window.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { held, launchBrowser, letGo, text, waitIdle, waitStartup, WINDOW_SIZES, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Runs `measure(arg)` in the page until `ok` accepts what it gives, and gives that value; after
// `limit` ms it gives the last value seen, for the assertion to show.
async function settle(page, measure, ok, arg, limit = 10000) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await page.evaluate(measure, arg);
    if (ok(value) || Date.now() > end) return value;
    await new Promise((resolve) => setTimeout(resolve, 40));
  }
}

// The boxes of the elements that `selector` finds, by name: its id, or its row's title and its
// label.
const boxes = (page, selector) => page.evaluate((sel) => {
  const out = {};
  for (const e of document.querySelectorAll(sel)) {
    const row = e.closest(".mod-row");
    const name = row ? `${row.querySelector("b").textContent}: ${e.textContent}` : e.id;
    const r = e.getBoundingClientRect();
    out[name] = [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 10) / 10);
  }
  return out;
}, selector);

// Whether `id` is whole inside the content area's visible part and the window, with `margin`
// pixels around it (a focus ring), or where it is.
function inView([id, margin]) {
  const e = document.getElementById(id);
  const view = document.querySelector(".content").getBoundingClientRect();
  const r = e.getBoundingClientRect();
  const top = r.top - margin;
  const bottom = r.bottom + margin;
  return r.height > 0 && top >= view.top && bottom <= Math.min(view.bottom, innerHeight)
    ? "in view" : `${Math.round(top)}..${Math.round(bottom)} of ${Math.round(view.top)}..${Math.round(Math.min(view.bottom, innerHeight))}`;
}

const isInView = (v) => v === "in view";

// A message of the day long enough to take more than one line in a server's row at both sizes.
const LONG_MOTD = "Добро пожаловать на сервер QuillMarrow — выживание, мини-игры, ивенты каждые выходные и дружное сообщество!";
const status = (motd) => ({ status: { version: { name: "1.21.11" }, players: { online: 3, max: 20 }, description: motd } });

for (const size of WINDOW_SIZES) {
  describe(`nothing jumps at ${size.width}×${size.height}`, () => {
    test("«Обновить пинг»: no row's buttons move as the statuses come in one at a time", async () => {
      const fakes = { statusServers: [status(LONG_MOTD), status("§aКороткий"), status(LONG_MOTD + " " + LONG_MOTD)] };
      await withPage(browser, { viewport: size, fakes, hold: ["ping_mc_server"] }, async ({ page, world, fakes: f }) => {
        const addresses = [f.status[0], "127.0.0.1:1", f.status[1], f.status[2]];
        world.writeSettings({ savedServers: addresses });
        await page.reload();
        await waitStartup(page);
        await page.click('.nav-item[data-page="servers"]');
        const buttons = "#servers-list button";
        const before = await boxes(page, buttons);
        assert.equal(Object.keys(before).length, 8);
        await page.click("#ping-all-servers-btn");
        const statuses = [];
        for (let i = 0; i < addresses.length; i++) {
          await held(page, "ping_mc_server");
          letGo(page, "ping_mc_server");
          await page.waitForFunction((n) => {
            const s = document.querySelectorAll("#servers-list .srv-status")[n];
            return s.textContent !== "Проверка...";
          }, i);
          assert.deepEqual(await boxes(page, buttons), before, `after the reply for ${addresses[i]}`);
        }
        await waitIdle(page);
        // every status is there whole: on its line, or cut with the whole text as its tool tip
        for (const s of await page.locator("#servers-list .srv-status").evaluateAll((all) => all.map((e) => ({
          text: e.textContent,
          whole: e.scrollWidth <= e.clientWidth || e.title === e.textContent,
        })))) {
          statuses.push(s.text);
          assert.equal(s.whole, true, s.text);
        }
        assert.ok(statuses[0].endsWith(LONG_MOTD), statuses[0]);
        assert.match(statuses[1], /^Недоступен: /);
        assert.ok(statuses[2].endsWith("Короткий"), statuses[2]);
      });
    });

    test("«Скопировано!» moves neither the copy button nor «Обновить», and neither does the label coming back", async () => {
      await withPage(browser, { viewport: size }, async ({ page }) => {
        await page.click('.nav-item[data-page="logs"]');
        await waitIdle(page);
        const head = "#page-logs .page-head button";
        const before = await boxes(page, head);
        await page.click("#copy-support-btn");
        await page.waitForFunction(() => document.getElementById("copy-support-btn").textContent === "Скопировано!");
        assert.deepEqual(await boxes(page, head), before);
        await page.waitForFunction(() => document.getElementById("copy-support-btn").textContent === "Скопировать отчёт",
          null, { timeout: 10000 });
        assert.deepEqual(await boxes(page, head), before);
      });
    });

    // the finding in the files -> the fix
    const fixes = [
      { name: "«Увеличить ОЗУ»", settings: { ramMb: 4096 }, file: ["crash-reports/crash-2026-03-01_12.00.00-client.txt", "java.lang.OutOfMemoryError: Java heap space\n"] },
      { name: "«Сбросить на встроенную Java 21»", settings: { customJavaPath: "/opt/old/java" }, file: ["logs/latest.log", "java.lang.UnsupportedClassVersionError: bad\n"] },
    ];
    for (const fix of fixes) {
      test(`${fix.name}: the pressed button and the crash and log blocks stay where they were`, async () => {
        const prepare = (w) => {
          w.writeSettings(fix.settings);
          w.writeGameFile(...fix.file);
        };
        await withPage(browser, { viewport: size, prepare }, async ({ page }) => {
          await page.click('.nav-item[data-page="logs"]');
          await waitIdle(page);
          const watched = "#analysis-action-btn, #crash-pre, #latest-log-pre, #analysis-summary";
          const before = await boxes(page, watched);
          const hint = await text(page, "#analysis-hint");
          await page.click("#analysis-action-btn");
          await page.waitForFunction((h) => document.getElementById("analysis-hint").textContent !== h, hint);
          await waitIdle(page);
          assert.deepEqual(await boxes(page, watched), before);
        });
      });
    }

    test("a server added below the fold comes as near as the address field allows; the field and its message stay in view", async () => {
      const saved = Array.from({ length: 9 }, (_, i) => `s${i}.example.org`);
      await withPage(browser, { viewport: size, prepare: (w) => w.writeSettings({ savedServers: saved }), hold: ["ping_mc_server"] },
        async ({ page }) => {
          await page.click('.nav-item[data-page="servers"]');
          await page.fill("#server-add-input", "127.0.0.1:1");
          await page.press("#server-add-input", "Enter");
          await page.waitForFunction(() => document.querySelectorAll("#servers-list .mod-row").length === 10);
          const row = await page.evaluate(() => {
            const rows = document.querySelectorAll("#servers-list .mod-row");
            rows[rows.length - 1].id = "added-row";
            return rows[rows.length - 1].dataset.srv;
          });
          assert.equal(row, "127.0.0.1:1");
          // the page scrolls down until the field reaches the top of the view, not further: the row
          // stays below the fold, and the message says the server was added
          const fieldAtTop = (id) => {
            const view = document.querySelector(".content").getBoundingClientRect();
            return Math.round(document.getElementById(id).getBoundingClientRect().top - 4 - view.top);
          };
          assert.ok([0, 1].includes(await settle(page, fieldAtTop, (v) => v === 0 || v === 1, "server-add-input")));
          assert.notEqual(await page.evaluate(inView, ["added-row", 0]), "in view");
          assert.equal(await page.evaluate(inView, ["server-add-input", 4]), "in view");
          assert.equal(await page.evaluate(inView, ["server-add-msg", 0]), "in view");
          assert.equal(await text(page, "#server-add-msg"), "Сервер добавлен: 127.0.0.1:1");
          // the field keeps the focus, for the next address
          assert.equal(await page.evaluate(() => document.activeElement.id), "server-add-input");
        });
    });
  });

  describe(`everything fits at ${size.width}×${size.height}`, () => {
    test("the logs page fits the window, and the log block shows its whole focus ring", async () => {
      await withPage(browser, { viewport: size }, async ({ page }) => {
        await page.click('.nav-item[data-page="logs"]');
        await waitIdle(page);
        const fits = () => {
          const c = document.querySelector(".content");
          return c.scrollHeight <= c.clientHeight;
        };
        assert.equal(await settle(page, fits, (v) => v === true), true);
        assert.equal(await settle(page, inView, isInView, ["latest-log-pre", 4]), "in view");
        // from the keyboard
        await page.focus("#crash-pre");
        await page.keyboard.press("Tab");
        assert.equal(await page.evaluate(() => document.activeElement.id), "latest-log-pre");
        assert.equal(await settle(page, inView, isInView, ["latest-log-pre", 4]), "in view");
      });
    });

    test("with a crash report the logs page scrolls, and the log block taking the focus shows its whole ring", async () => {
      const prepare = (w) => w.writeGameFile("crash-reports/crash-2026-03-01_12.00.00-client.txt",
        Array.from({ length: 60 }, (_, i) => `java.lang.OutOfMemoryError: Java heap space ${i}`).join("\n"));
      await withPage(browser, { viewport: size, prepare }, async ({ page }) => {
        await page.click('.nav-item[data-page="logs"]');
        await waitIdle(page);
        await page.focus("#crash-pre");
        await page.keyboard.press("Tab");
        assert.equal(await page.evaluate(() => document.activeElement.id), "latest-log-pre");
        assert.equal(await settle(page, inView, isInView, ["latest-log-pre", 4]), "in view");
        // and the page's end leaves the same margin below the log card as the other pages do
        const end = await page.evaluate(() => {
          const c = document.querySelector(".content");
          c.scrollTop = c.scrollHeight;
          return Math.round(c.getBoundingClientRect().bottom - document.querySelector(".log-card").getBoundingClientRect().bottom);
        });
        assert.ok(end >= 20, `${end} px below the log card`);
      });
    });

    test("the play error of a run that failed on another page is in view when the play page opens again", async () => {
      await withPage(browser, { viewport: size, holdReplies: ["play_minecraft"] }, async ({ page }) => {
        await page.click("#play-btn");
        await held(page, "play_minecraft");
        await page.click('.nav-item[data-page="settings"]');
        letGo(page, "play_minecraft");
        await waitIdle(page);
        assert.equal(await text(page, "#launch-error"), "Сначала войдите в аккаунт QuillMarrow или выберите «Играть офлайн»");
        await page.click('.nav-item[data-page="play"]');
        assert.equal(await settle(page, inView, isInView, ["launch-error", 0]), "in view");
        // the page's heading is still in view
        assert.equal(await page.evaluate(() => document.querySelector("#page-play h1").getBoundingClientRect().top >= 0), true);
        // once seen, the outcome does not take the page from its top again
        await page.click('.nav-item[data-page="settings"]');
        await page.click('.nav-item[data-page="play"]');
        await waitIdle(page);
        assert.equal(await page.evaluate(() => document.querySelector(".content").scrollTop), 0);
      });
    });

    test("on the catalogue tab the installed list's «Обновить» is gone and the tabs stay where they were", async () => {
      await withPage(browser, { viewport: size }, async ({ page }) => {
        await page.click('.nav-item[data-page="mods"]');
        await waitIdle(page);
        const tabs = ".seg-btn";
        const before = await boxes(page, tabs);
        const refresh = () => {
          const b = document.getElementById("refresh-mods-btn");
          const s = getComputedStyle(b);
          return b.getClientRects().length > 0 && s.visibility === "visible";
        };
        assert.equal(await page.evaluate(refresh), true);
        await page.click('.seg-btn[data-modtab="modrinth"]');
        assert.equal(await page.evaluate(refresh), false);
        assert.deepEqual(await boxes(page, tabs), before);
        // the keyboard goes from the tabs straight to the search field
        await page.focus('.seg-btn[data-modtab="modrinth"]');
        await page.keyboard.press("Tab");
        assert.equal(await page.evaluate(() => document.activeElement.id), "modrinth-query");
        await page.click('.seg-btn[data-modtab="installed"]');
        assert.equal(await page.evaluate(refresh), true);
        assert.deepEqual(await boxes(page, tabs), before);
      });
    });

    test("every field's placeholder fits the field", async () => {
      await withPage(browser, { viewport: size }, async ({ page }) => {
        // the room each shown field's placeholder needs and has, by field
        const cut = () => {
          const out = [];
          for (const i of document.querySelectorAll("input[placeholder]")) {
            if (i.getClientRects().length === 0) continue;
            const s = getComputedStyle(i);
            const ctx = document.createElement("canvas").getContext("2d");
            ctx.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
            const need = ctx.measureText(i.placeholder).width;
            const room = i.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
            if (need > room) out.push(`${i.id}: ${Math.ceil(need)} > ${Math.floor(room)}`);
          }
          return out;
        };
        const seen = [];
        for (const [p, tab] of [["mods", "modrinth"], ["servers"], ["settings"]]) {
          await page.click(`.nav-item[data-page="${p}"]`);
          if (tab) await page.click(`.seg-btn[data-modtab="${tab}"]`);
          seen.push(...await page.evaluate(cut));
        }
        await page.click("#open-auth-btn");
        seen.push(...await page.evaluate(cut));
        assert.deepEqual(seen, []);
      });
    });
  });
}
