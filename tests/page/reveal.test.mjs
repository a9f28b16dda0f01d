// Outcomes where the player is, and nothing scrolled under a player who is doing something else, at
// the window's two sizes: a catalogue install says how it ended on its hit's row when the list
// shows that hit, else in the status line, once; a result is brought into view only while the
// focus is in its list, never so that the focused control leaves the view; and adding servers one
// after another keeps the address field in view.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { announced } from "./support/a11y.mjs";
import { held, launchBrowser, letGo, startQueryCatalogue, text, waitIdle, WINDOW_SIZES, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// waits until the page has drawn twice: what it does once its layout has settled has been done
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const scrollTop = (page) => page.evaluate(() => document.querySelector(".content").scrollTop);

// Where the element that `selector` finds stands: "in view" when it is whole inside the content
// area's visible part and the window, with `margin` pixels around it, else its edges.
const where = (page, selector, margin = 0) => page.locator(selector).evaluate((e, m) => {
  const view = document.querySelector(".content").getBoundingClientRect();
  const r = e.getBoundingClientRect();
  const bottom = Math.min(view.bottom, innerHeight);
  return r.height > 0 && r.top - m >= view.top && r.bottom + m <= bottom
    ? "in view" : `${Math.round(r.top)}..${Math.round(r.bottom)} of ${Math.round(view.top)}..${Math.round(bottom)}`;
}, margin);

const RED = "rgb(255, 92, 122)";
const MUTED = "rgb(154, 164, 184)";
const colour = (page, selector) => page.locator(selector).evaluate((e) => getComputedStyle(e).color);

const hit = (id, slug, title) => ({
  project_id: id, project_type: "mod", slug, author: "someone", title, description: `Does things to ${title}`,
  categories: ["fabric"], versions: ["1.21.11"], downloads: 1234, follows: 5,
});
// twelve hits, the last one the mod installed in the cases
const twelve = (last) => [...Array.from({ length: 11 }, (_, i) => hit(`filler${i}`, `filler-${i}`, `Filler ${i}`)), last];

const openCatalogue = async (page) => {
  await page.click('.nav-item[data-page="mods"]');
  await page.click('.seg-btn[data-modtab="modrinth"]');
  await waitIdle(page);
};
// searches for `query` and waits for its hits (an install may be under way meanwhile)
const search = async (page, query) => {
  await page.fill("#modrinth-query", query);
  await page.press("#modrinth-query", "Enter");
  await page.waitForFunction(() => /^Найдено/.test(document.getElementById("modrinth-status").textContent));
};
const rowMessages = (page) => page.locator("#modrinth-list .mod-row").evaluateAll((rs) =>
  rs.map((r) => r.querySelector(".row-msg")?.textContent ?? null).filter((m) => m !== null));

// how the install ends: the hit, what the catalogue serves for it, the result line
const ENDS = [
  { name: "goes through", hit: hit("AANobbMI", "sodium", "Sodium"), projects: [{ id: "AANobbMI" }], result: "Установлено: AANobbMI.jar" },
  { name: "fails", hit: hit("missing1", "ghost", "Ghost"), projects: [], result: null },
];

for (const size of WINDOW_SIZES) {
  describe(`every install says how it ended at ${size.width}×${size.height}`, () => {
    for (const e of ENDS) {
      test(`an install that ${e.name} after a newer search without its hit: the result in the status line, in view, announced once`, async () => {
        const catalogue = await startQueryCatalogue({ older: [e.hit], newer: [hit("gvQqBUqZ", "lithium", "Lithium"), hit("YL57xq9U", "iris", "Iris")] });
        try {
          const options = { viewport: size, fakes: { catalogue: { projects: e.projects } }, bases: { "catalogue-base": catalogue.base }, hold: ["install_modrinth_mod"] };
          await withPage(browser, options, async ({ page, fakes, harness }) => {
            catalogue.forward = fakes.catalogue;
            await openCatalogue(page);
            await search(page, "older");
            await page.focus(`#modrinth-list .mr-install-btn[data-pid="${e.hit.project_id}"]`);
            await page.keyboard.press("Enter");
            await held(page, "install_modrinth_mod");
            await search(page, "newer");
            assert.equal(await text(page, "#modrinth-status"), "Найдено 2 модов для Fabric 1.21.11:");
            const expected = e.result ?? (await harness.invoke("install_modrinth_mod", { projectId: e.hit.project_id })).error;
            assert.ok(expected);
            letGo(page, "install_modrinth_mod");
            await waitIdle(page);
            await frames(page);
            assert.equal(await text(page, "#modrinth-status"), expected);
            assert.equal(await announced(page, "#modrinth-status"), e.result ? "status" : "alert");
            assert.equal(await colour(page, "#modrinth-status"), e.result ? MUTED : RED);
            assert.equal(await where(page, "#modrinth-status"), "in view");
            assert.deepEqual(await rowMessages(page), []);
            assert.equal(await page.evaluate(() => document.activeElement.id), "modrinth-query");
          });
        } finally {
          await catalogue.stop();
        }
      });

      test(`an install that ${e.name} with its hit listed: the result on the row only, the status line left as it was`, async () => {
        const scenario = { catalogue: { hits: [hit("gvQqBUqZ", "lithium", "Lithium"), e.hit], projects: e.projects } };
        await withPage(browser, { viewport: size, fakes: scenario }, async ({ page, harness }) => {
          await openCatalogue(page);
          await page.click("#modrinth-rec-btn");
          await waitIdle(page);
          const expected = e.result ?? (await harness.invoke("install_modrinth_mod", { projectId: e.hit.project_id })).error;
          await page.focus(`#modrinth-list .mr-install-btn[data-pid="${e.hit.project_id}"]`);
          await page.keyboard.press("Enter");
          await waitIdle(page);
          await frames(page);
          assert.deepEqual(await rowMessages(page), [expected]);
          const line = `#modrinth-list .mod-row:has([data-pid="${e.hit.project_id}"]) .row-msg`;
          assert.equal(await announced(page, line), e.result ? "status" : "alert");
          assert.equal(await where(page, line), "in view");
          assert.equal(await text(page, "#modrinth-status"), "Найдено 2 модов для Fabric 1.21.11:");
          assert.equal(await colour(page, "#modrinth-status"), MUTED);
        });
      });
    }
  });

  describe(`nothing scrolls under the player at ${size.width}×${size.height}`, () => {
    test("an install of the last of 12 hits answers while the player types a new query that lists it again: no jump", async () => {
      const sodium = hit("AANobbMI", "sodium", "Sodium");
      const catalogue = await startQueryCatalogue({ older: twelve(sodium), newer: twelve(sodium) });
      try {
        const options = { viewport: size, fakes: { catalogue: { projects: [{ id: "AANobbMI" }] } }, bases: { "catalogue-base": catalogue.base }, hold: ["install_modrinth_mod"] };
        await withPage(browser, options, async ({ page, fakes }) => {
          catalogue.forward = fakes.catalogue;
          await openCatalogue(page);
          await search(page, "older");
          const install = '#modrinth-list .mr-install-btn[data-pid="AANobbMI"]';
          await page.focus(install);
          await page.keyboard.press("Enter");
          await held(page, "install_modrinth_mod");
          assert.ok(await scrollTop(page) > 0, "the last hit is below the fold");
          // back up to the field, and a new search
          await page.click("#modrinth-query");
          await page.fill("#modrinth-query", "newe");
          await page.keyboard.type("r");
          await page.keyboard.press("Enter");
          await page.waitForFunction(() => /^Найдено/.test(document.getElementById("modrinth-status").textContent));
          await frames(page);
          const before = await scrollTop(page);
          assert.equal(await where(page, "#modrinth-query"), "in view");
          letGo(page, "install_modrinth_mod");
          await waitIdle(page);
          await frames(page);
          assert.equal(await text(page, install), "Установлен");
          assert.equal(await scrollTop(page), before);
          assert.equal(await page.evaluate(() => document.activeElement.id), "modrinth-query");
          // the next key leaves everything where it is, the field whole in view
          await page.keyboard.type("s");
          await frames(page);
          assert.equal(await scrollTop(page), before);
          assert.equal(await where(page, "#modrinth-query", 4), "in view");
        });
      } finally {
        await catalogue.stop();
      }
    });

    for (const e of ENDS) {
      test(`an install of the last of 12 hits that ${e.name}, the focus left in the list: its row's message and the focus in view`, async () => {
        const scenario = { catalogue: { hits: twelve(e.hit), projects: e.projects } };
        await withPage(browser, { viewport: size, fakes: scenario }, async ({ page }) => {
          await openCatalogue(page);
          await page.click("#modrinth-rec-btn");
          await waitIdle(page);
          await page.focus(`#modrinth-list .mr-install-btn[data-pid="${e.hit.project_id}"]`);
          await page.keyboard.press("Enter");
          await waitIdle(page);
          await frames(page);
          const line = `#modrinth-list .mod-row:has([data-pid="${e.hit.project_id}"]) .row-msg`;
          assert.equal(await page.locator(line).count(), 1);
          assert.equal(await where(page, line), "in view");
          // the focus: back on the button after a failure, resting on the row after a success
          assert.equal(await page.evaluate(() => document.activeElement.closest(".mod-row")?.querySelector("b").textContent), e.hit.title);
          assert.equal(await page.evaluate(() => {
            const view = document.querySelector(".content").getBoundingClientRect();
            const r = document.activeElement.getBoundingClientRect();
            return r.top >= view.top && r.bottom <= Math.min(view.bottom, innerHeight);
          }), true);
        });
      });
    }

    test("servers added one after another with Enter: the field and its message stay in view, each new row too where it fits", async () => {
      await withPage(browser, { viewport: size }, async ({ page, world }) => {
        await page.click('.nav-item[data-page="servers"]');
        await page.focus("#server-add-input");
        const seen = [];
        for (let i = 1; i <= 8; i++) {
          const address = `127.0.0.${i}:1`;
          await page.keyboard.type(address);
          await page.keyboard.press("Enter");
          await waitIdle(page);
          await frames(page);
          const row = `#servers-list .mod-row[data-srv="${address}"]`;
          const field = await where(page, "#server-add-input", 4);
          const msg = await where(page, "#server-add-msg");
          const rowSeen = await where(page, row);
          // where the row is not in view, it could not be without the field leaving the view
          const full = await page.evaluate((sel) => {
            const view = document.querySelector(".content").getBoundingClientRect();
            const field = document.getElementById("server-add-input").getBoundingClientRect();
            const r = document.querySelector(sel).getBoundingClientRect();
            return r.bottom + 12 - (field.top - 4) > Math.min(view.bottom, innerHeight) - view.top;
          }, row);
          seen.push({ field, msg, row: rowSeen === "in view" || full ? "as far as fits" : rowSeen });
          assert.equal(await text(page, "#server-add-msg"), `Сервер добавлен: ${address}`);
          assert.equal(await page.evaluate(() => document.activeElement.id), "server-add-input");
          // the next key scrolls nothing
          const before = await scrollTop(page);
          await page.keyboard.type("x");
          await frames(page);
          assert.equal(await scrollTop(page), before);
          await page.keyboard.press("Backspace");
        }
        assert.deepEqual(seen, Array(8).fill({ field: "in view", msg: "in view", row: "as far as fits" }));
        assert.equal(world.readSettings().savedServers.length, 8);
        // the first rows fitted beside the field
        assert.equal(await where(page, '#servers-list .mod-row[data-srv="127.0.0.1:1"]'), "in view");
      });
    });
  });
}
