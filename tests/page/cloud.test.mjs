// The cloud page: the main mod's settings file saved to and restored from the website.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { assertInert, HOSTILE } from "./support/hostile.mjs";
import { hasHidden, launchBrowser, text, waitIdle, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const configFile = (world) => world.game("config", "quillmarrow.json");

describe("cloud page", () => {
  const session = (w) => {
    fs.mkdirSync(w.dataDir, { recursive: true });
    fs.writeFileSync(path.join(w.dataDir, "auth.json"),
      JSON.stringify({ apiBase: "", token: "player-token", username: "player", role: "USER", mcNick: "" }));
  };

  test("backup and restore through the website", async () => {
    const prepare = (w) => {
      session(w);
      w.writeGameFile("config/quillmarrow.json", '{"hud":{"x":1}}');
    };
    await withPage(browser, { fakes: true, prepare }, async ({ page, world, fakes }) => {
      await page.click('.nav-item[data-page="cloud"]');
      assert.equal(await hasHidden(page, "#cloud-msg"), true);
      await page.click("#backup-btn");
      await waitIdle(page);
      assert.equal(await page.getAttribute("#cloud-msg", "class"), "ok-banner");
      assert.equal(await text(page, "#cloud-msg"), "Конфиг мода сохранён в облако");
      assert.deepEqual(await fakes.storedConfig("player-token"), { exists: true, text: '{"hud":{"x":1}}' });

      fs.writeFileSync(configFile(world), '{"changed":true}');
      await page.click("#restore-btn");
      await waitIdle(page);
      assert.equal(await page.getAttribute("#cloud-msg", "class"), "ok-banner");
      assert.equal(await text(page, "#cloud-msg"), "Конфиг восстановлен из облака");
      assert.equal(fs.readFileSync(configFile(world), "utf8"), '{"hud":{"x":1}}');
    });
  });

  test("without a session both show the error banner", async () => {
    await withPage(browser, { fakes: true }, async ({ page }) => {
      await page.click('.nav-item[data-page="cloud"]');
      await page.click("#backup-btn");
      await waitIdle(page);
      assert.equal(await page.getAttribute("#cloud-msg", "class"), "error-banner");
      assert.equal(await text(page, "#cloud-msg"), "Требуется авторизация");
      await page.click("#restore-btn");
      await waitIdle(page);
      assert.equal(await text(page, "#cloud-msg"), "Требуется авторизация");
    });
  });

  test("the invitation to log in is shown to a guest only", async () => {
    const hint = "#page-cloud > .empty-state";
    await withPage(browser, { fakes: true, prepare: session }, async ({ page }) => {
      await page.click('.nav-item[data-page="cloud"]');
      assert.equal(await hasHidden(page, hint), true);
      await page.click("#logout-btn");
      await waitIdle(page);
      assert.equal(await hasHidden(page, hint), false);
      assert.ok((await text(page, hint)).includes("Войдите в аккаунт на панели слева"));
      await page.click("#open-auth-btn");
      await page.fill("#auth-user", "player");
      await page.fill("#auth-pass", "secret");
      await page.press("#auth-pass", "Enter");
      await waitIdle(page);
      assert.equal(await hasHidden(page, hint), true);
    });
  });

  for (const [i, bad] of HOSTILE.entries()) {
    test(`a hostile refusal text ${i} is shown literally`, async () => {
      const scenario = { website: { scripts: [{ method: "POST", path: "/api/v1/config/backup", status: 500, body: { error: bad } }] } };
      const prepare = (w) => {
        session(w);
        w.writeGameFile("config/quillmarrow.json", "{}");
      };
      await withPage(browser, { fakes: scenario, prepare }, async ({ page, harness }) => {
        assert.equal((await harness.invoke("backup_config")).error, bad);
        await page.click('.nav-item[data-page="cloud"]');
        await page.click("#backup-btn");
        await waitIdle(page);
        assert.equal(await page.getAttribute("#cloud-msg", "class"), "error-banner");
        assert.equal(await text(page, "#cloud-msg"), bad);
        await assertInert(page);
      });
    });
  }
});
