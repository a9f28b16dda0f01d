// The servers page and the quick-server list: the list lives only in the settings.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { calls, launchBrowser, text, waitIdle, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const rows = (page) => page.locator("#servers-list .mod-row").evaluateAll((rs) => rs.map((r) => r.dataset.srv));
const selectOptions = (page) => page.locator("#quick-server-select option").evaluateAll((os) => os.map((o) => o.value));
const colour = (page, selector) => page.locator(selector).evaluate((el) => el.style.color);

describe("servers page", () => {
  test("an empty list shows the empty block and showing the page pings nothing", async () => {
    await withPage(browser, {}, async ({ page }) => {
      await page.click('.nav-item[data-page="servers"]');
      assert.equal(await text(page, "#servers-list .es-icon"), "🌐");
      assert.equal(await text(page, "#servers-list .es-title"), "Список серверов пуст");
      assert.equal(await text(page, "#servers-list .empty-state .muted"),
        "Добавьте IP адрес выше, чтобы проверять онлайн, пинг и заходить в игру в 1 клик.");
      await waitIdle(page);
      assert.equal((await calls(page, "ping_mc_server")).length, 0);
    });
  });

  test("lists the saved servers with their buttons", async () => {
    await withPage(browser, { prepare: (w) => w.writeSettings({ savedServers: ["a.example.org", "b.example.org:25566"] }) },
      async ({ page }) => {
        await page.click('.nav-item[data-page="servers"]');
        assert.deepEqual(await rows(page), ["a.example.org", "b.example.org:25566"]);
        const row = page.locator('#servers-list .mod-row').nth(1);
        assert.equal(await row.locator("b").textContent(), "b.example.org:25566");
        assert.equal(await row.locator(".srv-status").textContent(), "Нажмите «Обновить пинг» для проверки статуса");
        assert.equal(await row.locator(".srv-play-btn").getAttribute("data-ip"), "b.example.org:25566");
        assert.equal(await row.locator(".srv-del-btn").getAttribute("data-ip"), "b.example.org:25566");
        assert.equal(await row.locator(".srv-play-btn").textContent(), "Играть");
        assert.equal(await row.locator(".srv-del-btn").textContent(), "Удалить");
      });
  });

  test("adding a server saves it, selects it as quick server and pings the list", async () => {
    await withPage(browser, { prepare: (w) => w.writeSettings({ savedServers: ["127.0.0.1:1"] }) },
      async ({ page, world }) => {
        await page.click('.nav-item[data-page="servers"]');
        await page.fill("#server-add-input", "  127.0.0.2:1  ");
        await page.click("#server-add-btn");
        await waitIdle(page);
        assert.equal(await text(page, "#server-add-msg"), "Сервер добавлен: 127.0.0.2:1");
        assert.equal(await colour(page, "#server-add-msg"), "var(--green)");
        assert.equal(await page.inputValue("#server-add-input"), "");
        const saved = world.readSettings();
        assert.deepEqual(saved.savedServers, ["127.0.0.1:1", "127.0.0.2:1"]);
        assert.equal(saved.quickServer, "127.0.0.2:1");
        assert.deepEqual(await rows(page), ["127.0.0.1:1", "127.0.0.2:1"]);
        assert.deepEqual(await selectOptions(page), ["", "127.0.0.1:1", "127.0.0.2:1"]);
        assert.equal(await page.inputValue("#quick-server-select"), "127.0.0.2:1");
        // the pings ran one after the other, in list order (loopback literals: nothing is resolved)
        assert.deepEqual((await calls(page, "ping_mc_server")).map((c) => c.args), [
          { address: "127.0.0.1:1" },
          { address: "127.0.0.2:1" },
        ]);
      });
  });

  test("the Enter key adds, and an address already listed is not listed twice", async () => {
    await withPage(browser, { prepare: (w) => w.writeSettings({ savedServers: ["127.0.0.1:1", "127.0.0.2:1"] }) },
      async ({ page, world }) => {
        await page.click('.nav-item[data-page="servers"]');
        await page.fill("#server-add-input", "127.0.0.1:1");
        await page.press("#server-add-input", "Enter");
        await waitIdle(page);
        const saved = world.readSettings();
        assert.deepEqual(saved.savedServers, ["127.0.0.1:1", "127.0.0.2:1"]);
        assert.equal(saved.quickServer, "127.0.0.1:1");
        assert.equal(await page.inputValue("#quick-server-select"), "127.0.0.1:1");
        // still the page of the servers: the Enter key did not navigate or submit anything
        assert.equal(await page.locator("section.page.active").getAttribute("id"), "page-servers");
      });
  });

  test("an empty address asks for one and saves nothing", async () => {
    await withPage(browser, {}, async ({ page, world }) => {
      await page.click('.nav-item[data-page="servers"]');
      await page.fill("#server-add-input", "   ");
      await page.click("#server-add-btn");
      assert.equal(await text(page, "#server-add-msg"), "Введите IP или домен сервера.");
      assert.equal(await colour(page, "#server-add-msg"), "var(--red)");
      await waitIdle(page);
      assert.equal((await calls(page, "set_settings")).length, 0);
      assert.equal(fs.existsSync(world.settingsFile()), false);
    });
  });

  test("a failed save shows its error text after Ошибка сохранения", async () => {
    await withPage(browser, {}, async ({ page, world, harness }) => {
      await page.click('.nav-item[data-page="servers"]');
      fs.writeFileSync(world.dataDir, "not a folder");
      const expected = (await harness.invoke("set_settings", { settings: {} })).error;
      assert.ok(expected);
      await page.fill("#server-add-input", "c.example.org");
      await page.click("#server-add-btn");
      await waitIdle(page);
      assert.equal(await text(page, "#server-add-msg"), "Ошибка сохранения: " + expected);
      assert.equal(await colour(page, "#server-add-msg"), "var(--red)");
      assert.equal(await page.inputValue("#server-add-input"), "");
    });
  });

  test("deleting the quick server resets the quick server to the main menu", async () => {
    const stored = { quickServer: "b.example.org", savedServers: ["a.example.org", "b.example.org"] };
    await withPage(browser, { prepare: (w) => w.writeSettings(stored) }, async ({ page, world }) => {
      await page.click('.nav-item[data-page="servers"]');
      await page.click('#servers-list .srv-del-btn[data-ip="b.example.org"]');
      await waitIdle(page);
      const saved = world.readSettings();
      assert.deepEqual(saved.savedServers, ["a.example.org"]);
      assert.equal(saved.quickServer, "");
      assert.deepEqual(await rows(page), ["a.example.org"]);
      assert.deepEqual(await selectOptions(page), ["", "a.example.org"]);
      assert.equal(await page.inputValue("#quick-server-select"), "");
    });
  });

  test("deleting another server keeps the quick server", async () => {
    const stored = { quickServer: "b.example.org", savedServers: ["a.example.org", "b.example.org"] };
    await withPage(browser, { prepare: (w) => w.writeSettings(stored) }, async ({ page, world }) => {
      await page.click('.nav-item[data-page="servers"]');
      await page.click('#servers-list .srv-del-btn[data-ip="a.example.org"]');
      await waitIdle(page);
      assert.deepEqual(world.readSettings().savedServers, ["b.example.org"]);
      assert.equal(world.readSettings().quickServer, "b.example.org");
      assert.equal(await page.inputValue("#quick-server-select"), "b.example.org");
    });
  });

  test("choosing a quick server saves it at once", async () => {
    await withPage(browser, { prepare: (w) => w.writeSettings({ savedServers: ["a.example.org", "b.example.org"] }) },
      async ({ page, world }) => {
        await page.selectOption("#quick-server-select", "b.example.org");
        await waitIdle(page);
        assert.equal(world.readSettings().quickServer, "b.example.org");
        await page.selectOption("#quick-server-select", "");
        await waitIdle(page);
        assert.equal(world.readSettings().quickServer, "");
      });
  });

  test("a row's Играть selects the server, shows the play page and starts the game", async () => {
    await withPage(browser, { prepare: (w) => w.writeSettings({ savedServers: ["a.example.org", "b.example.org"] }) },
      async ({ page, world }) => {
        await page.click('.nav-item[data-page="servers"]');
        await page.click('#servers-list .srv-play-btn[data-ip="b.example.org"]');
        assert.equal(await page.locator("section.page.active").getAttribute("id"), "page-play");
        await waitIdle(page);
        assert.equal(world.readSettings().quickServer, "b.example.org");
        assert.equal(await page.inputValue("#quick-server-select"), "b.example.org");
        assert.deepEqual((await calls(page, "play_minecraft")).map((c) => c.args), [null]);
      });
  });
});
