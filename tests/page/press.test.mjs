// One press, one action: after a row's action that removes or replaces its own button (a delete, an
// install, a toggle), a second Enter, a double press, a held key or quick presses act on nothing
// more; the focus rests on a row (or the list) that names itself, and Tab goes on from there. At
// the window's two sizes.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { axNode } from "./support/a11y.mjs";
import { calls, held, launchBrowser, letGo, waitIdle, WINDOW_SIZES, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// waits until the page has drawn twice: what it does once its layout has settled has been done
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// The focused element: a resting row as "row:" and its name, a list as its id, a row's control as
// its row's title and its label, else its id; with "+ring" when it shows its focus ring.
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return "body";
  const ring = a.matches(":focus-visible") ? " +ring" : "";
  if (a.classList.contains("mod-row")) return `row:${a.getAttribute("aria-label")}${ring}`;
  const row = a.closest(".mod-row");
  if (row) return `${row.querySelector("b").textContent}: ${a.textContent}${ring}`;
  return (a.id || a.tagName.toLowerCase()) + ring;
});

// The ways a player presses Enter on a button more than once. `hold` names the command whose call
// is kept back during the presses that come while the first press's action is under way.
const PRESSES = [
  {
    name: "a double press 120 ms apart",
    press: async (page) => {
      await page.keyboard.press("Enter");
      await pause(120);
      await page.keyboard.press("Enter");
    },
  },
  {
    name: "a held key (key-downs 40 ms apart, repeating)",
    press: async (page) => {
      for (let i = 0; i < 3; i++) {
        await page.keyboard.down("Enter");
        await pause(40);
      }
      await page.keyboard.up("Enter");
    },
  },
  {
    name: "three presses 40 ms apart",
    press: async (page) => {
      for (let i = 0; i < 3; i++) {
        if (i) await pause(40);
        await page.keyboard.press("Enter");
      }
    },
  },
  {
    name: "a second press while the first one's action is under way",
    holds: true,
    press: async (page, cmd) => {
      await page.keyboard.press("Enter");
      await held(page, cmd);
      await page.keyboard.press("Enter");
      await page.keyboard.press("Enter");
      letGo(page, cmd);
    },
  },
  {
    name: "an impatient second press and Space once the first has ended",
    press: async (page) => {
      await page.keyboard.press("Enter");
      await waitIdle(page);
      await frames(page);
      await page.keyboard.press("Enter");
      await page.keyboard.press("Space");
    },
  },
];

const hit = (id, slug, title) => ({
  project_id: id, project_type: "mod", slug, author: "someone", title, description: title,
  categories: ["fabric"], versions: ["1.21.11"], downloads: 1, follows: 0,
});

// The lists, each with its action that removes or replaces the pressed button: what is pressed,
// the command kept back, and what the world and the page hold afterwards.
const LISTS = [
  {
    name: "a server's Удалить",
    prepare: (w) => w.writeSettings({ savedServers: ["a.example.org", "b.example.org", "c.example.org"], quickServer: "a.example.org" }),
    page: "servers",
    button: '#servers-list .srv-del-btn[data-ip="b.example.org"]',
    cmd: "set_settings",
    check: async (page, world) => {
      const saved = world.readSettings();
      assert.deepEqual([saved.savedServers, saved.quickServer], [["a.example.org", "c.example.org"], "a.example.org"]);
      assert.equal((await calls(page, "play_minecraft")).length, 0);
      assert.equal(await page.locator("section.page.active").getAttribute("id"), "page-servers");
    },
    rests: "row:c.example.org",
    tab: "c.example.org: Играть",
  },
  {
    name: "a screenshot's Удалить",
    prepare: (w) => {
      for (const [i, name] of ["c.png", "b.png", "a.png"].entries()) {
        const t = 1767261600 + i * 60;
        fs.utimesSync(w.writeGameFile(`screenshots/${name}`, "png"), t, t);
      }
    },
    page: "screenshots",
    button: '#screenshots-list .scr-del-btn[data-name="b.png"]',
    cmd: "remove_screenshot",
    check: async (page, world) => {
      assert.deepEqual(fs.readdirSync(world.game("screenshots")).sort(), ["a.png", "c.png"]);
      assert.equal((await calls(page, "remove_screenshot")).length, 1);
      assert.equal((await calls(page, "open_screenshot")).length, 0);
      assert.deepEqual(world.opened(), []);
      assert.equal(await page.locator("#screenshots-list .row-msg").count(), 0);
    },
    rests: "row:c.png",
    tab: "c.png: Открыть",
  },
  {
    name: "a hit's Установить",
    fakes: { catalogue: {
      hits: [hit("AANobbMI", "sodium", "Sodium"), hit("gvQqBUqZ", "lithium", "Lithium"), hit("YL57xq9U", "iris", "Iris")],
      projects: [{ id: "AANobbMI" }, { id: "gvQqBUqZ" }, { id: "YL57xq9U" }],
    } },
    page: "catalogue",
    button: '#modrinth-list .mr-install-btn[data-pid="AANobbMI"]',
    cmd: "install_modrinth_mod",
    check: async (page, world) => {
      assert.deepEqual((await calls(page, "install_modrinth_mod")).map((c) => c.args.projectId), ["AANobbMI"]);
      assert.deepEqual(fs.readdirSync(world.game("mods")), ["AANobbMI.jar"]);
      const labels = await page.locator("#modrinth-list .mr-install-btn").allTextContents();
      assert.deepEqual(labels, ["Установлен", "Установить", "Установить"]);
    },
    rests: "row:Sodium",
    tab: "Lithium: Установить",
  },
  {
    name: "a mod's toggle",
    prepare: (w) => ["alpha", "beta", "gamma"].forEach((n) => w.writeGameFile(`mods/${n}.jar`, n)),
    page: "mods",
    button: '#mods-list .mod-toggle-btn[data-file="beta.jar"]',
    cmd: "set_mod_enabled",
    check: async (page, world) => {
      assert.deepEqual(fs.readdirSync(world.game("mods")).sort(), ["alpha.jar", "beta.jar.disabled", "gamma.jar"]);
      assert.equal((await calls(page, "set_mod_enabled")).length, 1);
    },
    rests: "row:beta.jar.disabled",
    tab: "beta.jar.disabled: Отключён",
  },
];

const openList = async (page, name) => {
  if (name === "catalogue") {
    await page.click('.nav-item[data-page="mods"]');
    await page.click('.seg-btn[data-modtab="modrinth"]');
    await page.click("#modrinth-rec-btn");
  } else {
    await page.click(`.nav-item[data-page="${name}"]`);
  }
  await waitIdle(page);
};

for (const size of WINDOW_SIZES) {
  describe(`one press, one action at ${size.width}×${size.height}`, () => {
    for (const l of LISTS) {
      for (const p of PRESSES) {
        test(`${l.name}, ${p.name}: one item changed, nothing else started; the focus rests on the row`, async () => {
          const options = { viewport: size, prepare: l.prepare, fakes: l.fakes, hold: p.holds ? [l.cmd] : undefined };
          await withPage(browser, options, async ({ page, world }) => {
            await openList(page, l.page);
            await page.focus(l.button);
            const scrolled = await page.evaluate(() => document.querySelector(".content").scrollTop);
            await p.press(page, l.cmd);
            await waitIdle(page);
            await frames(page);
            await waitIdle(page);
            await l.check(page, world);
            assert.equal(await focused(page), l.rests + " +ring");
            // Enter and Space on the row did nothing, not even a scroll
            assert.equal(await page.evaluate(() => document.querySelector(".content").scrollTop), scrolled);
            await page.keyboard.press("Tab");
            assert.equal(await focused(page), l.tab + " +ring");
          });
        });
      }
    }

    test("the last row deleted: the focus rests on the row above; no row left: on the list, named", async () => {
      const prepare = (w) => w.writeSettings({ savedServers: ["a.example.org", "b.example.org"] });
      await withPage(browser, { viewport: size, prepare }, async ({ page, world }) => {
        await openList(page, "servers");
        await page.focus('#servers-list .srv-del-btn[data-ip="b.example.org"]');
        await page.keyboard.press("Enter");
        await waitIdle(page);
        assert.equal(await focused(page), "row:a.example.org +ring");
        // a screen reader says which row it is
        const { role, name } = await axNode(page, "#servers-list .mod-row");
        assert.deepEqual({ role, name }, { role: "group", name: "a.example.org" });
        await page.keyboard.press("Tab");
        await page.keyboard.press("Tab");
        assert.equal(await focused(page), "a.example.org: Удалить +ring");
        await page.keyboard.press("Enter");
        await page.keyboard.press("Enter");
        await waitIdle(page);
        assert.deepEqual(world.readSettings().savedServers, []);
        assert.equal(await focused(page), "servers-list +ring");
        const list = await axNode(page, "#servers-list");
        assert.deepEqual({ role: list.role, name: list.name }, { role: "group", name: "Мои серверы" });
        assert.equal(await page.locator("#servers-list .es-title").textContent(), "Список серверов пуст");
        // an empty address would be asked for: Enter on the list asks nothing
        assert.equal(await page.locator("#server-add-msg").textContent(), "");
      });
    });

    test("a held Enter in the address field adds the server once; a second Enter does not ask for an address", async () => {
      await withPage(browser, { viewport: size }, async ({ page, world }) => {
        await openList(page, "servers");
        await page.fill("#server-add-input", "127.0.0.1:1");
        await page.focus("#server-add-input");
        for (let i = 0; i < 3; i++) {
          await page.keyboard.down("Enter");
          await pause(40);
        }
        await page.keyboard.up("Enter");
        await waitIdle(page);
        await page.keyboard.press("Enter");
        await waitIdle(page);
        assert.deepEqual(world.readSettings().savedServers, ["127.0.0.1:1"]);
        assert.equal((await calls(page, "set_settings")).length, 1);
        assert.equal(await page.locator("#server-add-msg").textContent(), "Сервер добавлен: 127.0.0.1:1");
        // typing makes Enter ask again
        await page.keyboard.type(" ");
        await page.keyboard.press("Enter");
        assert.equal(await page.locator("#server-add-msg").textContent(), "Введите IP или домен сервера.");
      });
    });
  });
}
