// The page at the window's two sizes: the sidebar fits, the quick-server list shows its entry,
// path fields are monospace and every control shows where the keyboard focus is.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { launchBrowser, waitIdle, WINDOW_SIZES, withPage } from "./support/world.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const storeSession = (world) => world.storeSession();

// Every shown element of the sidebar whose box leaves the window or the sidebar, and whether the
// sidebar has to scroll.
const sidebarCuts = (page) => page.evaluate(() => {
  const sidebar = document.querySelector(".sidebar");
  const edge = sidebar.getBoundingClientRect();
  const cut = [];
  for (const e of sidebar.querySelectorAll("*")) {
    const r = e.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue; // not shown
    if (r.top < 0 || r.left < edge.left || r.bottom > innerHeight || r.right > edge.right) {
      cut.push(`${e.id || e.className || e.tagName}: ${Math.round(r.top)}..${Math.round(r.bottom)}`);
    }
  }
  return { cut, scrolls: sidebar.scrollHeight > sidebar.clientHeight };
});

// The visible buttons of the account box, each with whether a click at its centre reaches it.
const accountButtons = (page) => page.evaluate(() =>
  Array.from(document.querySelectorAll("#sidebar-account button")).filter((b) => b.offsetParent !== null).map((b) => {
    const r = b.getBoundingClientRect();
    return [b.id, document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === b];
  }));

// What the quick-server list shows: the drawn text, whether all of it fits, how it is cut, and
// the tool tip.
const quickServer = (page) => page.evaluate(() => {
  const select = document.getElementById("quick-server-select");
  const shown = document.getElementById("quick-server-text");
  const style = getComputedStyle(shown);
  const r = shown.getBoundingClientRect();
  const s = select.getBoundingClientRect();
  return {
    value: select.value,
    text: shown.textContent,
    fits: shown.scrollWidth <= shown.clientWidth,
    ellipsis: style.textOverflow === "ellipsis" && style.overflow === "hidden" && style.whiteSpace === "nowrap",
    inside: r.left >= s.left && r.right <= s.right - 20 && r.top >= s.top && r.bottom <= s.bottom,
    title: select.title,
  };
});

const LONG_SERVER = "survival-and-creative-worlds-of-a-server-network-with-a-long-name.play.example-network.org:25565";

for (const size of WINDOW_SIZES) {
  describe(`layout at ${size.width}×${size.height}`, () => {
    // account state -> the account buttons that must be shown whole
    const accounts = [
      { name: "a guest", prepare: () => {}, buttons: ["browser-auth-btn", "open-auth-btn"] },
      { name: "a logged-in player", prepare: storeSession, buttons: ["logout-btn"] },
    ];
    for (const a of accounts) {
      test(`the whole sidebar fits for ${a.name}`, async () => {
        await withPage(browser, { viewport: size, fakes: true, prepare: a.prepare }, async ({ page }) => {
          assert.deepEqual(await page.evaluate(() => [innerWidth, innerHeight]), [size.width, size.height]);
          assert.deepEqual(await sidebarCuts(page), { cut: [], scrolls: false });
          assert.deepEqual(await accountButtons(page), a.buttons.map((id) => [id, true]));
        });
      });
    }

    test("the sidebar still scrolls on its own when its content is taller", async () => {
      const tall = { ownedCosmetics: [], user: { username: "x".repeat(400), role: "USER", mcNick: "y".repeat(400) } };
      const fakes = { website: { scripts: [{ method: "GET", path: "/api/v1/auth/me", status: 200, body: tall }] } };
      await withPage(browser, { viewport: size, fakes, prepare: storeSession }, async ({ page }) => {
        const sidebar = page.locator(".sidebar");
        assert.equal(await sidebar.evaluate((s) => s.scrollHeight > s.clientHeight), true);
        await page.locator("#logout-btn").scrollIntoViewIfNeeded();
        assert.deepEqual(await accountButtons(page), [["logout-btn", true]]);
      });
    });

    test("the quick-server list shows the whole chosen entry, or an ellipsis and the whole text as its tool tip", async () => {
      const prepare = (w) => w.writeSettings({ savedServers: ["mc.example.org", LONG_SERVER], quickServer: LONG_SERVER });
      await withPage(browser, { viewport: size, prepare }, async ({ page }) => {
        const long = await quickServer(page);
        assert.deepEqual(long, { value: LONG_SERVER, text: LONG_SERVER, fits: false, ellipsis: true, inside: true, title: LONG_SERVER });

        await page.selectOption("#quick-server-select", "");
        const first = await quickServer(page);
        const main = "Обычный запуск (Главное меню)";
        assert.deepEqual(first, { value: "", text: main, fits: true, ellipsis: true, inside: true, title: main });

        await page.selectOption("#quick-server-select", "mc.example.org");
        await waitIdle(page);
        assert.deepEqual(await quickServer(page),
          { value: "mc.example.org", text: "mc.example.org", fits: true, ellipsis: true, inside: true, title: "mc.example.org" });

        // a server added on the servers page is shown as the chosen entry
        await page.click('.nav-item[data-page="servers"]');
        await page.fill("#server-add-input", "play.example.net");
        await page.click("#server-add-btn");
        await waitIdle(page);
        assert.equal((await quickServer(page)).text, "play.example.net");
        assert.equal((await quickServer(page)).title, "play.example.net");
      });
    });

    test("the path fields use the monospace font of the log texts", async () => {
      await withPage(browser, { viewport: size }, async ({ page }) => {
        const fonts = await page.evaluate(() => {
          const font = (id) => getComputedStyle(document.getElementById(id)).fontFamily;
          return {
            paths: ["custom-jvm", "mc-dir-input", "custom-java-input"].map(font),
            mono: font("latest-log-pre"),
            text: font("offline-nick-input"),
          };
        });
        assert.match(fonts.mono, /^Consolas, monospace$/);
        assert.deepEqual(fonts.paths, [fonts.mono, fonts.mono, fonts.mono]);
        assert.notEqual(fonts.text, fonts.mono);
      });
    });
  });
}

// The focus ring of the focused control: an outline at least 2 px wide, in a colour that stands
// out from the dark ground.
const focusRing = (page) => page.evaluate(() => {
  const a = document.activeElement;
  const s = getComputedStyle(a);
  const name = a.id || a.dataset.page || a.dataset.modtab || a.dataset.mode || a.className;
  return { name, style: s.outlineStyle, width: parseFloat(s.outlineWidth), color: s.outlineColor };
});

// Every control of the page that the keyboard can reach now.
const reachable = (page) => page.evaluate(() =>
  Array.from(document.querySelectorAll("button, input, select, a[href], [tabindex]"))
    .filter((c) => !c.disabled && c.offsetParent !== null && c.tabIndex >= 0 && !c.closest("[inert]") &&
      getComputedStyle(c).visibility === "visible")
    .map((c) => c.id || c.dataset.page || c.dataset.modtab || c.dataset.mode || c.className));

// Tabs once round the whole document and gives the ring of each control on the way. The focus goes
// from the last control straight back to the first, never to the body in between.
async function walk(page) {
  const seen = [];
  for (let i = 0; i < 160; i++) {
    await page.keyboard.press("Tab");
    const where = await page.evaluate(() => {
      const a = document.activeElement;
      if (!a || a === document.body) return "body";
      if (!window.__qmWalkStart) window.__qmWalkStart = a;
      else if (a === window.__qmWalkStart) return "round";
      return "control";
    });
    if (where === "body") throw new Error("Tab left the controls after " + JSON.stringify(seen.map((r) => r.name)));
    if (where === "round") {
      await page.evaluate(() => { window.__qmWalkStart = null; });
      return seen;
    }
    seen.push(await focusRing(page));
  }
  throw new Error("Tab never came round: " + JSON.stringify(seen.map((r) => r.name)));
}

const PAGES = ["play", "mods", "servers", "modconfig", "settings", "logs", "screenshots", "cloud"];

for (const size of WINDOW_SIZES) {
  test(`every control shows the keyboard focus at ${size.width}×${size.height}`, async () => {
    const prepare = (w) => {
      w.writeSettings({ savedServers: ["mc.example.org"] });
      w.writeGameFile("screenshots/shot.png", "png");
      w.writeGameFile("mods/extra.jar", "jar");
    };
    await withPage(browser, { viewport: size, prepare }, async ({ page }) => {
      const views = PAGES.map((p) => [p, null]);
      views.splice(2, 0, ["mods", "modrinth"]);
      for (const [p, tab] of views) {
        await page.click(`.nav-item[data-page="${p}"]`);
        if (tab) await page.click(`.seg-btn[data-modtab="${tab}"]`);
        await waitIdle(page);
        const rings = await walk(page);
        const bad = rings.filter((r) => r.style === "none" || !(r.width >= 2) || r.color === "rgba(0, 0, 0, 0)");
        assert.deepEqual(bad, [], `page ${p}`);
        const names = new Set(rings.map((r) => r.name));
        const missed = (await reachable(page)).filter((n) => !names.has(n));
        assert.deepEqual(missed, [], `page ${p}`);
      }
      // and in the login dialog
      await page.click("#open-auth-btn");
      const rings = [];
      for (let i = 0; i < 7; i++) {
        await page.keyboard.press("Tab");
        rings.push(await focusRing(page));
      }
      assert.deepEqual(rings.filter((r) => r.style === "none" || !(r.width >= 2)), []);
    });
  });
}

// The boxes of every control of the shown page, by name.
const controlBoxes = (page) => page.evaluate(() => {
  const out = {};
  for (const c of document.querySelectorAll("section.page.active button, section.page.active input, section.page.active select")) {
    const r = c.getBoundingClientRect();
    out[c.id || c.className] = [r.left, r.top, r.width, r.height].map(Math.round);
  }
  return out;
});

for (const size of WINDOW_SIZES) {
  test(`at ${size.width}×${size.height} "Настройки сохранены" moves no control and covers none`, async () => {
    await withPage(browser, { viewport: size }, async ({ page }) => {
      await page.click('.nav-item[data-page="settings"]');
      const before = await controlBoxes(page);
      // the message goes again after 2 s: it is measured the moment it shows, not read once later
      await page.evaluate(() => {
        const m = document.getElementById("settings-msg");
        window.__qmMsg = null;
        new MutationObserver((_, observer) => {
          if (m.classList.contains("hidden")) return;
          observer.disconnect();
          const r = m.getBoundingClientRect();
          const view = document.querySelector(".content").getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          const covered = Array.from(document.querySelectorAll("#page-settings button, #page-settings input, #page-settings select, #page-settings label"))
            .filter((c) => {
              const b = c.getBoundingClientRect();
              return b.left < r.right && b.right > r.left && b.top < r.bottom && b.bottom > r.top && !c.contains(m);
            })
            .map((c) => c.id || c.textContent.slice(0, 20));
          const controls = {};
          for (const c of document.querySelectorAll("section.page.active button, section.page.active input, section.page.active select")) {
            const b = c.getBoundingClientRect();
            controls[c.id || c.className] = [b.left, b.top, b.width, b.height].map(Math.round);
          }
          window.__qmMsg = {
            text: m.textContent,
            shown: true,
            inView: r.top >= view.top && r.bottom <= Math.min(view.bottom, innerHeight) && r.left >= view.left && r.right <= view.right,
            onTop: m.contains(hit),
            covered,
            controls,
          };
        }).observe(m, { attributes: true, attributeFilter: ["class"] });
      });
      await page.click("#save-settings-btn");
      await page.waitForFunction(() => window.__qmMsg !== null);
      const { controls, ...msg } = await page.evaluate(() => window.__qmMsg);
      assert.deepEqual(msg, { text: "Настройки сохранены", shown: true, inView: true, onTop: true, covered: [] });
      assert.deepEqual(controls, before);
      await waitIdle(page);
    });
  });
}

// Contrast of the page's colours as drawn (support/contrast.js, shared with the window tests).
const contrastScript = fs.readFileSync(new URL("./support/contrast.js", import.meta.url), "utf8");
const contrasts = async (page) => {
  await page.evaluate(contrastScript);
  return page.evaluate(() => window.qmContrasts());
};

for (const size of WINDOW_SIZES) {
  test(`at ${size.width}×${size.height} white text on the accent reaches 4.5:1 and the main mod's disabled toggle 3:1`, async () => {
    const prepare = (w) => w.writeGameFile("mods/quillmarrow-1.1.4.jar", "jar");
    await withPage(browser, { viewport: size, prepare }, async ({ page }) => {
      await page.click('.nav-item[data-page="mods"]');
      await waitIdle(page);
      const { text, outline } = await contrasts(page);
      assert.ok(text.length >= 8, JSON.stringify(text));
      assert.deepEqual(text.filter(([, r]) => r < 4.5), []);
      assert.deepEqual(outline.map(([n]) => n), ["quillmarrow-1.1.4.jar"]);
      assert.deepEqual(outline.filter(([, r]) => r < 3), []);
      // and under the pointer
      await page.click('.nav-item[data-page="play"]');
      await page.hover("#play-btn");
      const hovered = (await contrasts(page)).text.filter(([n]) => n === "play-btn");
      assert.equal(hovered.length, 1);
      assert.ok(hovered[0][1] >= 4.5, JSON.stringify(hovered));
    });
  });
}

// How far the focused control's ring is cut (support/ring_cut.js, shared with the window tests).
const ringCutScript = fs.readFileSync(new URL("./support/ring_cut.js", import.meta.url), "utf8");
const ringCut = async (page) => {
  await page.evaluate(ringCutScript);
  return page.evaluate(() => window.qmRingCut());
};

const focusName = (page) => page.evaluate(() => {
  const a = document.activeElement;
  const row = a.closest(".mod-row");
  if (row) return `${row.querySelector("b").textContent}: ${a.textContent}`;
  return a.id || (a.dataset.page && "nav:" + a.dataset.page) || a.dataset.modtab || a.dataset.mode || a.className;
});

const catalogueHit = (id, title) => ({
  project_id: id, project_type: "mod", slug: id, author: "someone", title, description: `${title} does things`,
  categories: ["fabric"], versions: ["1.21.11"], downloads: 1, follows: 0,
});

for (const size of WINDOW_SIZES) {
  test(`at ${size.width}×${size.height} no focus ring is cut by a scrolling box, in a keyboard walk both ways round every page`, async () => {
    const prepare = (w) => {
      w.writeSettings({ savedServers: ["a.example.org", "b.example.org", "c.example.org"] });
      w.writeGameFile("screenshots/shot.png", "png");
      w.writeGameFile("mods/extra.jar", "jar");
    };
    const hits = Array.from({ length: 15 }, (_, i) => catalogueHit(`mod${i}`, `Mod ${i}`));
    const fakes = { catalogue: { hits, projects: [{ id: "mod3" }] } };
    await withPage(browser, { viewport: size, prepare, fakes }, async ({ page }) => {
      const cuts = [];
      const note = async (how) => {
        const cut = await ringCut(page);
        if (Object.keys(cut).length) cuts.push(`${how} ${await focusName(page)}: ${JSON.stringify(cut)}`);
      };
      const views = PAGES.map((p) => [p, null]);
      views.splice(2, 0, ["mods", "modrinth"]);
      for (const [p, tab] of views) {
        await page.click(`.nav-item[data-page="${p}"]`);
        if (tab) {
          await page.click(`.seg-btn[data-modtab="${tab}"]`);
          await page.click("#modrinth-rec-btn");
        }
        await waitIdle(page);
        let steps = 0;
        for (const key of ["Tab", "Shift+Tab"]) {
          await page.focus('.nav-item[data-page="play"]');
          do {
            await page.keyboard.press(key);
            await note(`${p} ${key}`);
            steps++;
          } while ((await focusName(page)) !== "nav:play" && steps < 200);
        }
        assert.ok(steps > 20 && steps < 200, `${p}: ${steps} steps`);
      }
      // a hit installed from the keyboard rests the focus on its own row, in view
      await page.click('.nav-item[data-page="mods"]');
      await page.click('.seg-btn[data-modtab="modrinth"]');
      await waitIdle(page);
      await page.focus('#modrinth-list .mr-install-btn[data-pid="mod3"]');
      await page.keyboard.press("Enter");
      await waitIdle(page);
      assert.equal(await page.evaluate(() =>
        document.activeElement.matches("#modrinth-list .mod-row") && document.activeElement.getAttribute("aria-label")), "Mod 3");
      await note("after the install");
      assert.deepEqual(cuts, []);
    });
  });
}

// The logs page fits the content area at every height of the window from its least one up: the
// spacing gives way in a low window, and the page never scrolls for want of a few pixels.
test("the logs page fits the window at every height from 520 up, at both widths", async () => {
  await withPage(browser, {}, async ({ page }) => {
    await page.click('.nav-item[data-page="logs"]');
    await waitIdle(page);
    const over = [];
    for (const width of [840, 920]) {
      for (const height of [520, 540, 559, 560, 561, 562, 564, 565, 580, 600, 601, 620, 700]) {
        await page.setViewportSize({ width, height });
        const by = await page.evaluate(() => {
          const c = document.querySelector(".content");
          return c.scrollHeight - c.clientHeight;
        });
        if (by > 0) over.push(`${width}×${height}: ${by} px`);
      }
    }
    assert.deepEqual(over, []);
  });
});
