// The login dialog with the keyboard, at both window sizes: it takes the focus, keeps it, closes
// with Escape and hands the focus back; nothing behind it can be reached; one login at a time.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { calls, hasHidden, held, launchBrowser, letGo, text, waitIdle, WINDOW_SIZES, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The focused element, named by its id or, for the controls without one, by what it is.
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return "body";
  if (a.id) return a.id;
  if (a.classList.contains("m-tab")) return "tab:" + a.dataset.mode;
  if (a.type === "submit") return "submit";
  return a.tagName.toLowerCase();
});

// The dialog's controls in the order Tab visits them, from the first field on.
const TAB_ORDER = ["auth-user", "auth-pass", "auth-nick", "close-auth-btn", "submit", "tab:login", "tab:register"];

const openByKeyboard = async (page) => {
  await page.focus("#open-auth-btn");
  await page.keyboard.press("Enter");
  assert.equal(await hasHidden(page, "#auth-modal"), false);
};

for (const size of WINDOW_SIZES) {
  describe(`login dialog at ${size.width}×${size.height}`, () => {
    test("takes the focus, keeps Tab and Shift+Tab inside, closes with Escape and gives the focus back", async () => {
      await withPage(browser, { viewport: size }, async ({ page }) => {
        await openByKeyboard(page);
        assert.equal(await focused(page), "auth-user");

        const forward = [];
        for (let i = 0; i < TAB_ORDER.length * 2; i++) {
          await page.keyboard.press("Tab");
          forward.push(await focused(page));
        }
        const round = [...TAB_ORDER.slice(1), TAB_ORDER[0]];
        assert.deepEqual(forward, [...round, ...round]);

        const backward = [];
        for (let i = 0; i < TAB_ORDER.length * 2; i++) {
          await page.keyboard.press("Shift+Tab");
          backward.push(await focused(page));
        }
        const back = [...TAB_ORDER].reverse();
        assert.deepEqual(backward, [...back, ...back]);

        await page.keyboard.press("Escape");
        assert.equal(await hasHidden(page, "#auth-modal"), true);
        assert.equal(await focused(page), "open-auth-btn");
        // the page is usable again
        assert.equal(await page.evaluate(() => document.querySelector(".app").inert), false);
        await page.keyboard.press("Shift+Tab");
        assert.equal(await focused(page), "browser-auth-btn");
      });
    });

    test("Escape closes it from anywhere inside, also after a click beside the card", async () => {
      await withPage(browser, { viewport: size }, async ({ page }) => {
        await openByKeyboard(page);
        await page.fill("#auth-user", "player");
        await page.mouse.click(5, 5);
        assert.equal(await hasHidden(page, "#auth-modal"), false);
        await page.keyboard.press("Escape");
        assert.equal(await hasHidden(page, "#auth-modal"), true);
        assert.equal(await focused(page), "open-auth-btn");
        // the fields keep what was typed
        assert.equal(await page.inputValue("#auth-user"), "player");
      });
    });

    test("nothing behind the open dialog can be focused, clicked or run with the keyboard", async () => {
      await withPage(browser, { viewport: size }, async ({ page }) => {
        await openByKeyboard(page);
        await page.evaluate(() => { window.__qmCalls.length = 0; });
        const behind = await page.evaluate(() => {
          const controls = Array.from(document.querySelectorAll(".app button, .app input, .app select"))
            .filter((c) => c.offsetParent !== null);
          const taken = [];
          for (const c of controls) {
            c.focus();
            if (document.activeElement === c) taken.push(c.id || c.textContent);
          }
          return { count: controls.length, taken };
        });
        assert.ok(behind.count > 10, JSON.stringify(behind));
        assert.deepEqual(behind.taken, []);
        // a click at the repair button lands on the overlay
        const box = await page.locator("#repair-btn").boundingBox();
        await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
        // the keyboard stays in the dialog: Enter cannot run a control of the page behind
        for (let i = 0; i < TAB_ORDER.length; i++) {
          await page.keyboard.press("Tab");
          assert.equal(await page.evaluate(() => document.getElementById("auth-modal").contains(document.activeElement)), true);
        }
        await page.keyboard.press("Enter");
        await waitIdle(page);
        assert.deepEqual(await page.evaluate(() => window.__qmCalls.map((c) => c.cmd)), []);
        assert.equal(await page.locator("section.page.active").getAttribute("id"), "page-play");
        assert.equal(await hasHidden(page, "#auth-modal"), false);
      });
    });

    test("Продолжить is disabled while the login is on its way: two Enters send one login", async () => {
      await withPage(browser, { viewport: size, fakes: true, hold: ["auth_submit"] }, async ({ page }) => {
        const submit = '#auth-form button[type="submit"]';
        await openByKeyboard(page);
        await page.keyboard.type("player");
        await page.keyboard.press("Tab");
        await page.keyboard.type("secret");
        await page.keyboard.press("Enter");
        await held(page, "auth_submit");
        assert.equal(await page.isDisabled(submit), true);
        await page.keyboard.press("Enter");
        await page.locator(submit).dispatchEvent("click");
        letGo(page, "auth_submit");
        await waitIdle(page);
        assert.equal((await calls(page, "auth_submit")).length, 1);
        assert.equal(await page.isDisabled(submit), false);
        // logged in: the dialog is closed, and the opener is hidden, so the focus goes to the
        // account box's remaining button
        assert.equal(await hasHidden(page, "#auth-modal"), true);
        assert.equal(await text(page, "#acc-name"), "player");
        assert.equal(await focused(page), "logout-btn");
      });
    });

    test("a refused login gives Продолжить back and keeps the dialog and its focus", async () => {
      await withPage(browser, { viewport: size, hold: ["auth_submit"] }, async ({ page }) => {
        const submit = '#auth-form button[type="submit"]';
        await openByKeyboard(page);
        await page.fill("#auth-user", "player");
        await page.fill("#auth-pass", "secret");
        await page.focus("#auth-pass");
        await page.keyboard.press("Enter");
        await held(page, "auth_submit");
        assert.equal(await page.isDisabled(submit), true);
        letGo(page, "auth_submit");
        await waitIdle(page);
        assert.equal(await page.isDisabled(submit), false);
        assert.equal(await hasHidden(page, "#auth-err"), false);
        assert.equal(await hasHidden(page, "#auth-modal"), false);
        assert.equal(await page.evaluate(() => document.getElementById("auth-modal").contains(document.activeElement)), true);
        // a second try goes out
        await page.keyboard.press("Enter");
        await held(page, "auth_submit");
        letGo(page, "auth_submit");
        await waitIdle(page);
        assert.equal((await calls(page, "auth_submit")).length, 2);
      });
    });
  });
}

// A try cancelled with Escape: its reply belongs to no dialog. A refusal is not shown in the dialog
// opened again, whose Продолжить works at once; a login that went through shows the player, closes
// a dialog opened again, and leaves the focus on Выйти.
for (const size of WINDOW_SIZES) {
  describe(`a cancelled login at ${size.width}×${size.height}`, () => {
    const submit = '#auth-form button[type="submit"]';
    const startAndCancel = async (page, password) => {
      await openByKeyboard(page);
      await page.fill("#auth-user", "player");
      await page.fill("#auth-pass", password);
      await page.press("#auth-pass", "Enter");
      await held(page, "auth_submit");
      await page.keyboard.press("Escape");
      assert.equal(await hasHidden(page, "#auth-modal"), true);
      assert.equal(await focused(page), "open-auth-btn");
    };

    test("a refusal of the cancelled try does not land in the dialog opened again", async () => {
      await withPage(browser, { viewport: size, fakes: true, hold: ["auth_submit"] }, async ({ page }) => {
        await startAndCancel(page, "wrong-password");
        await page.keyboard.press("Enter");
        assert.equal(await hasHidden(page, "#auth-modal"), false);
        assert.equal(await page.isDisabled(submit), false);
        letGo(page, "auth_submit");
        await waitIdle(page);
        assert.equal(await hasHidden(page, "#auth-err"), true);
        assert.equal(await page.isDisabled(submit), false);
        assert.equal(await page.evaluate(() => document.getElementById("auth-modal").contains(document.activeElement)), true);
        // the new try's own refusal is shown
        await page.fill("#auth-pass", "still-wrong");
        await page.press("#auth-pass", "Enter");
        await held(page, "auth_submit");
        assert.equal(await page.isDisabled(submit), true);
        letGo(page, "auth_submit");
        await waitIdle(page);
        assert.equal(await hasHidden(page, "#auth-err"), false);
        assert.equal(await page.isDisabled(submit), false);
        assert.equal((await calls(page, "auth_submit")).length, 2);
      });
    });

    // whether the dialog was opened again when the cancelled try's success comes in
    for (const reopened of [false, true]) {
      test(`a cancelled try that goes through ${reopened ? "closes the dialog opened again and " : ""}leaves the focus on Выйти`, async () => {
        await withPage(browser, { viewport: size, fakes: true, hold: ["auth_submit"] }, async ({ page }) => {
          await startAndCancel(page, "secret");
          if (reopened) {
            await page.keyboard.press("Enter");
            assert.equal(await hasHidden(page, "#auth-modal"), false);
            assert.equal(await page.isDisabled(submit), false);
          }
          letGo(page, "auth_submit");
          await waitIdle(page);
          assert.equal(await text(page, "#acc-name"), "player");
          assert.equal(await hasHidden(page, "#auth-modal"), true);
          assert.equal(await page.evaluate(() => document.querySelector(".app").inert), false);
          assert.equal(await focused(page), "logout-btn");
          assert.equal(await page.evaluate(() => document.activeElement.matches(":focus-visible")), true);
        });
      });
    }
  });
}

// The boxes of the dialog's card and of every control in it.
const dialogBoxes = (page) => page.evaluate(() => {
  const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round); };
  const controls = Array.from(document.querySelectorAll("#auth-modal button, #auth-modal input"));
  return Object.fromEntries([["card", box(document.querySelector(".modal-card"))],
    ...controls.map((c) => [c.id || c.dataset.mode || c.type, box(c)])]);
});

for (const size of WINDOW_SIZES) {
  describe(`login dialog state at ${size.width}×${size.height}`, () => {
    test("its error takes its place without moving the card or its controls, and shows whole", async () => {
      await withPage(browser, { viewport: size }, async ({ page }) => {
        await openByKeyboard(page);
        const before = await dialogBoxes(page);
        await page.fill("#auth-user", "player");
        await page.fill("#auth-pass", "secret");
        await page.press("#auth-pass", "Enter");
        await waitIdle(page);
        assert.equal(await hasHidden(page, "#auth-err"), false);
        const { card, ...controls } = await dialogBoxes(page);
        const { card: cardBefore, ...controlsBefore } = before;
        assert.deepEqual(controls, controlsBefore);
        assert.deepEqual(card.slice(0, 3), cardBefore.slice(0, 3));
        const err = await page.locator("#auth-err").boundingBox();
        assert.ok(err.y >= 0 && err.y + err.height <= size.height, JSON.stringify(err));
        // and the next try, which hides it, moves nothing either
        await page.press("#auth-pass", "Enter");
        await waitIdle(page);
        const { card: cardAfter, ...controlsAfter } = await dialogBoxes(page);
        assert.deepEqual(controlsAfter, controlsBefore);
        assert.deepEqual(cardAfter.slice(0, 3), cardBefore.slice(0, 3));
      });
    });

    // how the dialog is left and shown again
    const ways = [
      { name: "closed with Escape and opened again", again: async (page) => { await page.keyboard.press("Escape"); await openByKeyboard(page); } },
      { name: "closed with Отмена and opened again", again: async (page) => { await page.click("#close-auth-btn"); await page.click("#open-auth-btn"); } },
      { name: "switched to Регистрация", again: (page) => page.click('.m-tab[data-mode="register"]') },
    ];
    for (const w of ways) {
      test(`${w.name}: no old error and no typed password`, async () => {
        await withPage(browser, { viewport: size }, async ({ page }) => {
          await openByKeyboard(page);
          await page.fill("#auth-user", "player");
          await page.fill("#auth-pass", "secret");
          await page.press("#auth-pass", "Enter");
          await waitIdle(page);
          assert.equal(await hasHidden(page, "#auth-err"), false);
          await w.again(page);
          assert.equal(await hasHidden(page, "#auth-modal"), false);
          assert.equal(await hasHidden(page, "#auth-err"), true);
          assert.equal(await page.inputValue("#auth-pass"), "");
          // the login name stays, to be corrected
          assert.equal(await page.inputValue("#auth-user"), "player");
        });
      });
    }
  });
}
