// Account box, login dialog, browser login, logout and the manifest, against the fake website.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { assertInert, HOSTILE } from "./support/hostile.mjs";
import { hasHidden, held, launchBrowser, letGo, PLAYER_SESSION, text, waitIdle, WINDOW_SIZES, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const authFile = (world) => world.authFile();
const storeSession = (world, session) => world.storeSession(session);
const PLAYER = PLAYER_SESSION;

async function accountBox(page) {
  return {
    role: await text(page, "#acc-role"),
    name: await text(page, "#acc-name"),
    nick: await text(page, "#acc-nick"),
    stat: await text(page, "#stat-account"),
    loginShown: !(await hasHidden(page, "#browser-auth-btn")) && !(await hasHidden(page, "#open-auth-btn")),
    logoutShown: !(await hasHidden(page, "#logout-btn")),
  };
}

const GUEST = {
  role: "ГОСТЬ", name: "Не выполнен вход", nick: "Войдите через сайт или играйте офлайн",
  stat: "Не авторизован", loginShown: true, logoutShown: false,
};

describe("account", () => {
  test("a stored session is restored at start-up", async () => {
    const scenario = { website: { accounts: [{ username: "vip", password: "pw", role: "ADMIN", mcNick: "", token: "vip-token" }] } };
    await withPage(browser, { fakes: scenario, prepare: (w) => storeSession(w, { ...PLAYER, token: "vip-token", username: "vip" }) },
      async ({ page }) => {
        assert.deepEqual(await accountBox(page), {
          role: "ADMIN", name: "vip", nick: "MC ник не привязан", stat: "vip • 0 предм.", loginShown: false, logoutShown: true,
        });
      });
  });

  test("a session the website refuses shows the cached profile the same way", async () => {
    await withPage(browser, { fakes: true, prepare: (w) => storeSession(w, { ...PLAYER, token: "unknown-token", username: "offline-guy", role: "" }) },
      async ({ page }) => {
        assert.deepEqual(await accountBox(page), {
          role: "USER", name: "offline-guy", nick: "MC: PlayerNick", stat: "offline-guy • 0 предм.", loginShown: false, logoutShown: true,
        });
      });
  });

  test("login with the password shows the account and closes the dialog", async () => {
    await withPage(browser, { fakes: true }, async ({ page, world }) => {
      assert.deepEqual(await accountBox(page), GUEST);
      await page.click("#open-auth-btn");
      await page.fill("#auth-user", " player ");
      await page.fill("#auth-pass", "secret");
      await page.click('#auth-form button[type="submit"]');
      await waitIdle(page);
      assert.equal(await hasHidden(page, "#auth-modal"), true);
      assert.deepEqual(await accountBox(page), {
        role: "USER", name: "player", nick: "MC: PlayerNick", stat: "player • 0 предм.", loginShown: false, logoutShown: true,
      });
      assert.equal(JSON.parse(fs.readFileSync(authFile(world), "utf8")).username, "player");
      // the fields keep their contents
      assert.equal(await page.inputValue("#auth-user"), " player ");
    });
  });

  test("a refused login shows the website's text and keeps the dialog open", async () => {
    await withPage(browser, { fakes: true }, async ({ page, harness }) => {
      const expected = (await harness.invoke("auth_submit", { mode: "login", username: "player", password: "wrong-pw", mcNick: "" })).error;
      assert.ok(expected);
      await page.click("#open-auth-btn");
      await page.fill("#auth-user", "player");
      await page.fill("#auth-pass", "wrong-pw");
      await page.click('#auth-form button[type="submit"]');
      await waitIdle(page);
      assert.equal(await text(page, "#auth-err"), expected);
      assert.equal(await hasHidden(page, "#auth-err"), false);
      assert.equal(await hasHidden(page, "#auth-modal"), false);
      assert.deepEqual(await accountBox(page), GUEST);
      // the next try hides the old error first, and a success closes the dialog
      await page.fill("#auth-pass", "secret");
      await page.click('#auth-form button[type="submit"]');
      await waitIdle(page);
      assert.equal(await hasHidden(page, "#auth-err"), true);
      assert.equal(await hasHidden(page, "#auth-modal"), true);
    });
  });

  test("registration creates the account with its nickname", async () => {
    await withPage(browser, { fakes: true }, async ({ page, fakes }) => {
      await page.click("#open-auth-btn");
      await page.click('.m-tab[data-mode="register"]');
      await page.fill("#auth-user", "newbie");
      await page.fill("#auth-pass", "longpassword");
      await page.fill("#auth-nick", " NewNick ");
      await page.click('#auth-form button[type="submit"]');
      await waitIdle(page);
      assert.deepEqual(await accountBox(page), {
        role: "USER", name: "newbie", nick: "MC: NewNick", stat: "newbie • 0 предм.", loginShown: false, logoutShown: true,
      });
      const sent = await fakes.siteRequests("POST", "/api/v1/auth/register");
      assert.deepEqual(JSON.parse(sent[0].body), { mcNick: "NewNick", password: "longpassword", username: "newbie" });
    });
  });

  test("browser login: the browser comes back with the token", async () => {
    await withPage(browser, { fakes: true }, async ({ page, world, fakes }) => {
      await page.click("#browser-auth-btn");
      await waitIdle(page);
      assert.ok(world.opened()[0].startsWith(fakes.site + "/?launcher_callback="), world.opened()[0]);
      assert.deepEqual(await accountBox(page), {
        role: "USER", name: "player", nick: "MC: PlayerNick", stat: "player • 0 предм.", loginShown: false, logoutShown: true,
      });
      assert.equal(await text(page, "#browser-auth-btn"), "Войти через браузер");
      assert.equal(await page.isDisabled("#browser-auth-btn"), false);
      assert.equal(await hasHidden(page, "#launch-error"), true);
    });
  });

  test("a browser login that goes through while the password dialog is open closes the dialog", async () => {
    await withPage(browser, { fakes: true, hold: ["auth_browser_login"] }, async ({ page }) => {
      await page.click("#browser-auth-btn");
      await held(page, "auth_browser_login");
      await page.click("#open-auth-btn");
      assert.equal(await hasHidden(page, "#auth-modal"), false);
      letGo(page, "auth_browser_login");
      await waitIdle(page);
      assert.equal((await accountBox(page)).name, "player");
      assert.equal(await hasHidden(page, "#auth-modal"), true);
      assert.equal(await page.evaluate(() => document.querySelector(".app").inert), false);
      assert.equal(await page.evaluate(() => document.activeElement.id), "logout-btn");
    });
  });
});

// Whether `selector` is shown whole where the player looks: inside the window and the visible part
// of its scrolling box, and on top at its centre.
const inView = (page, selector) => page.locator(selector).evaluate((e) => {
  const r = e.getBoundingClientRect();
  const box = e.closest(".sidebar, .content").getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  const inside = r.height > 0 && r.top >= Math.max(0, box.top) && r.bottom <= Math.min(innerHeight, box.bottom);
  return inside && !!hit && e.contains(hit) ? "in view" : `${Math.round(r.top)}..${Math.round(r.bottom)} of ${innerHeight}`;
});

for (const size of WINDOW_SIZES) {
  describe(`a failed browser login at ${size.width}×${size.height}`, () => {
    for (const from of ["cloud", "logs", "play"]) {
      test(`started on the page ${from}: its error shows in the account box, in view, and nowhere else`, async () => {
        await withPage(browser, { viewport: size, fakes: { website: { browserToken: "refused-token" } } }, async ({ page }) => {
          await page.click(`.nav-item[data-page="${from}"]`);
          await waitIdle(page);
          await page.evaluate(() => {
            window.__qmLabels = [];
            const b = document.getElementById("browser-auth-btn");
            new MutationObserver(() => window.__qmLabels.push([b.textContent, b.disabled]))
              .observe(b, { childList: true, attributes: true, subtree: true, characterData: true });
          });
          await page.click("#browser-auth-btn");
          await waitIdle(page);
          const labels = await page.evaluate(() => window.__qmLabels);
          assert.ok(labels.some(([label, disabled]) => label === "Ожидаю браузер..." && disabled), JSON.stringify(labels));
          assert.equal(await text(page, "#browser-auth-btn"), "Войти через браузер");
          assert.equal(await page.isDisabled("#browser-auth-btn"), false);
          assert.deepEqual(await accountBox(page), GUEST);
          assert.equal(await text(page, "#browser-auth-err"), "Сессия недействительна"); // the fake website's refusal
          assert.equal(await inView(page, "#browser-auth-err"), "in view");
          // the open page stays, and the play page shows no error of its own
          assert.equal(await page.locator("section.page.active").getAttribute("id"), "page-" + from);
          await page.click('.nav-item[data-page="play"]');
          assert.equal(await hasHidden(page, "#launch-error"), true);
          assert.equal(await inView(page, "#browser-auth-err"), "in view");
        });
      });
    }

    test("the error goes when the player logs in with the password", async () => {
      await withPage(browser, { viewport: size, fakes: { website: { browserToken: "refused-token" } } }, async ({ page }) => {
        await page.click("#browser-auth-btn");
        await waitIdle(page);
        assert.equal(await hasHidden(page, "#browser-auth-err"), false);
        await page.click("#open-auth-btn");
        await page.fill("#auth-user", "player");
        await page.fill("#auth-pass", "secret");
        await page.press("#auth-pass", "Enter");
        await waitIdle(page);
        assert.equal((await accountBox(page)).name, "player");
        assert.equal(await hasHidden(page, "#browser-auth-err"), true);
      });
    });
  });
}

describe("account and website", () => {
  test("logout deletes the session and shows the guest view", async () => {
    await withPage(browser, { fakes: true, prepare: (w) => storeSession(w, PLAYER) }, async ({ page, world }) => {
      assert.equal((await accountBox(page)).logoutShown, true);
      await page.click("#logout-btn");
      await waitIdle(page);
      assert.deepEqual(await accountBox(page), GUEST);
      assert.equal(fs.existsSync(authFile(world)), false);
    });
  });

  test("a profile with cosmetics counts them", async () => {
    const me = { ownedCosmetics: [{ id: "cape" }, { id: "hat" }, { id: "wings" }], user: { username: "rich", role: "VIP", mcNick: "Rich" } };
    const scenario = { website: { scripts: [{ method: "GET", path: "/api/v1/auth/me", status: 200, body: me }] } };
    await withPage(browser, { fakes: scenario, prepare: (w) => storeSession(w, PLAYER) }, async ({ page }) => {
      assert.equal(await text(page, "#stat-account"), "rich • 3 предм.");
      assert.equal(await text(page, "#acc-role"), "VIP");
    });
  });
});

describe("manifest", () => {
  test("shows the versions, the digest and the news", async () => {
    await withPage(browser, { fakes: true }, async ({ page, harness }) => {
      const manifest = (await harness.invoke("fetch_manifest")).value;
      assert.equal(await text(page, "#manifest-ver"), "Мод 1.1.4+1.21.11 • MC 1.21.11");
      assert.equal(await text(page, "#stat-sha"), manifest.modSha256.slice(0, 12) + "...");
      const news = await page.locator("#news-list .news-item").evaluateAll((items) =>
        items.map((i) => [i.querySelector("b").textContent, Array.from(i.querySelectorAll("li")).map((l) => l.textContent)]));
      assert.deepEqual(news, [["1.1.4 — Обновление 1.1.4", ["Исправления", "Новые косметики"]]]);
    });
  });

  // manifest -> digest tile, news texts
  const cases = [
    { name: "no digest and an empty news list", manifest: { modVersion: "2.0", mcVersion: "1.21.11", news: [] },
      sha: "Активен", news: "Свежих новостей пока нет." },
    { name: "an empty digest and no news key", manifest: { modVersion: "2.0", mcVersion: "1.21.11", modSha256: "" },
      sha: "Активен", news: "Свежих новостей пока нет." },
    { name: "an entry without items", manifest: { modSha256: "ABCDEF0123456789", news: [{ version: "3", title: "Т" }] },
      sha: "ABCDEF012345...", news: "3 — Т", items: 0 },
  ];
  for (const c of cases) {
    test(`a manifest with ${c.name}`, async () => {
      await withPage(browser, { fakes: { website: { manifest: c.manifest } } }, async ({ page }) => {
        assert.equal(await text(page, "#stat-sha"), c.sha);
        assert.equal(await text(page, "#news-list"), c.news);
        if (c.items !== undefined) assert.equal(await page.locator("#news-list li").count(), c.items);
      });
    });
  }
});

describe("injection table: website texts", () => {
  for (const [i, bad] of HOSTILE.entries()) {
    test(`hostile text ${i} from the website`, async () => {
      const scenario = {
        website: {
          accounts: [{ username: bad, password: "secret1", role: bad, mcNick: bad, token: "bad-token" }],
          manifest: { modVersion: bad, mcVersion: bad, modSha256: bad, news: [{ version: bad, title: bad, items: [bad, bad] }] },
          scripts: [{ method: "POST", path: "/api/v1/auth/register", status: 409, body: { error: bad, message: bad } }],
        },
      };
      await withPage(browser, { fakes: scenario, prepare: (w) => storeSession(w, { ...PLAYER, token: "bad-token" }) },
        async ({ page, harness }) => {
          assert.equal(await text(page, "#acc-name"), bad);
          assert.equal(await text(page, "#acc-role"), bad);
          assert.equal(await text(page, "#acc-nick"), "MC: " + bad);
          assert.equal(await text(page, "#stat-account"), bad + " • 0 предм.");
          assert.equal(await text(page, "#manifest-ver"), `Мод ${bad} • MC ${bad}`);
          assert.equal(await text(page, "#stat-sha"), bad.slice(0, 12) + "...");
          assert.equal(await text(page, "#news-list b"), `${bad} — ${bad}`);
          assert.deepEqual(await page.locator("#news-list li").allTextContents(), [bad, bad]);
          await assertInert(page);

          const expected = (await harness.invoke("auth_submit", { mode: "register", username: "abc", password: "abcdef", mcNick: "" })).error;
          assert.equal(expected, bad);
          await page.click("#logout-btn");
          await waitIdle(page);
          await page.click("#open-auth-btn");
          await page.click('.m-tab[data-mode="register"]');
          await page.fill("#auth-user", "abc");
          await page.fill("#auth-pass", "abcdef");
          await page.click('#auth-form button[type="submit"]');
          await waitIdle(page);
          assert.equal(await text(page, "#auth-err"), expected);
          await assertInert(page);
        });
    });
  }
});
