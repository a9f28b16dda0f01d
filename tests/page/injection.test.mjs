// Outside text is shown literally wherever the page puts it, and runs nothing.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { assertInert, HOSTILE } from "./support/hostile.mjs";
import { launchBrowser, text, waitIdle, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

describe("injection table", () => {
  for (const [i, bad] of HOSTILE.entries()) {
    test(`hostile text ${i} in the settings: folder, preset, servers`, async () => {
      const settings = { mcDir: bad, jvmPreset: bad, savedServers: [bad, "ok.example.org"], quickServer: bad };
      // these addresses must not reach the system's name resolver: the ping answers offline here
      const scripted = {
        ping_mc_server: ({ address }) => ({
          address, online: false, latencyMs: 0, playersOnline: 0, playersMax: 0, version: "", motd: "", error: address,
        }),
      };
      await withPage(browser, { prepare: (w) => w.writeSettings(settings), scripted }, async ({ page }) => {
        assert.equal(await text(page, "#play-mc-dir-badge"), bad);
        assert.equal(await text(page, "#stat-jvm"), `4096 MB • ${bad}`);
        assert.equal(await page.inputValue("#mc-dir-input"), bad);
        const options = await page.locator("#quick-server-select option").evaluateAll((os) =>
          os.map((o) => [o.value, o.textContent]));
        assert.deepEqual(options[1], [bad, bad]);
        assert.equal(await page.inputValue("#quick-server-select"), bad);

        await page.click('.nav-item[data-page="servers"]');
        const row = page.locator("#servers-list .mod-row").first();
        assert.equal(await row.getAttribute("data-srv"), bad);
        assert.equal(await row.locator("b").textContent(), bad);
        assert.equal(await row.locator(".srv-play-btn").getAttribute("data-ip"), bad);
        assert.equal(await page.locator("#servers-list .mod-row").count(), 2);
        await assertInert(page);

        // the hostile address travels back out unchanged: the ping is asked for exactly that text
        await page.click("#ping-all-servers-btn");
        await waitIdle(page);
        const pinged = await page.evaluate(() => window.__qmCalls.filter((c) => c.cmd === "ping_mc_server").map((c) => c.args.address));
        assert.deepEqual(pinged, [bad, "ok.example.org"]);
        // the offline reply's error text (here the address itself) is shown literally
        assert.equal(await page.locator("#servers-list .srv-status").first().textContent(), bad);
        await assertInert(page);

        // a typed address is shown literally in the message
        await page.fill("#server-add-input", bad + "2");
        await page.click("#server-add-btn");
        await waitIdle(page);
        assert.equal(await text(page, "#server-add-msg"), `Сервер добавлен: ${bad}2`);
        await assertInert(page);

        // deleting by the hostile address removes exactly that entry
        await page.locator("#servers-list .srv-del-btn").first().click();
        await waitIdle(page);
        assert.deepEqual(await page.locator("#servers-list .mod-row").evaluateAll((rs) => rs.map((r) => r.dataset.srv)),
          ["ok.example.org", bad + "2"]);
        await assertInert(page);
      });
    });
  }

  test("escapeHtml covers both quote characters", async () => {
    await withPage(browser, {}, async ({ page }) => {
      const escaped = await page.evaluate(() => escapeHtml(`<a href="x" title='y'>&</a>`));
      assert.equal(escaped, "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;");
      assert.equal(await page.evaluate(() => escapeHtml(undefined)), "");
    });
  });
});
