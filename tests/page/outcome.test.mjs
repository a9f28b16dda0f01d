// The outcome of a run (play, offline play, repair) at the window's two sizes: the banner and the
// progress are in view without scrolling, a failed run leaves no running progress beside its
// error, and every page opens at its top.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { gameScenario, hasHidden, launchBrowser, text, waitIdle, WINDOW_SIZES, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The shown parts of the run's outcome, each with whether the player sees it whole: inside the
// content area's visible part and the window, and not covered at its centre.
const outcome = (page) => page.evaluate(() => {
  const view = document.querySelector(".content").getBoundingClientRect();
  const seen = {};
  for (const id of ["launch-progress-wrap", "launch-ok", "launch-error"]) {
    const e = document.getElementById(id);
    if (e.classList.contains("hidden")) continue;
    const r = e.getBoundingClientRect();
    const inside = r.height > 0 && r.top >= view.top && r.bottom <= Math.min(view.bottom, innerHeight);
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    seen[id] = inside && !!hit && e.contains(hit) ? "in view" : `${Math.round(r.top)}..${Math.round(r.bottom)} of ${innerHeight}`;
  }
  return seen;
});

// The progress block's running state: its line and bar.
const progress = async (page) => [
  await page.locator("#launch-progress-fill").evaluate((e) => e.style.width),
  await text(page, "#launch-progress-text"),
];

const NO_SESSION = "Сначала войдите в аккаунт QuillMarrow или выберите «Играть офлайн»";
const NO_MOD = "Нет интернета, а локальный мод quillmarrow-*.jar ещё не скачан";

for (const size of WINDOW_SIZES) {
  describe(`a run's outcome at ${size.width}×${size.height}`, () => {
    // what ran before -> the run that fails, and its error text (null: the command's own)
    const failures = [
      { name: "a repair that cannot reach the Java service", first: null, button: "repair-btn", error: null },
      { name: "play without a session, after a repair that ended well", first: "good repair", button: "play-btn", error: NO_SESSION },
      { name: "offline play without a main mod, after a repair that failed", first: "failed repair", button: "play-offline-btn", error: NO_MOD },
    ];
    for (const f of failures) {
      test(`${f.name}: the error in view, no progress left running`, async () => {
        // the repair needs no session; the play after it has none
        const options = f.first === "good repair" ? { fakes: gameScenario } : {};
        await withPage(browser, { viewport: size, ...options }, async ({ page }) => {
          if (f.first) {
            await page.click("#repair-btn");
            await waitIdle(page);
          }
          if (f.first === "good repair") {
            // the summary and the last step, both in view
            await page.waitForFunction(() =>
              document.getElementById("launch-progress-text").textContent === "Все файлы игры проверены и восстановлены!");
            assert.ok((await text(page, "#launch-ok")).length > 0);
            assert.deepEqual(await outcome(page), { "launch-progress-wrap": "in view", "launch-ok": "in view" });
          }
          await page.click("#" + f.button);
          await waitIdle(page);
          const error = await text(page, "#launch-error");
          if (f.error) assert.equal(error, f.error);
          assert.ok(error.length > 0);
          assert.equal(await hasHidden(page, "#launch-ok"), true);
          // the block is hidden: neither "Подготовка..." at 0 % nor the step the run stopped at
          assert.equal(await hasHidden(page, "#launch-progress-wrap"), true, JSON.stringify(await progress(page)));
          assert.deepEqual(await outcome(page), { "launch-error": "in view" });
        });
      });
    }

    test("every page opens at its top, whatever the last page's scroll", async () => {
      await withPage(browser, { viewport: size }, async ({ page }) => {
        const scrollDown = () => page.evaluate(() => {
          const c = document.querySelector(".content");
          c.scrollTop = c.scrollHeight;
          return c.scrollTop;
        });
        const top = () => page.evaluate(() => {
          const c = document.querySelector(".content");
          const h1 = document.querySelector("section.page.active h1");
          return { scrollTop: c.scrollTop, headingInView: h1.getBoundingClientRect().top >= c.getBoundingClientRect().top };
        });
        // from a page scrolled to its end, to the next one (the tall pages at this size)
        const pairs = [["settings", "play"], ["play", "settings"], ["settings", "settings"], ["play", "logs"]];
        for (const [from, to] of pairs) {
          await page.click(`.nav-item[data-page="${from}"]`);
          await waitIdle(page);
          assert.ok(await scrollDown() > 0, `${from} scrolls at this size`);
          await page.click(`.nav-item[data-page="${to}"]`);
          await waitIdle(page);
          assert.deepEqual(await top(), { scrollTop: 0, headingInView: true }, `${from} -> ${to}`);
        }
      });
    });
  });
}
