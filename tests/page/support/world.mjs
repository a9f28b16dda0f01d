// Test support for the page tests: a dispatch harness serving the real commands and the embedded
// page in its own temporary world (launcher data folder, game folder, home, PATH), and Debian's
// Chromium driven through playwright-core.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

export const HARNESS = process.env.QM_DISPATCH_HARNESS || "";
export const PAGE_WORLD = process.env.QM_PAGE_WORLD || "";
export const CHROMIUM = process.env.QM_CHROMIUM || "/usr/bin/chromium";

const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// A loopback address on which nothing listens: the port is bound once and released.
export async function closedBase() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return `http://127.0.0.1:${port}`;
}

// One temporary world: the folders the launcher reads through its environment.
// The stored session of a logged-in player, as auth.json holds it.
export const PLAYER_SESSION = { apiBase: "", token: "player-token", username: "player", role: "USER", mcNick: "PlayerNick" };

// The fakes of a whole game install: the game services, and a fake Java that records its runs in
// the world's javaRecordDir().
export function gameScenario(world) {
  fs.mkdirSync(world.javaRecordDir(), { recursive: true });
  return { game: { javaRecordDir: world.javaRecordDir() } };
}

export class World {
  constructor(name = "qm-page-") {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), name));
    this.local = path.join(this.root, "local");
    this.roaming = path.join(this.root, "roaming");
    this.home = path.join(this.root, "home");
    this.bin = path.join(this.root, "bin");
    for (const d of [this.local, this.roaming, this.home, this.bin]) fs.mkdirSync(d, { recursive: true });
    this.dataDir = path.join(this.local, "QuillMarrowLauncher");
    this.gameDir = path.join(this.roaming, ".minecraft");
    this.openedLog = path.join(this.root, "opened.log");
    // The desktop opener: records what it was asked to open; a web address is visited as a
    // browser would, following redirects (the browser login hands its token back that way).
    this.writeScript("xdg-open", [
      "#!/bin/sh",
      `printf '%s\\n' "$1" >> '${this.openedLog}'`,
      `case "$1" in http://*) /usr/bin/curl -s -L --noproxy '*' --max-time 30 -o /dev/null "$1" & ;; esac`,
      "",
    ].join("\n"));
  }

  writeScript(name, text) {
    const file = path.join(this.bin, name);
    fs.writeFileSync(file, text, { mode: 0o755 });
    return file;
  }

  settingsFile() {
    return path.join(this.dataDir, "settings.json");
  }

  writeSettings(settings) {
    fs.mkdirSync(this.dataDir, { recursive: true });
    fs.writeFileSync(this.settingsFile(), JSON.stringify(settings, null, 2));
  }

  authFile() {
    return path.join(this.dataDir, "auth.json");
  }

  // Stores a website session in auth.json, by default a logged-in player's.
  storeSession(session = PLAYER_SESSION) {
    fs.mkdirSync(this.dataDir, { recursive: true });
    fs.writeFileSync(this.authFile(), JSON.stringify(session));
  }

  javaRecordDir() {
    return path.join(this.root, "java-record");
  }

  readSettings() {
    return JSON.parse(fs.readFileSync(this.settingsFile(), "utf8"));
  }

  // Makes a file immutable: the launcher still reads it but can no longer write it, until
  // `unlock` (see canLockFiles).
  lock(file) {
    execFileSync("chattr", ["+i", file]);
    (this.locked ??= new Set()).add(file);
  }

  unlock(file) {
    execFileSync("chattr", ["-i", file]);
    this.locked?.delete(file);
  }

  game(...parts) {
    return path.join(this.gameDir, ...parts);
  }

  writeGameFile(rel, content) {
    const file = this.game(...rel.split("/"));
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
    return file;
  }

  // The runs of the fake `java` that records into `dir` (as tests/support/fake_java.cpp writes
  // them): each run's arguments.
  javaRuns(dir) {
    const log = path.join(dir, "runs.log");
    if (!fs.existsSync(log)) return [];
    return fs.readFileSync(log, "utf8").split("\n").filter(Boolean).map((id) => {
      const args = fs.readFileSync(path.join(dir, `run-${id}.args`), "utf8");
      return args.split("\0").slice(0, -1);
    });
  }

  opened() {
    return fs.existsSync(this.openedLog) ? fs.readFileSync(this.openedLog, "utf8").split("\n").filter(Boolean) : [];
  }

  remove() {
    for (const file of this.locked ?? []) this.unlock(file);
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

// Whether a test can make a file immutable (World.lock): root on a file system with the flag.
let lockable = null;
export function canLockFiles() {
  if (lockable === null) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qm-lock-"));
    const file = path.join(dir, "probe");
    fs.writeFileSync(file, "");
    try {
      execFileSync("chattr", ["+i", file], { stdio: "ignore" });
      execFileSync("chattr", ["-i", file], { stdio: "ignore" });
      lockable = true;
    } catch {
      lockable = false;
    }
    fs.rmSync(dir, { recursive: true, force: true });
  }
  return lockable;
}

// Starts the dispatch harness in `world`. `bases` maps option names without dashes
// ("site-base", "catalogue-base", ...) to addresses; every base that is not given points at a
// loopback port where nothing listens, so no test ever reaches the real network.
export async function startHarness(world, bases = {}) {
  if (!HARNESS) throw new Error("QM_DISPATCH_HARNESS is not set: run the page tests through ctest");
  const closed = await closedBase();
  const all = {
    "site-base": closed,
    "game-meta-base": closed,
    "asset-base": closed,
    "loader-meta-base": closed,
    "loader-maven-root": closed,
    "java-runtime-base": closed,
    "catalogue-base": closed,
    "default-mod-url": closed + "/mod.jar",
    ...bases,
  };
  const args = [];
  for (const [k, v] of Object.entries(all)) args.push("--" + k, v);
  const env = {
    PATH: world.bin,
    HOME: world.home,
    LOCALAPPDATA: world.local,
    APPDATA: world.roaming,
    XDG_DATA_HOME: path.join(world.home, ".local", "share"),
    LANG: "C.UTF-8",
  };
  const child = spawn(HARNESS, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => { stderr += d; });
  const port = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = /PORT (\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    child.on("exit", (code) => reject(new Error(`harness exited with ${code}: ${stderr}`)));
    child.on("error", reject);
  });
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    async invoke(cmd, args = {}) {
      const r = await fetch(base + "/invoke", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ cmd, args }),
      });
      return r.json();
    },
    async events() {
      const r = await fetch(base + "/events?since=0");
      return (await r.json()).events;
    },
    stop() {
      child.kill("SIGTERM");
    },
  };
}

// Debian's Chromium with one browser context whose pages every test of a file reuses (making a page
// is slow; loading the page anew from a new harness gives a fresh document each time).
// Starts the loopback fakes (tests/support/page_world.cpp) scripted by `scenario`.
export async function startFakes(world, scenario = {}) {
  if (!PAGE_WORLD) throw new Error("QM_PAGE_WORLD is not set: run the page tests through ctest");
  const file = path.join(world.root, "scenario.json");
  fs.writeFileSync(file, JSON.stringify(scenario));
  const child = spawn(PAGE_WORLD, [file], { env: { PATH: world.bin }, stdio: ["pipe", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => { stderr += d; });
  const lines = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      if (/^READY$/m.test(out)) resolve(out);
    });
    child.on("exit", (code) => reject(new Error(`page world exited with ${code}: ${stderr}`)));
    child.on("error", reject);
  });
  const base = (name) => new RegExp(`^${name} (\\S+)$`, "m").exec(lines)?.[1];
  const control = base("CONTROL");
  const post = async (p, body) => {
    const r = await fetch(control + p, { method: "POST", body: JSON.stringify(body) });
    if (!r.ok) throw new Error(`control ${p}: ${r.status}`);
  };
  const status = [];
  for (const m of lines.matchAll(/^STATUS (\d+) (\S+)$/gm)) status[Number(m[1])] = m[2];
  const gameBases = {};
  for (const m of lines.matchAll(/^BASE (\S+) (\S+)$/gm)) gameBases[m[1]] = m[2];
  return {
    site: base("SITE"),
    catalogue: base("CATALOGUE"),
    status,
    gameBases,
    async siteRequests(method, p) {
      const all = await (await fetch(control + "/website/requests")).json();
      return all.filter((r) => (!method || r.method === method) && (!p || r.path === p));
    },
    async storedConfig(token) {
      return (await fetch(control + "/website/config?token=" + encodeURIComponent(token))).json();
    },
    scriptSite: (reply) => post("/website/script", reply),
    restoreSite: (method, p) => post("/website/restore", { method, path: p }),
    stop() {
      child.stdin.end();
      child.kill("SIGTERM");
    },
  };
}

export async function launchBrowser() {
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
  const context = await browser.newContext({ viewport: { width: 920, height: 580 }, locale: "ru-RU", timezoneId: "Europe/Moscow" });
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  await context.addInitScript(instrument);
  browser.qmContext = context;
  browser.qmFree = [];
  return browser;
}

// Instruments the bridge: records every call and counts the calls in flight, so that a test can
// wait until the page has handled every reply (`waitIdle`); tells when the event stream is open.
// Each recorded call also carries `unsettled`: how many earlier calls had no answer yet when it
// was made.
function instrument() {
  window.__qmCalls = [];
  window.__qmPending = 0;
  let unsettled = 0;
  let bridge;
  Object.defineProperty(window, "__QM__", {
    configurable: true,
    get() { return bridge; },
    set(v) {
      const inner = v.core.invoke;
      const invoke = (cmd, args) => {
        window.__qmCalls.push({ cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)), unsettled });
        window.__qmPending++;
        unsettled++;
        const p = inner(cmd, args);
        // these run before the page's own continuation, which is attached to `p` after them
        const settled = () => { unsettled--; };
        p.then(settled, settled);
        // the page's own continuation runs in the microtasks right after `p` settles
        const done = () => setTimeout(() => { window.__qmPending--; }, 0);
        p.then(done, done);
        return p;
      };
      bridge = Object.freeze({ core: Object.freeze({ invoke }), event: v.event });
    },
  });
  const Native = window.EventSource;
  window.__qmEventsOpen = false;
  window.EventSource = function (url, options) {
    const source = new Native(url, options);
    source.addEventListener("open", () => { window.__qmEventsOpen = true; });
    return source;
  };
  window.EventSource.prototype = Native.prototype;
}

// The window's two sizes: the size it opens at and the least it can be made.
export const WINDOW_SIZES = [
  { width: 920, height: 580 },
  { width: 840, height: 520 },
];
const DEFAULT_VIEWPORT = WINDOW_SIZES[0];

// Loads the page from the harness into a free page of the browser's context, at `viewport`
// (default: the window's own size). `systemInfo` replaces fields of the machine's own system
// information for the memory-slider cases (the page reads nothing else from it). `scripted` maps a
// command name to a function of the arguments that gives the reply value instead of the command,
// for the few cases the real command must not run (a server address that would go to the system's
// name resolver). `hold` names commands whose calls are kept back on their way to the harness until
// the test lets them go (`held`, `letGo`): the real command then runs and answers as usual.
// `holdReplies` names commands that run at once but whose replies are kept back the same way (a
// slow reply of a command that has already done its work). Every other call reaches the real
// command. Page errors are collected in `page.errors`; `release(page)`
// hands the page back.
export async function openPage(browser, harness, { systemInfo, scripted, hold, holdReplies, viewport } = {}) {
  const page = browser.qmFree.pop() || (await browser.qmContext.newPage());
  page.errors = [];
  page.removeAllListeners("pageerror");
  page.on("pageerror", (e) => page.errors.push(String(e && e.message)));
  page.qmHeld = [];
  await page.unrouteAll({ behavior: "ignoreErrors" });
  await page.setViewportSize(viewport || DEFAULT_VIEWPORT);
  if (systemInfo || scripted || hold || holdReplies) {
    const gate = (cmd) => {
      let go;
      const wait = new Promise((resolve) => { go = resolve; });
      page.qmHeld.push({ cmd, go });
      return wait;
    };
    await page.route("**/invoke", async (route) => {
      const body = route.request().postDataJSON();
      if (holdReplies && body && holdReplies.includes(body.cmd)) {
        const response = await route.fetch();
        await gate(body.cmd);
        await route.fulfill({ response });
        return;
      }
      if (hold && body && hold.includes(body.cmd)) await gate(body.cmd);
      if (systemInfo && body && body.cmd === "get_system_info") {
        const real = await (await route.fetch()).json();
        await route.fulfill({ json: { ok: true, value: { ...real.value, ...systemInfo } } });
      } else if (scripted && body && scripted[body.cmd]) {
        await route.fulfill({ json: { ok: true, value: scripted[body.cmd](body.args) } });
      } else {
        await route.continue();
      }
    });
  }
  await page.goto(harness.base + "/index.html");
  return page;
}

// Waits until a call of `cmd` is held back (see `hold` of openPage); gives up after `limit` ms.
export async function held(page, cmd, limit = 20000) {
  const end = Date.now() + limit;
  while (!page.qmHeld.some((h) => h.cmd === cmd)) {
    if (Date.now() > end) throw new Error(`no call of ${cmd} arrived`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// Waits until `count` calls of `cmd` are held back at once.
export async function heldCount(page, cmd, count, limit = 20000) {
  const end = Date.now() + limit;
  while (page.qmHeld.filter((h) => h.cmd === cmd).length < count) {
    if (Date.now() > end) throw new Error(`fewer than ${count} calls of ${cmd} arrived`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// Lets the first held call of `cmd` go on to its command (the last one with `latest`).
export function letGo(page, cmd, { latest = false } = {}) {
  const all = page.qmHeld.map((h, i) => [h, i]).filter(([h]) => h.cmd === cmd);
  if (all.length === 0) throw new Error(`no call of ${cmd} is held`);
  const at = (latest ? all.at(-1) : all[0])[1];
  page.qmHeld.splice(at, 1)[0].go();
}

// A loopback catalogue whose search answers by query: `replies` maps a query to its hits, or to
// {status} for a refusal; other queries find nothing. Its address goes to the harness as
// "catalogue-base". Every other request goes on to the catalogue at `forward` once a test sets it
// (the page world's, which serves the projects and their files), else is refused.
export async function startQueryCatalogue(replies) {
  const http = await import("node:http");
  const catalogue = { forward: null };
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname !== "/v2/search" && catalogue.forward) {
      const r = await fetch(catalogue.forward + req.url);
      res.writeHead(r.status, { "Content-Type": r.headers.get("content-type") || "application/octet-stream" });
      res.end(Buffer.from(await r.arrayBuffer()));
      return;
    }
    const reply = url.pathname === "/v2/search" ? replies[url.searchParams.get("query")] ?? [] : { status: 404 };
    const status = Array.isArray(reply) ? 200 : reply.status;
    const hits = Array.isArray(reply) ? reply : [];
    res.writeHead(status, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ hits, offset: 0, limit: 15, total_hits: hits.length }));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  catalogue.base = `http://127.0.0.1:${server.address().port}`;
  catalogue.stop = () => new Promise((resolve) => server.close(resolve));
  return catalogue;
}

export async function release(browser, page) {
  for (const h of page.qmHeld.splice(0)) h.go();
  await page.unrouteAll({ behavior: "ignoreErrors" });
  await page.goto("about:blank");
  browser.qmFree.push(page);
}

// Waits until the start-up sequence has run to its last step (the manifest tile has changed).
export async function waitStartup(page) {
  await page.waitForFunction(() => document.getElementById("stat-sha").textContent !== "Ожидание манифеста");
  await page.waitForFunction(() => window.__qmEventsOpen === true);
  await waitIdle(page);
}

// Waits until `cond()` holds, for what happens outside the page (files that a started process
// writes); gives up after `limit` ms.
export async function waitFor(cond, limit = 20000) {
  const end = Date.now() + limit;
  while (!cond()) {
    if (Date.now() > end) throw new Error("condition not met");
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Waits until no command call of the page is in flight and the page has handled every reply.
export async function waitIdle(page) {
  await page.waitForFunction(() => window.__qmPending === 0);
}

// The calls of `cmd` that the page made so far, as {cmd, args}.
export async function calls(page, cmd) {
  return page.evaluate((name) => window.__qmCalls.filter((c) => c.cmd === name), cmd);
}

export async function text(page, selector) {
  return (await page.locator(selector).textContent()) ?? "";
}

export async function isShown(page, selector) {
  return page.locator(selector).evaluate((el) => !el.classList.contains("hidden") && el.offsetParent !== null);
}

export async function hasHidden(page, selector) {
  return page.locator(selector).evaluate((el) => el.classList.contains("hidden"));
}

// Runs `fn(ctx)` with a fresh world, a harness and an open page, and cleans up afterwards.
export async function withPage(browser, options, fn) {
  const world = new World();
  try {
    if (options.prepare) await options.prepare(world);
    const scenario = typeof options.fakes === "function" ? options.fakes(world) : options.fakes;
    const fakes = scenario ? await startFakes(world, scenario === true ? {} : scenario) : null;
    const bases = {
      ...(fakes ? { "site-base": fakes.site, "catalogue-base": fakes.catalogue, ...fakes.gameBases } : {}),
      ...(options.bases || {}),
    };
    const harness = await startHarness(world, bases).catch((e) => { fakes?.stop(); throw e; });
    try {
      const page = await openPage(browser, harness, options);
      try {
        if (options.waitStartup !== false) await waitStartup(page);
        await fn({ world, harness, page, fakes });
        if (page.errors.length) throw new Error("page errors: " + page.errors.join("; "));
      } finally {
        await release(browser, page);
      }
    } finally {
      harness.stop();
      fakes?.stop();
    }
  } finally {
    world.remove();
  }
}
