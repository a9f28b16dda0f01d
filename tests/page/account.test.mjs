// The account box and the login dialog.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { calls, hasHidden, launchBrowser, text, waitIdle, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

describe("login dialog", () => {
  test("opens and closes; a click beside the card does not close it", async () => {
    await withPage(browser, {}, async ({ page }) => {
      assert.equal(await hasHidden(page, "#auth-modal"), true);
      await page.click("#open-auth-btn");
      assert.equal(await hasHidden(page, "#auth-modal"), false);
      await page.mouse.click(10, 10);
      assert.equal(await hasHidden(page, "#auth-modal"), false);
      await page.click("#close-auth-btn");
      assert.equal(await hasHidden(page, "#auth-modal"), true);
    });
  });

  test("the form's own rules hold the call back until the fields are long enough", async () => {
    await withPage(browser, {}, async ({ page }) => {
      await page.click("#open-auth-btn");
      await page.fill("#auth-user", "ab");
      await page.fill("#auth-pass", "123456");
      await page.click('#auth-form button[type="submit"]');
      await page.fill("#auth-user", "abc");
      await page.fill("#auth-pass", "12345");
      await page.click('#auth-form button[type="submit"]');
      await waitIdle(page);
      assert.equal((await calls(page, "auth_submit")).length, 0);
    });
  });

  test("sends the trimmed fields in the chosen mode and shows a failure in the dialog", async () => {
    await withPage(browser, {}, async ({ page, harness }) => {
      await page.click("#open-auth-btn");
      await page.click('.m-tab[data-mode="register"]');
      assert.equal(await page.locator(".m-tab.active").getAttribute("data-mode"), "register");
      await page.fill("#auth-user", "  player1 ");
      await page.fill("#auth-pass", " secret pw ");
      await page.fill("#auth-nick", "  Nick_1 ");
      const args = { mode: "register", username: "player1", password: " secret pw ", mcNick: "Nick_1" };
      const expected = (await harness.invoke("auth_submit", args)).error;
      await page.click('#auth-form button[type="submit"]');
      await waitIdle(page);
      assert.deepEqual((await calls(page, "auth_submit")).map((c) => c.args), [args]);
      assert.equal(await text(page, "#auth-err"), expected);
      assert.equal(await hasHidden(page, "#auth-err"), false);
      assert.equal(await hasHidden(page, "#auth-modal"), false);
      // the page did not navigate
      assert.equal(await page.locator("section.page.active").getAttribute("id"), "page-play");
    });
  });

  test("an empty nickname is sent as the empty text", async () => {
    await withPage(browser, {}, async ({ page }) => {
      await page.click("#open-auth-btn");
      await page.fill("#auth-user", "player1");
      await page.fill("#auth-pass", "password");
      await page.click('#auth-form button[type="submit"]');
      await waitIdle(page);
      assert.deepEqual((await calls(page, "auth_submit")).map((c) => c.args),
        [{ mode: "login", username: "player1", password: "password", mcNick: "" }]);
    });
  });
});
