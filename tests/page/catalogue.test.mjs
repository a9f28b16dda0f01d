// The catalogue tab (search and install against the fake catalogue) and the server pings.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { assertInert, HOSTILE } from "./support/hostile.mjs";
import {
  calls, closedBase, held, heldCount, launchBrowser, letGo, startQueryCatalogue, text, waitIdle, WINDOW_SIZES, withPage,
} from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const hit = (id, slug, title, extra = {}) => ({
  project_id: id, project_type: "mod", slug, author: "someone", title, description: `Does things to ${title}`,
  categories: ["fabric"], versions: ["1.21.11"], downloads: 1234, follows: 5, ...extra,
});

// The theme's colours as the computed style gives them.
const RED = "rgb(255, 92, 122)";
const GREEN = "rgb(61, 220, 132)";
const MUTED = "rgb(154, 164, 184)";
const colour = (page, selector) =>
  (typeof selector === "string" ? page.locator(selector) : selector).evaluate((e) => getComputedStyle(e).color);

const openCatalogue = async (page) => {
  await page.click('.nav-item[data-page="mods"]');
  await page.click('.seg-btn[data-modtab="modrinth"]');
  await waitIdle(page);
};

const hitRows = (page) =>
  page.locator("#modrinth-list .mod-row").evaluateAll((rows) => rows.map((r) => {
    const b = r.querySelector(".mr-install-btn");
    const lines = r.querySelectorAll(".muted");
    return {
      title: r.querySelector("b").textContent, by: lines[0].textContent, description: lines[1].textContent,
      pid: b.dataset.pid, label: b.textContent, primary: b.classList.contains("btn-primary"), disabled: b.disabled,
    };
  }));

describe("catalogue", () => {
  test("a search shows the hits with ru-RU download counts and marks installed ones", async () => {
    const scenario = { catalogue: { hits: [
      hit("AANobbMI", "sodium", "Sodium", { author: "jellysquid", downloads: 1234567 }),
      hit("gvQqBUqZ", "lithium", "Lithium", { downloads: 0 }),
    ] } };
    await withPage(browser, { fakes: scenario, prepare: (w) => w.writeGameFile("mods/lithium-fabric-0.14.jar.disabled", "x") },
      async ({ page }) => {
        await openCatalogue(page);
        assert.equal(await text(page, "#modrinth-status"),
          "Введите запрос или нажмите «Рекомендации», чтобы подобрать совместимые Fabric-моды для 1.21.11.");
        await page.fill("#modrinth-query", "  sodium ");
        await page.click("#modrinth-search-btn");
        await waitIdle(page);
        // the query goes out as typed, from the first hit on
        assert.deepEqual((await calls(page, "search_modrinth_mods")).map((c) => c.args), [{ query: "  sodium ", offset: 0 }]);
        assert.equal(await text(page, "#modrinth-status"), "Найдено 2 модов для Fabric 1.21.11:");
        assert.deepEqual(await hitRows(page), [
          { title: "Sodium", by: "by jellysquid • 1\u00a0234\u00a0567 загрузок", description: "Does things to Sodium",
            pid: "AANobbMI", label: "Установить", primary: true, disabled: false },
          { title: "Lithium", by: "by someone • 0 загрузок", description: "Does things to Lithium",
            pid: "gvQqBUqZ", label: "Установлен", primary: false, disabled: true },
        ]);
      });
  });

  test("Рекомендации and the Enter key search; no hits show the empty block", async () => {
    await withPage(browser, { fakes: { catalogue: { hits: [] } } }, async ({ page }) => {
      await openCatalogue(page);
      await page.click("#modrinth-rec-btn");
      await waitIdle(page);
      assert.equal(await text(page, "#modrinth-status"), "Ничего не найдено под Fabric 1.21.11.");
      assert.equal(await text(page, "#modrinth-list .es-icon"), "🔍");
      assert.equal(await text(page, "#modrinth-list .es-title"), "Нет совпадений");
      assert.equal(await text(page, "#modrinth-list .empty-state .muted"), "Попробуйте другое название мода.");
      await page.fill("#modrinth-query", "iris");
      await page.press("#modrinth-query", "Enter");
      await waitIdle(page);
      assert.deepEqual((await calls(page, "search_modrinth_mods")).map((c) => c.args.query), ["sodium lithium iris modmenu", "iris"]);
    });
  });

  // how the install ends -> the newer search's row of the same hit afterwards
  const underway = [
    { ends: "goes through", projects: [{ id: "AANobbMI" }], after: ["Установлен", true], message: "Установлено: AANobbMI.jar" },
    { ends: "fails", projects: [], after: ["Установить", false], message: null },
  ];
  for (const size of WINDOW_SIZES) {
    for (const u of underway) {
      test(`at ${size.width}×${size.height} a newer search's row of a hit still installing is busy and starts no second install; the install ${u.ends}`, async () => {
        const sodium = hit("AANobbMI", "sodium", "Sodium");
        const catalogue = await startQueryCatalogue({ older: [sodium], newer: [hit("gvQqBUqZ", "lithium", "Lithium"), sodium] });
        const scenario = { catalogue: { projects: u.projects } };
        try {
          await withPage(browser, { viewport: size, fakes: scenario, bases: { "catalogue-base": catalogue.base }, hold: ["install_modrinth_mod"] },
            async ({ page, fakes, harness }) => {
              catalogue.forward = fakes.catalogue;
              const install = '#modrinth-list .mr-install-btn[data-pid="AANobbMI"]';
              const row = () => hitRows(page).then((rows) => rows.find((r) => r.pid === "AANobbMI"));
              const message = () => page.locator(`#modrinth-list .mod-row:has([data-pid="AANobbMI"]) .row-msg`).evaluateAll((m) => m.map((e) => e.textContent));
              await openCatalogue(page);
              await page.fill("#modrinth-query", "older");
              await page.press("#modrinth-query", "Enter");
              await waitIdle(page);
              await page.focus(install);
              await page.keyboard.press("Enter");
              await held(page, "install_modrinth_mod");
              await page.fill("#modrinth-query", "newer");
              await page.press("#modrinth-query", "Enter");
              await page.waitForFunction(() => document.querySelectorAll("#modrinth-list .mod-row").length === 2);
              const busy = await row();
              assert.deepEqual([busy.label, busy.disabled], ["Установка...", true]);
              // neither a click nor the keyboard starts a second install of the same project
              await page.locator(install).dispatchEvent("click");
              await page.focus(install);
              await page.keyboard.press("Enter");
              assert.equal((await calls(page, "install_modrinth_mod")).length, 1);
              const expected = u.message ?? (await harness.invoke("install_modrinth_mod", { projectId: "AANobbMI" })).error;
              assert.ok(expected);
              letGo(page, "install_modrinth_mod");
              await waitIdle(page);
              const done = await row();
              assert.deepEqual([done.label, done.disabled], u.after);
              assert.deepEqual(await message(), [expected]);
              assert.equal(await text(page, "#modrinth-status"), "Найдено 2 модов для Fabric 1.21.11:");
              if (!u.after[1]) {
                // a failed install leaves the hit ready for another try
                await page.click(install);
                await held(page, "install_modrinth_mod");
                assert.equal((await calls(page, "install_modrinth_mod")).length, 2);
                letGo(page, "install_modrinth_mod");
                await waitIdle(page);
              }
            });
        } finally {
          await catalogue.stop();
        }
      });
    }
  }

  test("install downloads the mod and its dependencies and refreshes the installed list", async () => {
    const scenario = { catalogue: {
      hits: [hit("P7dR8mSH", "fabric-api", "Fabric API"), hit("AANobbMI", "sodium", "Sodium")],
      projects: [{ id: "AANobbMI", required: ["P7dR8mSH"] }, { id: "P7dR8mSH" }],
    } };
    await withPage(browser, { fakes: scenario }, async ({ page, world, harness }) => {
      await openCatalogue(page);
      await page.click("#modrinth-rec-btn");
      await waitIdle(page);
      await page.click('#modrinth-list .mr-install-btn[data-pid="AANobbMI"]');
      await waitIdle(page);
      const installed = fs.readdirSync(world.game("mods")).sort();
      assert.deepEqual(installed, ["AANobbMI.jar", "P7dR8mSH.jar"]);
      const result = await text(page, '#modrinth-list .mod-row:has([data-pid="AANobbMI"]) .row-msg');
      assert.ok(result.startsWith("Установлено: "), result);
      assert.deepEqual(result.slice("Установлено: ".length).split(", ").sort(), installed);
      const row = (await hitRows(page)).find((r) => r.pid === "AANobbMI");
      assert.deepEqual([row.label, row.primary, row.disabled], ["Установлен", false, true]);
      // the installed pane was read again in the background
      assert.equal((await calls(page, "get_mods")).length, 2);
      const listed = (await harness.invoke("get_mods")).value.map((m) => m.fileName);
      assert.deepEqual(await page.locator("#mods-list .mod-row b").allTextContents(), listed);

      // a second install of an installed dependency finds nothing to fetch
      await page.click('#modrinth-list .mr-install-btn[data-pid="P7dR8mSH"]');
      await waitIdle(page);
      assert.equal(await text(page, '#modrinth-list .mod-row:has([data-pid="P7dR8mSH"]) .row-msg'), "Мод уже установлен.");
    });
  });

  test("a failed install enables the button again and shows the error on its row", async () => {
    const scenario = { catalogue: { hits: [hit("missing1", "ghost", "Ghost")] } };
    await withPage(browser, { fakes: scenario }, async ({ page, harness }) => {
      await openCatalogue(page);
      await page.click("#modrinth-rec-btn");
      await waitIdle(page);
      const expected = (await harness.invoke("install_modrinth_mod", { projectId: "missing1" })).error;
      assert.ok(expected);
      await page.click('#modrinth-list .mr-install-btn[data-pid="missing1"]');
      await waitIdle(page);
      assert.equal(await text(page, "#modrinth-list .row-msg"), expected);
      assert.equal(await colour(page, "#modrinth-list .row-msg"), RED);
      const row = (await hitRows(page))[0];
      assert.deepEqual([row.label, row.primary, row.disabled], ["Установить", true, false]);
    });
  });

  test("a failed search shows its error in the status line", async () => {
    await withPage(browser, { bases: { "catalogue-base": await closedBase() } }, async ({ page, harness }) => {
      const expected = (await harness.invoke("search_modrinth_mods", { query: "x", offset: 0 })).error;
      assert.ok(expected);
      await openCatalogue(page);
      await page.fill("#modrinth-query", "x");
      await page.click("#modrinth-search-btn");
      await waitIdle(page);
      assert.equal(await text(page, "#modrinth-status"), expected);
      assert.equal(await colour(page, "#modrinth-status"), RED);
      assert.equal(await page.locator("#modrinth-list > *").count(), 0);
    });
  });

  for (const size of WINDOW_SIZES) {
    test(`at ${size.width}×${size.height} an install's result shows beside the clicked hit, an error in the error colour`, async () => {
      // a long list: the clicked hits are far below the status line
      const filler = Array.from({ length: 8 }, (_, i) => hit(`filler${i}`, `filler-${i}`, `Filler ${i}`));
      const scenario = { catalogue: {
        hits: [...filler, hit("AANobbMI", "sodium", "Sodium"), hit("missing1", "ghost", "Ghost")],
        projects: [{ id: "AANobbMI" }],
      } };
      await withPage(browser, { viewport: size, fakes: scenario }, async ({ page }) => {
        await openCatalogue(page);
        await page.click("#modrinth-rec-btn");
        await waitIdle(page);
        assert.equal(await colour(page, "#modrinth-status"), MUTED);

        const result = async (pid) => {
          await page.click(`#modrinth-list .mr-install-btn[data-pid="${pid}"]`);
          await waitIdle(page);
          // the result is brought into view once the page's layout has settled
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          const row = page.locator("#modrinth-list .mod-row", { has: page.locator(`[data-pid="${pid}"]`) });
          const msg = row.locator(".row-msg");
          const box = await msg.boundingBox();
          const rowBox = await row.boundingBox();
          return {
            text: await msg.textContent(),
            colour: await colour(page, msg),
            inRow: box.y >= rowBox.y && box.y + box.height <= rowBox.y + rowBox.height,
            inView: box.y >= 0 && box.y + box.height <= size.height,
          };
        };

        const found = "Найдено 10 модов для Fabric 1.21.11:";
        const ok = await result("AANobbMI");
        assert.deepEqual(ok, { text: "Установлено: AANobbMI.jar", colour: GREEN, inRow: true, inView: true });
        // the result is said once, on its row: the status line still speaks of the search
        assert.equal(await text(page, "#modrinth-status"), found);
        assert.equal(await colour(page, "#modrinth-status"), MUTED);

        const failed = await result("missing1");
        assert.ok(failed.text.length > 0);
        assert.deepEqual(failed, { text: failed.text, colour: RED, inRow: true, inView: true });
        assert.equal(await text(page, "#modrinth-status"), found);
        assert.equal(await colour(page, "#modrinth-status"), MUTED);
        // the failed hit's button is back; the installed one keeps its result
        const rows = await hitRows(page);
        assert.deepEqual(rows.filter((r) => r.pid === "missing1").map((r) => [r.label, r.disabled]), [["Установить", false]]);
        assert.equal(await page.locator('#modrinth-list .mod-row:has([data-pid="AANobbMI"]) .row-msg').textContent(), ok.text);

        // a new search starts from a clean status line
        await page.click("#modrinth-rec-btn");
        await waitIdle(page);
        assert.equal(await colour(page, "#modrinth-status"), MUTED);
        assert.equal(await page.locator("#modrinth-list .row-msg").count(), 0);
      });
    });
  }

  for (const [i, bad] of HOSTILE.entries()) {
    test(`hostile catalogue text ${i} is shown literally`, async () => {
      const scenario = { catalogue: { hits: [hit(bad, bad, bad, { author: bad, description: bad })] } };
      await withPage(browser, { fakes: scenario }, async ({ page }) => {
        await openCatalogue(page);
        await page.click("#modrinth-rec-btn");
        await waitIdle(page);
        const row = (await hitRows(page))[0];
        assert.deepEqual([row.title, row.by, row.description, row.pid], [bad, `by ${bad} • 1\u00a0234 загрузок`, bad, bad]);
        await assertInert(page);
      });
    });
  }
});

describe("overlapping replies: only the latest call's reply is shown", () => {
  const SEARCHING = "Поиск совместимых Fabric-модов на Modrinth...";
  const REFUSED = { status: 500 };
  // the older search's reply, the newer one's; each arrives after the newer one has answered
  const cases = [
    { older: [hit("AANobbMI", "sodium", "Sodium")], newer: [hit("gvQqBUqZ", "lithium", "Lithium"), hit("YL57xq9U", "iris", "Iris")] },
    { older: REFUSED, newer: [hit("gvQqBUqZ", "lithium", "Lithium")] },
    { older: [hit("AANobbMI", "sodium", "Sodium")], newer: REFUSED },
  ];
  for (const c of cases) {
    const describeReply = (r) => (Array.isArray(r) ? `${r.length} hits` : "an error");
    test(`a slow reply of an older search (${describeReply(c.older)}) after the newer one's (${describeReply(c.newer)})`, async () => {
      const catalogue = await startQueryCatalogue({ older: c.older, newer: c.newer });
      try {
        await withPage(browser, { bases: { "catalogue-base": catalogue.base }, holdReplies: ["search_modrinth_mods"] },
          async ({ page, harness }) => {
            const newerError = (await harness.invoke("search_modrinth_mods", { query: "newer", offset: 0 })).error;
            await openCatalogue(page);
            await page.fill("#modrinth-query", "older");
            await page.press("#modrinth-query", "Enter");
            await held(page, "search_modrinth_mods");
            await page.fill("#modrinth-query", "newer");
            await page.press("#modrinth-query", "Enter");
            await heldCount(page, "search_modrinth_mods", 2);
            letGo(page, "search_modrinth_mods", { latest: true });
            await page.waitForFunction((s) => document.getElementById("modrinth-status").textContent !== s, SEARCHING);
            letGo(page, "search_modrinth_mods");
            await waitIdle(page);
            assert.equal(await page.inputValue("#modrinth-query"), "newer");
            if (Array.isArray(c.newer)) {
              assert.equal(await text(page, "#modrinth-status"), `Найдено ${c.newer.length} модов для Fabric 1.21.11:`);
              assert.equal(await colour(page, "#modrinth-status"), MUTED);
              assert.deepEqual((await hitRows(page)).map((r) => r.title), c.newer.map((h) => h.title));
            } else {
              assert.ok(newerError);
              assert.equal(await text(page, "#modrinth-status"), newerError);
              assert.equal(await page.locator("#modrinth-list > *").count(), 0);
            }
          });
      } finally {
        await catalogue.stop();
      }
    });
  }

  // the newer search's hits -> what the install's reply changes there
  const installs = [
    { name: "the hit is not among the newer hits", newer: [hit("gvQqBUqZ", "lithium", "Lithium"), hit("YL57xq9U", "iris", "Iris")] },
    { name: "the newer search lists the hit again", newer: [hit("gvQqBUqZ", "lithium", "Lithium"), hit("AANobbMI", "sodium", "Sodium")] },
  ];
  for (const c of installs) {
    test(`an install's reply after a newer search (${c.name}) goes to its own hit when listed, else to the status line`, async () => {
      const catalogue = await startQueryCatalogue({ older: [hit("AANobbMI", "sodium", "Sodium")], newer: c.newer });
      const scenario = { catalogue: { projects: [{ id: "AANobbMI" }] } };
      try {
        await withPage(browser, { fakes: scenario, bases: { "catalogue-base": catalogue.base }, holdReplies: ["install_modrinth_mod"] },
          async ({ page, fakes }) => {
            catalogue.forward = fakes.catalogue;
            await openCatalogue(page);
            await page.fill("#modrinth-query", "older");
            await page.press("#modrinth-query", "Enter");
            await waitIdle(page);
            await page.click('#modrinth-list .mr-install-btn[data-pid="AANobbMI"]');
            await held(page, "install_modrinth_mod");
            await page.fill("#modrinth-query", "newer");
            await page.press("#modrinth-query", "Enter");
            await page.waitForFunction(() => document.querySelectorAll("#modrinth-list .mod-row").length === 2);
            letGo(page, "install_modrinth_mod");
            await waitIdle(page);
            const rows = await hitRows(page);
            const again = rows.findIndex((r) => r.pid === "AANobbMI");
            assert.equal(await text(page, "#modrinth-status"), again < 0 ? "Установлено: AANobbMI.jar" : "Найдено 2 модов для Fabric 1.21.11:");
            assert.equal(await colour(page, "#modrinth-status"), MUTED);
            assert.deepEqual(rows.map((r) => r.title), c.newer.map((h) => h.title));
            const messages = await page.locator("#modrinth-list .mod-row").evaluateAll((rs) =>
              rs.map((r) => r.querySelector(".row-msg")?.textContent ?? null));
            if (again < 0) {
              assert.deepEqual(messages, [null, null]);
              assert.ok(rows.every((r) => r.label === "Установить" && !r.disabled));
            } else {
              assert.equal(messages[again], "Установлено: AANobbMI.jar");
              assert.deepEqual([rows[again].label, rows[again].primary, rows[again].disabled], ["Установлен", false, true]);
              assert.equal(messages[1 - again], null);
            }
          });
      } finally {
        await catalogue.stop();
      }
    });
  }

  test("two toggles in a row: the list read after the second stays, not the slower read after the first", async () => {
    const prepare = (w) => {
      w.writeGameFile("mods/alpha.jar", "a");
      w.writeGameFile("mods/beta.jar", "b");
    };
    await withPage(browser, { prepare, holdReplies: ["get_mods"] }, async ({ page }) => {
      const toggles = () => page.locator("#mods-list .mod-toggle-btn").evaluateAll((bs) => bs.map((b) => [b.dataset.file, b.textContent]));
      await page.click('.nav-item[data-page="mods"]');
      await held(page, "get_mods");
      letGo(page, "get_mods");
      await waitIdle(page);
      assert.deepEqual(await toggles(), [["alpha.jar", "Включён"], ["beta.jar", "Включён"]]);
      await page.click('#mods-list .mod-toggle-btn[data-file="alpha.jar"]');
      await held(page, "get_mods");
      await page.click('#mods-list .mod-toggle-btn[data-file="beta.jar"]');
      await heldCount(page, "get_mods", 2);
      letGo(page, "get_mods", { latest: true });
      await page.waitForFunction(() => document.querySelector('#mods-list .mod-toggle-btn[data-file="beta.jar.disabled"]'));
      letGo(page, "get_mods");
      await waitIdle(page);
      assert.deepEqual(await toggles(), [["alpha.jar.disabled", "Отключён"], ["beta.jar.disabled", "Отключён"]]);
    });
  });
});

describe("server pings", () => {
  test("online, offline and failed rows, pinged one after the other", async () => {
    const scenario = { statusServers: [
      {},
      { status: { version: { name: "Paper 1.21.11" }, players: { max: 100, online: 42 }, description: "" } },
    ] };
    await withPage(browser, { fakes: scenario }, async ({ page, world, fakes, harness }) => {
      const dead = "127.0.0.1:" + new URL(await closedBase()).port;
      // the list is the settings' own: put it there through the page
      for (const address of [fakes.status[0], fakes.status[1], dead]) {
        await page.click('.nav-item[data-page="servers"]');
        await page.fill("#server-add-input", address);
        await page.click("#server-add-btn");
        await waitIdle(page);
      }
      assert.deepEqual(world.readSettings().savedServers, [fakes.status[0], fakes.status[1], dead]);
      await page.evaluate(() => { window.__qmCalls.length = 0; });
      await page.click("#ping-all-servers-btn");
      await waitIdle(page);
      const statuses = await page.locator("#servers-list .srv-status").evaluateAll((ss) => ss.map((s) => [s.textContent, s.style.color]));
      assert.match(statuses[0][0], /^Онлайн: 3\/20 • \d+ мс • Quill Marrow$/);
      assert.equal(statuses[0][1], "var(--green)");
      assert.match(statuses[1][0], /^Онлайн: 42\/100 • \d+ мс • Paper 1\.21\.11$/);
      assert.equal(statuses[1][1], "var(--green)");
      const expected = (await harness.invoke("ping_mc_server", { address: dead })).value.error;
      assert.ok(expected);
      assert.deepEqual(statuses[2], [expected, "var(--red)"]);
      assert.deepEqual((await calls(page, "ping_mc_server")).map((c) => c.args.address), [fakes.status[0], fakes.status[1], dead]);
    });
  });

  for (const [i, bad] of HOSTILE.entries()) {
    test(`a hostile message of the day ${i} is shown literally`, async () => {
      const scenario = { statusServers: [{ status: { version: { name: "1.21.11" }, players: { max: 1, online: 0 }, description: bad } }] };
      await withPage(browser, { fakes: scenario }, async ({ page, fakes }) => {
        await page.click('.nav-item[data-page="servers"]');
        await page.fill("#server-add-input", fakes.status[0]);
        await page.click("#server-add-btn");
        await waitIdle(page);
        const status = await text(page, "#servers-list .srv-status");
        assert.match(status, /^Онлайн: 0\/1 • \d+ мс • /);
        assert.equal(status.replace(/^Онлайн: 0\/1 • \d+ мс • /, ""), bad);
        await assertInert(page);
      });
    });
  }
});
