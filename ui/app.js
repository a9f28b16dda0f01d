"use strict";

// The launcher's page script. Every action is a named native command called through the page
// bridge; the only message that arrives unasked is "launch-status".
//
// Text that comes from outside (replies, error texts, input fields) is only ever put into the
// document as text nodes or attribute values set through the DOM, never parsed as markup.

const invoke = window.__QM__.core.invoke;
const listen = window.__QM__.event.listen;

// ---- Page state ----------------------------------------------------------------------------

let authMode = "login";
let currentSettings = null;
let sysInfo = null;
let currentCrashAction = null;
let currentSupportReport = "";

const DEFAULT_NICK = "QuillPlayer";
const RECOMMENDED_QUERY = "sodium lithium iris modmenu";

// ---- Shared helpers ------------------------------------------------------------------------

const $ = (id) => document.getElementById(id);

// Escapes a text for use inside markup, attribute values included (both quote characters).
function escapeHtml(str) {
  return String(str == null ? "" : str)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

// The text of a reply value: empty for a missing one.
function textOf(value) {
  return value == null ? "" : String(value);
}

// The text of a rejected command call.
function errorText(err) {
  return String(err);
}

function show(el) { el.classList.remove("hidden"); }
function hide(el) { el.classList.add("hidden"); }
function setShown(el, shown) { el.classList.toggle("hidden", !shown); }

// Creates an element; `props` may hold `className`, `text`, `title`, `dataset` and `attrs`.
function el(tag, props, children) {
  const node = document.createElement(tag);
  if (props) {
    if (props.className) node.className = props.className;
    if (props.text != null) node.textContent = props.text;
    if (props.title != null) node.title = props.title;
    if (props.dataset) for (const k of Object.keys(props.dataset)) node.dataset[k] = props.dataset[k];
    if (props.attrs) for (const k of Object.keys(props.attrs)) node.setAttribute(k, props.attrs[k]);
  }
  if (children) for (const c of children) if (c != null) node.append(c);
  return node;
}

function button(label, className, dataset) {
  return el("button", { className: "btn btn-sm " + className, text: label, dataset, attrs: { type: "button" } });
}

function emptyState(icon, heading, line) {
  return el("div", { className: "empty-state" }, [
    el("div", { className: "es-icon", text: icon }),
    el("div", { className: "es-title", text: heading }),
    el("div", { className: "muted", text: line }),
  ]);
}

function errorBanner(text) {
  return el("div", { className: "error-banner", text });
}

// Replaces the banner's whole class list, which also makes it visible.
function setBanner(banner, ok, text) {
  banner.className = ok ? "ok-banner" : "error-banner";
  banner.textContent = text;
}

function formatCount(n) {
  return Number(n || 0).toLocaleString("ru-RU");
}

function formatDateTime(ms) {
  return new Date(ms).toLocaleString("ru-RU");
}

// The settings in memory; read from the native side when the start-up could not load them.
async function ensureSettings() {
  if (!currentSettings) currentSettings = await invoke("get_settings");
  if (!Array.isArray(currentSettings.savedServers)) currentSettings.savedServers = [];
  return currentSettings;
}

function saveSettings() {
  return invoke("set_settings", { settings: currentSettings });
}

function selectedQuickServer() {
  return $("quick-server-select").value || "";
}

// ---- Navigation ----------------------------------------------------------------------------

const pageLoaders = {
  mods: () => loadMods(),
  servers: () => renderServersPage(),
  modconfig: () => loadModConfig(),
  logs: () => loadLogs(),
  screenshots: () => loadScreenshots(),
};

function switchPage(pageId) {
  for (const b of document.querySelectorAll(".nav-item")) b.classList.toggle("active", b.dataset.page === pageId);
  for (const s of document.querySelectorAll("section.page")) s.classList.toggle("active", s.id === "page-" + pageId);
  const load = pageLoaders[pageId];
  if (load) Promise.resolve().then(load).catch(() => {});
}

// ---- Progress ------------------------------------------------------------------------------

const PROGRESS_START = $("launch-progress-text").textContent;

// A new run starts from zero and its own first step, not from where the last run ended.
function resetProgress() {
  const fill = $("launch-progress-fill");
  const line = $("launch-progress-text");
  if (fill.style.width !== "" && fill.style.width !== "0%") fill.style.width = "0%";
  if (line.textContent !== PROGRESS_START) line.textContent = PROGRESS_START;
}

function onLaunchStatus(event) {
  const payload = (event && event.payload) || {};
  const progress = Number(payload.progress);
  const width = Number.isFinite(progress) ? Math.min(100, Math.max(0, progress)) : 0;
  show($("launch-progress-wrap"));
  $("launch-progress-fill").style.width = width + "%";
  $("launch-progress-text").textContent = textOf(payload.step);
}

// ---- Account -------------------------------------------------------------------------------

function renderAccount(me) {
  const user = me && typeof me === "object" ? me.user : null;
  if (!user || typeof user !== "object") {
    $("acc-role").textContent = "ГОСТЬ";
    $("acc-name").textContent = "Не выполнен вход";
    $("acc-nick").textContent = "Войдите через сайт или играйте офлайн";
    show($("browser-auth-btn"));
    show($("open-auth-btn"));
    hide($("logout-btn"));
    $("stat-account").textContent = "Не авторизован";
    return;
  }
  const username = textOf(user.username);
  const mcNick = textOf(user.mcNick);
  const owned = Array.isArray(me.ownedCosmetics) ? me.ownedCosmetics.length : 0;
  $("acc-role").textContent = textOf(user.role) || "USER";
  $("acc-name").textContent = username;
  $("acc-nick").textContent = mcNick ? "MC: " + mcNick : "MC ник не привязан";
  hide($("browser-auth-btn"));
  hide($("open-auth-btn"));
  show($("logout-btn"));
  $("stat-account").textContent = username + " • " + owned + " предм.";
}

async function browserLogin() {
  const btn = $("browser-auth-btn");
  const label = btn.textContent;
  btn.disabled = true;
  btn.textContent = "Ожидаю браузер...";
  hide($("launch-error"));
  try {
    renderAccount(await invoke("auth_browser_login"));
  } catch (e) {
    $("launch-error").textContent = errorText(e);
    show($("launch-error"));
  } finally {
    btn.disabled = false;
    btn.textContent = label;
  }
}

// ---- Login dialog --------------------------------------------------------------------------

// The control that opened the dialog; it takes the focus back when the dialog closes.
let authOpener = null;
let authBusy = false;

function authModalOpen() {
  return !$("auth-modal").classList.contains("hidden");
}

// The controls of the dialog that the keyboard can reach, in document order.
function authFocusable() {
  return Array.from($("auth-modal").querySelectorAll("button, input")).filter((c) =>
    !c.disabled && c.offsetParent !== null);
}

// Shows the dialog over the page: the page behind it cannot be reached until it closes.
function openAuthModal(opener) {
  authOpener = opener;
  show($("auth-modal"));
  document.querySelector(".app").inert = true;
  $("auth-user").focus();
}

function closeAuthModal() {
  if (!authModalOpen()) return;
  hide($("auth-modal"));
  document.querySelector(".app").inert = false;
  // after a login the opener is hidden: the account box's next button takes the focus
  const visible = (c) => c && c.offsetParent !== null && !c.disabled;
  const back = visible(authOpener) ? authOpener
    : Array.from(document.querySelectorAll("#sidebar-account button")).find(visible);
  authOpener = null;
  if (back) back.focus();
}

// Escape closes the dialog; Tab and Shift+Tab go round its own controls.
function onAuthModalKey(ev) {
  if (ev.key === "Escape") {
    ev.preventDefault();
    closeAuthModal();
    return;
  }
  // WebKitGTK names Shift+Tab "Unidentified" (the key's own code is still "Tab")
  if (ev.key !== "Tab" && ev.code !== "Tab") return;
  const controls = authFocusable();
  if (controls.length === 0) return;
  const at = controls.indexOf(document.activeElement);
  const next = ev.shiftKey
    ? (at <= 0 ? controls.length - 1 : at - 1)
    : (at < 0 || at === controls.length - 1 ? 0 : at + 1);
  ev.preventDefault();
  controls[next].focus();
}

async function submitAuth(ev) {
  ev.preventDefault();
  // one login at a time: the button stays disabled until the reply is in
  if (authBusy) return;
  const submit = $("auth-form").querySelector('button[type="submit"]');
  const err = $("auth-err");
  hide(err);
  authBusy = true;
  submit.disabled = true;
  try {
    const me = await invoke("auth_submit", {
      mode: authMode,
      username: $("auth-user").value.trim(),
      password: $("auth-pass").value,
      mcNick: $("auth-nick").value.trim(),
    });
    renderAccount(me);
    closeAuthModal();
  } catch (e) {
    err.textContent = errorText(e);
    show(err);
  } finally {
    authBusy = false;
    submit.disabled = false;
  }
}

async function logout() {
  try {
    await invoke("auth_logout");
  } catch (e) {
    return;
  }
  renderAccount(null);
}

// ---- Play ----------------------------------------------------------------------------------

// Play, offline play and repair install into the same folders: one of them runs at a time, and
// the three buttons stay disabled until it ends.
let launchBusy = false;

function setLaunchBusy(busy) {
  launchBusy = busy;
  for (const id of ["play-btn", "play-offline-btn", "repair-btn"]) $(id).disabled = busy;
}

async function runPlay(offline) {
  if (launchBusy) return;
  hide($("launch-error"));
  hide($("launch-ok"));
  setLaunchBusy(true);
  resetProgress();
  try {
    await ensureSettings();
    currentSettings.quickServer = selectedQuickServer();
    await saveSettings();
    if (offline) {
      const nick = textOf(currentSettings.offlineNick);
      await invoke("play_minecraft_offline", { nick: nick === "" ? null : nick });
    } else {
      await invoke("play_minecraft");
    }
  } catch (e) {
    $("launch-error").textContent = errorText(e);
    show($("launch-error"));
  } finally {
    setLaunchBusy(false);
  }
}

async function repairGame() {
  if (launchBusy) return;
  const ok = $("launch-ok");
  const error = $("launch-error");
  hide(ok);
  hide(error);
  setLaunchBusy(true);
  resetProgress();
  try {
    ok.textContent = textOf(await invoke("verify_game_files"));
    show(ok);
  } catch (e) {
    error.textContent = errorText(e);
    show(error);
  } finally {
    setLaunchBusy(false);
  }
}

// The chosen entry, drawn over the list: cut with an ellipsis when the list is narrower than the
// entry, whose whole text is always the list's tool tip.
function showChosenServer() {
  const select = $("quick-server-select");
  const chosen = select.options[select.selectedIndex];
  const label = chosen ? chosen.textContent : "";
  $("quick-server-text").textContent = label;
  select.title = label;
}

async function onQuickServerChange() {
  showChosenServer();
  try {
    await ensureSettings();
    currentSettings.quickServer = selectedQuickServer();
    await saveSettings();
  } catch (e) {
    // a failed save is not shown
  }
}

function renderNews(manifest) {
  const list = $("news-list");
  list.replaceChildren();
  const news = manifest.news;
  if (!Array.isArray(news) || news.length === 0) {
    list.textContent = "Свежих новостей пока нет.";
    return;
  }
  for (const entry of news) {
    const e = entry && typeof entry === "object" ? entry : {};
    const block = el("div", { className: "news-item" }, [
      el("div", { className: "news-title" }, [el("b", { text: textOf(e.version) + " — " + textOf(e.title) })]),
    ]);
    if (Array.isArray(e.items)) {
      block.append(el("ul", null, e.items.map((item) => el("li", { text: textOf(item) }))));
    }
    list.append(block);
  }
}

function showManifest(manifest) {
  const m = manifest && typeof manifest === "object" ? manifest : {};
  $("manifest-ver").textContent = "Мод " + textOf(m.modVersion) + " • MC " + textOf(m.mcVersion);
  const sha = textOf(m.modSha256);
  $("stat-sha").textContent = sha ? sha.slice(0, 12) + "..." : "Активен";
  renderNews(m);
}

function showOfflineManifest() {
  $("stat-sha").textContent = "Офлайн-режим";
  $("news-list").replaceChildren(
    emptyState("📡", "Нет подключения к серверу",
      "Вы можете запустить уже установленный клиент через кнопку «Играть офлайн»."));
}

// ---- Settings ------------------------------------------------------------------------------

function updateRamLabel() {
  const value = Number($("ram-slider").value);
  $("ram-label").textContent = value + " MB";
  const total = sysInfo ? Number(sysInfo.totalRamMb) : 0;
  $("ram-warn").textContent = sysInfo && value > 0.75 * total ? " (больше 75% ОЗУ ПК — не рекомендуется)" : "";
}

function autoRam() {
  const total = sysInfo ? Number(sysInfo.totalRamMb) : 0;
  if (!total) return;
  const slider = $("ram-slider");
  let maxAllowed = Number(slider.max);
  if (!(maxAllowed > 0)) maxAllowed = 8192;
  slider.value = String(Math.min(maxAllowed, Math.max(2048, Math.floor((total * 0.5) / 512) * 512)));
  updateRamLabel();
}

function showSettingsSummary(s) {
  $("stat-jvm").textContent = textOf(s.ramMb) + " MB • " + textOf(s.jvmPreset);
  $("play-mc-dir-badge").textContent = textOf(s.mcDir);
  setShown($("safe-mode-badge"), !!s.safeMode);
}

function fillSettingsForm(s) {
  $("jvm-preset").value = textOf(s.jvmPreset);
  $("custom-jvm").value = textOf(s.customJvmArgs);
  $("mc-dir-input").value = textOf(s.mcDir);
  $("custom-java-input").value = textOf(s.customJavaPath);
  $("offline-nick-input").value = textOf(s.offlineNick) || DEFAULT_NICK;
  $("settings-safe-mode").checked = !!s.safeMode;
  $("close-on-launch").checked = !!s.closeOnLaunch;
  showSettingsSummary(s);
}

let settingsMsgTimer = null;

async function saveSettingsPage() {
  try {
    await ensureSettings();
  } catch (e) {
    return;
  }
  const s = currentSettings;
  s.ramMb = Number($("ram-slider").value);
  s.jvmPreset = $("jvm-preset").value;
  s.customJvmArgs = $("custom-jvm").value;
  s.mcDir = $("mc-dir-input").value.trim();
  s.customJavaPath = $("custom-java-input").value.trim();
  s.offlineNick = $("offline-nick-input").value.trim() || DEFAULT_NICK;
  s.safeMode = $("settings-safe-mode").checked;
  s.closeOnLaunch = $("close-on-launch").checked;
  try {
    await saveSettings();
  } catch (e) {
    return;
  }
  showSettingsSummary(s);
  const msg = $("settings-msg");
  show(msg);
  clearTimeout(settingsMsgTimer);
  settingsMsgTimer = setTimeout(() => hide(msg), 2000);
}

// ---- Servers -------------------------------------------------------------------------------

function renderServersSelect() {
  const s = currentSettings || {};
  if (!Array.isArray(s.savedServers)) s.savedServers = [];
  const select = $("quick-server-select");
  const options = [el("option", { text: "Обычный запуск (Главное меню)", attrs: { value: "" } })];
  for (const address of s.savedServers) {
    const option = el("option", { text: textOf(address) });
    option.value = textOf(address);
    options.push(option);
  }
  select.replaceChildren(...options);
  const quick = textOf(s.quickServer);
  let selected = 0;
  options.forEach((o, i) => { if (i > 0 && selected === 0 && o.value === quick) selected = i; });
  select.selectedIndex = selected;
  showChosenServer();
}

function renderServersPage() {
  const list = $("servers-list");
  const servers = currentSettings && Array.isArray(currentSettings.savedServers) ? currentSettings.savedServers : [];
  if (servers.length === 0) {
    list.replaceChildren(emptyState("🌐", "Список серверов пуст",
      "Добавьте IP адрес выше, чтобы проверять онлайн, пинг и заходить в игру в 1 клик."));
    return;
  }
  list.replaceChildren(...servers.map((raw) => {
    const address = textOf(raw);
    return el("div", { className: "mod-row", dataset: { srv: address } }, [
      el("div", { className: "row-text" }, [
        el("b", { text: address }),
        el("div", { className: "srv-status muted", text: "Нажмите «Обновить пинг» для проверки статуса" }),
      ]),
      el("div", { className: "row-actions" }, [
        button("Играть", "btn-primary srv-play-btn", { ip: address }),
        button("Удалить", "btn-ghost srv-del-btn", { ip: address }),
      ]),
    ]);
  }));
}

async function pingAllServers() {
  const rows = Array.from($("servers-list").querySelectorAll(".mod-row[data-srv]"));
  for (const row of rows) {
    const status = row.querySelector(".srv-status");
    status.textContent = "Проверка...";
    try {
      const r = (await invoke("ping_mc_server", { address: row.dataset.srv })) || {};
      if (r.online) {
        const tail = textOf(r.motd) || textOf(r.version);
        status.textContent = "Онлайн: " + textOf(r.playersOnline) + "/" + textOf(r.playersMax) + " • " +
          textOf(r.latencyMs) + " мс • " + tail;
        status.style.color = "var(--green)";
      } else {
        status.textContent = textOf(r.error) || "Офлайн";
        status.style.color = "var(--red)";
      }
    } catch (e) {
      status.textContent = "Ошибка пинга";
    }
  }
}

function serverMessage(text, colour) {
  const msg = $("server-add-msg");
  msg.textContent = text;
  msg.style.color = colour;
}

async function addServerFromInput() {
  const input = $("server-add-input");
  const address = input.value.trim();
  if (!address) {
    serverMessage("Введите IP или домен сервера.", "var(--red)");
    return;
  }
  try {
    await ensureSettings();
    const s = currentSettings;
    if (!s.savedServers.includes(address)) s.savedServers.push(address);
    s.quickServer = address;
    input.value = "";
    await saveSettings();
  } catch (e) {
    serverMessage("Ошибка сохранения: " + errorText(e), "var(--red)");
    return;
  }
  serverMessage("Сервер добавлен: " + address, "var(--green)");
  renderServersSelect();
  renderServersPage();
  pingAllServers();
}

async function deleteServer(address) {
  const s = currentSettings;
  if (!s) return;
  s.savedServers = (Array.isArray(s.savedServers) ? s.savedServers : []).filter((a) => a !== address);
  if (s.quickServer === address) s.quickServer = "";
  try {
    await saveSettings();
  } catch (e) {
    return;
  }
  renderServersSelect();
  renderServersPage();
}

function playServer(address) {
  if (!currentSettings) return;
  currentSettings.quickServer = address;
  renderServersSelect();
  switchPage("play");
  runPlay(false);
}

// ---- Mods and catalogue --------------------------------------------------------------------

async function loadMods() {
  const list = $("mods-list");
  let mods;
  try {
    mods = await invoke("get_mods");
  } catch (e) {
    list.replaceChildren(errorBanner(errorText(e)));
    return;
  }
  if (!Array.isArray(mods) || mods.length === 0) {
    list.replaceChildren(emptyState("📦", "Папка mods пока пуста",
      "При первом запуске лаунчер скачает QuillMarrow автоматически, или вы можете добавить моды из вкладки «Modrinth 1.21.11»."));
    return;
  }
  list.replaceChildren(...mods.map((m) => {
    const fileName = textOf(m.fileName);
    const size = textOf(m.sizeKb) + " KB" + (m.protected ? " • Основной мод QuillMarrow" : "");
    const toggle = button(m.enabled ? "Включён" : "Отключён",
      (m.enabled ? "btn-primary" : "btn-ghost") + " mod-toggle-btn", { file: fileName });
    toggle.disabled = !!m.protected;
    return el("div", { className: "mod-row" }, [
      el("div", { className: "row-text" }, [el("b", { text: fileName }), el("div", { className: "muted", text: size })]),
      el("div", { className: "row-actions" }, [toggle]),
    ]);
  }));
}

async function toggleMod(fileName) {
  try {
    await invoke("set_mod_enabled", { fileName });
  } catch (e) {
    return;
  }
  loadMods();
}

// The catalogue's status line; an error text is drawn in the error colour.
function catalogueStatus(text, isError) {
  const status = $("modrinth-status");
  status.textContent = text;
  status.classList.toggle("is-error", !!isError);
}

// The outcome of an install, under the hit that was clicked, where the player is looking.
function hitMessage(btn, text, isError) {
  const row = btn.closest(".mod-row");
  const rowText = row && row.querySelector(".row-text");
  if (!rowText) return;
  let line = rowText.querySelector(".row-msg");
  if (!line) {
    line = el("div", { className: "row-msg", attrs: { role: "status" } });
    rowText.append(line);
  }
  line.textContent = text;
  line.classList.toggle("is-ok", !isError);
  line.classList.toggle("is-error", !!isError);
  line.scrollIntoView({ block: "nearest" });
}

async function searchModrinth(query) {
  const list = $("modrinth-list");
  catalogueStatus("Поиск совместимых Fabric-модов на Modrinth...");
  list.replaceChildren();
  let hits;
  try {
    hits = await invoke("search_modrinth_mods", { query, offset: 0 });
  } catch (e) {
    catalogueStatus(errorText(e), true);
    return;
  }
  if (!Array.isArray(hits) || hits.length === 0) {
    catalogueStatus("Ничего не найдено под Fabric 1.21.11.");
    list.replaceChildren(emptyState("🔍", "Нет совпадений", "Попробуйте другое название мода."));
    return;
  }
  catalogueStatus("Найдено " + hits.length + " модов для Fabric 1.21.11:");
  list.replaceChildren(...hits.map((h) => {
    const install = h.installed
      ? button("Установлен", "btn-ghost mr-install-btn", { pid: textOf(h.projectId) })
      : button("Установить", "btn-primary mr-install-btn", { pid: textOf(h.projectId) });
    install.disabled = !!h.installed;
    return el("div", { className: "mod-row" }, [
      el("div", { className: "row-text" }, [
        el("b", { text: textOf(h.title) }),
        el("div", { className: "muted", text: "by " + textOf(h.author) + " • " + formatCount(h.downloads) + " загрузок" }),
        el("div", { className: "muted desc", text: textOf(h.description) }),
      ]),
      el("div", { className: "row-actions" }, [install]),
    ]);
  }));
}

async function installMod(btn) {
  const label = btn.textContent;
  btn.disabled = true;
  btn.textContent = "Установка...";
  let files;
  try {
    files = await invoke("install_modrinth_mod", { projectId: btn.dataset.pid });
  } catch (e) {
    btn.disabled = false;
    btn.textContent = label;
    catalogueStatus(errorText(e), true);
    hitMessage(btn, errorText(e), true);
    return;
  }
  btn.textContent = "Установлен";
  btn.classList.remove("btn-primary");
  btn.classList.add("btn-ghost");
  const names = Array.isArray(files) ? files.map(textOf) : [];
  const result = names.length ? "Установлено: " + names.join(", ") : "Мод уже установлен.";
  catalogueStatus(result);
  hitMessage(btn, result, false);
  loadMods();
}

function switchModTab(tab) {
  for (const b of document.querySelectorAll(".seg-btn")) b.classList.toggle("active", b.dataset.modtab === tab);
  setShown($("mods-pane-installed"), tab === "installed");
  setShown($("mods-pane-modrinth"), tab === "modrinth");
}

// ---- Main mod configuration ----------------------------------------------------------------

// Check box, file key, and whether a missing key counts as on.
const MOD_CONFIG_FIELDS = [
  ["mc-safe-mode", "safeMode", false],
  ["mc-streamer-mode", "streamerMode", false],
  ["mc-target-hud", "targetHud", true],
  ["mc-keystrokes", "keystrokesHud", true],
  ["mc-damage-numbers", "damageNumbers", true],
  ["mc-block-outline", "blockOutline", true],
  ["mc-custom-crosshair", "customCrosshair", false],
  ["mc-cosmetics", "cosmeticsEnabled", true],
];

async function loadModConfig() {
  const msg = $("modcfg-msg");
  hide(msg);
  let state;
  try {
    state = await invoke("read_mod_config");
  } catch (e) {
    setBanner(msg, false, errorText(e));
    return;
  }
  const exists = !!(state && state.exists);
  setShown($("modcfg-missing"), !exists);
  setShown($("modcfg-fields"), exists);
  const config = state && state.config && typeof state.config === "object" ? state.config : {};
  for (const [id, key, onByDefault] of MOD_CONFIG_FIELDS) {
    const value = config[key];
    $(id).checked = onByDefault ? value !== false : !!value;
  }
  if (currentSettings && currentSettings.safeMode) $("mc-safe-mode").checked = true;
}

async function saveModConfigPatch() {
  const msg = $("modcfg-msg");
  const safeMode = $("mc-safe-mode").checked;
  const patch = {};
  for (const [id, key] of MOD_CONFIG_FIELDS) patch[key] = $(id).checked;
  try {
    await ensureSettings();
    currentSettings.safeMode = safeMode;
    $("settings-safe-mode").checked = safeMode;
    setShown($("safe-mode-badge"), safeMode);
    await saveSettings();
    await invoke("write_mod_config_patch", { patch });
  } catch (e) {
    setBanner(msg, false, errorText(e));
    return;
  }
  await loadModConfig();
  setBanner(msg, true, "Настройки мода сохранены (применятся при следующем запуске)");
}

async function initModConfig() {
  try {
    await invoke("write_mod_config_patch", { patch: { version: 9, targetHud: true, keystrokesHud: true } });
  } catch (e) {
    return;
  }
  loadModConfig();
}

async function resetModConfig() {
  let text;
  try {
    text = await invoke("reset_mod_config");
  } catch (e) {
    return;
  }
  await loadModConfig();
  setBanner($("modcfg-msg"), true, textOf(text));
}

// ---- Crashes and logs ----------------------------------------------------------------------

async function loadLogs() {
  let crash, log, analysis, report;
  try {
    [crash, log, analysis, report] = await Promise.all([
      invoke("get_latest_crash"),
      invoke("get_latest_log"),
      invoke("analyze_crash"),
      invoke("get_support_report"),
    ]);
  } catch (e) {
    $("latest-log-pre").textContent = errorText(e);
    return;
  }
  currentSupportReport = textOf(report);
  if (crash && typeof crash === "object") {
    $("crash-title").textContent = "Последний краш: " + textOf(crash.fileName);
    $("crash-pre").textContent = textOf(crash.preview);
  } else {
    $("crash-title").textContent = "Последний краш-репорт";
    $("crash-pre").textContent = "Краш-репортов не найдено — клиент завершался штатно.";
  }
  $("latest-log-pre").textContent = textOf(log);
  const a = analysis && typeof analysis === "object" ? analysis : {};
  $("analysis-summary").textContent = textOf(a.summary);
  $("analysis-hint").textContent = textOf(a.hint);
  currentCrashAction = textOf(a.actionId) || null;
  const action = $("analysis-action-btn");
  const label = textOf(a.actionLabel);
  if (currentCrashAction && label) {
    action.textContent = label;
    show(action);
  } else {
    hide(action);
  }
}

async function runCrashAction() {
  const hint = $("analysis-hint");
  switch (currentCrashAction) {
    case "increase_ram": {
      const s = currentSettings;
      if (!s) return;
      s.ramMb = Math.max(6144, Number(s.ramMb) || 4096);
      try {
        await saveSettings();
      } catch (e) {
        return;
      }
      $("ram-slider").value = String(s.ramMb);
      updateRamLabel();
      hint.textContent = "ОЗУ увеличено до " + s.ramMb + " MB.";
      break;
    }
    case "reset_java": {
      const s = currentSettings;
      if (!s) return;
      s.customJavaPath = "";
      $("custom-java-input").value = "";
      try {
        await saveSettings();
      } catch (e) {
        return;
      }
      hint.textContent = "Сброшено на встроенную Java 21 (Temurin).";
      break;
    }
    case "repair_game":
      switchPage("play");
      $("repair-btn").click();
      break;
    default:
      break;
  }
}

// Puts a text on the system clipboard.
async function writeClipboard(text) {
  if (navigator.clipboard && navigator.clipboard.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch (e) {
      // fall back to the selection copy below
    }
  }
  const area = el("textarea", { attrs: { readonly: "", "aria-hidden": "true" } });
  area.value = text;
  area.style.position = "fixed";
  area.style.left = "-10000px";
  document.body.append(area);
  area.select();
  const done = document.execCommand("copy");
  area.remove();
  if (!done) throw new Error("clipboard");
}

let copyLabelTimer = null;

async function copySupportReport() {
  const btn = $("copy-support-btn");
  try {
    if (!currentSupportReport) currentSupportReport = textOf(await invoke("get_support_report"));
    await writeClipboard(currentSupportReport);
  } catch (e) {
    return;
  }
  btn.textContent = "Скопировано!";
  clearTimeout(copyLabelTimer);
  copyLabelTimer = setTimeout(() => { btn.textContent = COPY_LABEL; }, 1800);
}

const COPY_LABEL = $("copy-support-btn").textContent;

// ---- Screenshots ---------------------------------------------------------------------------

async function loadScreenshots() {
  const list = $("screenshots-list");
  let shots;
  try {
    shots = await invoke("get_screenshots");
  } catch (e) {
    list.replaceChildren(errorBanner(errorText(e)));
    return;
  }
  if (!Array.isArray(shots) || shots.length === 0) {
    list.replaceChildren(emptyState("📷", "Скриншотов пока нет",
      "Скриншоты из папки .minecraft/screenshots (клавиша F2 в игре) появятся здесь автоматически."));
    return;
  }
  list.replaceChildren(...shots.map((s) => {
    const name = textOf(s.name);
    const kb = Math.max(1, Math.round(Number(s.sizeBytes || 0) / 1024));
    const modified = Number(s.modifiedMs || 0);
    const line = kb + " KB" + (modified !== 0 ? " • " + formatDateTime(modified) : "");
    return el("div", { className: "mod-row" }, [
      el("div", { className: "row-text" }, [el("b", { text: name }), el("div", { className: "muted", text: line })]),
      el("div", { className: "row-actions" }, [
        button("Открыть", "btn-ghost scr-open-btn", { name }),
        button("Удалить", "btn-danger scr-del-btn", { name }),
      ]),
    ]);
  }));
}

async function removeScreenshot(name) {
  try {
    await invoke("remove_screenshot", { fileName: name });
  } catch (e) {
    return;
  }
  loadScreenshots();
}

// ---- Cloud ---------------------------------------------------------------------------------

// A cloud button stays disabled while its call runs.
async function cloudAction(command, btn) {
  if (btn.disabled) return;
  const msg = $("cloud-msg");
  btn.disabled = true;
  try {
    setBanner(msg, true, textOf(await invoke(command)));
  } catch (e) {
    setBanner(msg, false, errorText(e));
  } finally {
    btn.disabled = false;
  }
}

// ---- Handlers ------------------------------------------------------------------------------

function onClick(id, handler) {
  $(id).addEventListener("click", handler);
}

// Clicks on buttons inside a list that is rebuilt on every load.
function onListClick(id, selector, handler) {
  $(id).addEventListener("click", (ev) => {
    const target = ev.target instanceof Element ? ev.target.closest(selector) : null;
    if (target && !target.disabled && $(id).contains(target)) handler(target);
  });
}

function attachHandlers() {
  for (const b of document.querySelectorAll(".nav-item")) b.addEventListener("click", () => switchPage(b.dataset.page));

  // account
  onClick("browser-auth-btn", browserLogin);
  onClick("open-auth-btn", () => openAuthModal($("open-auth-btn")));
  onClick("close-auth-btn", closeAuthModal);
  document.addEventListener("keydown", (ev) => { if (authModalOpen()) onAuthModalKey(ev); });
  onClick("logout-btn", logout);
  for (const tab of document.querySelectorAll(".m-tab")) {
    tab.addEventListener("click", () => {
      for (const t of document.querySelectorAll(".m-tab")) t.classList.toggle("active", t === tab);
      authMode = tab.dataset.mode;
    });
  }
  $("auth-form").addEventListener("submit", submitAuth);

  // play
  onClick("play-btn", () => runPlay(false));
  onClick("play-offline-btn", () => runPlay(true));
  onClick("repair-btn", repairGame);
  $("quick-server-select").addEventListener("input", showChosenServer);
  $("quick-server-select").addEventListener("change", onQuickServerChange);
  onClick("goto-mc-dir-btn", () => {
    switchPage("settings");
    $("mc-dir-input").focus();
  });

  // settings
  $("ram-slider").addEventListener("input", updateRamLabel);
  onClick("auto-ram-btn", autoRam);
  onClick("save-settings-btn", saveSettingsPage);

  // servers
  onClick("ping-all-servers-btn", () => { pingAllServers(); });
  onClick("server-add-btn", () => { addServerFromInput(); });
  $("server-add-input").addEventListener("keydown", (ev) => {
    if (ev.key === "Enter") {
      ev.preventDefault();
      addServerFromInput();
    }
  });
  onListClick("servers-list", ".srv-play-btn", (b) => playServer(b.dataset.ip));
  onListClick("servers-list", ".srv-del-btn", (b) => deleteServer(b.dataset.ip));

  // mods and catalogue
  for (const b of document.querySelectorAll(".seg-btn")) b.addEventListener("click", () => switchModTab(b.dataset.modtab));
  onClick("refresh-mods-btn", () => { loadMods(); });
  onListClick("mods-list", ".mod-toggle-btn", (b) => toggleMod(b.dataset.file));
  onClick("modrinth-search-btn", () => { searchModrinth($("modrinth-query").value); });
  onClick("modrinth-rec-btn", () => { searchModrinth(RECOMMENDED_QUERY); });
  $("modrinth-query").addEventListener("keydown", (ev) => {
    if (ev.key === "Enter") {
      ev.preventDefault();
      searchModrinth($("modrinth-query").value);
    }
  });
  onListClick("modrinth-list", ".mr-install-btn", installMod);

  // main mod configuration
  onClick("modcfg-save-btn", saveModConfigPatch);
  onClick("modcfg-init-btn", initModConfig);
  onClick("modcfg-reset-btn", resetModConfig);

  // crashes and logs
  onClick("refresh-logs-btn", () => { loadLogs(); });
  onClick("analysis-action-btn", runCrashAction);
  onClick("copy-support-btn", copySupportReport);

  // screenshots
  onClick("screenshots-refresh-btn", () => { loadScreenshots(); });
  onClick("screenshots-folder-btn", () => { invoke("open_screenshots_folder").catch(() => {}); });
  onListClick("screenshots-list", ".scr-open-btn", (b) => {
    invoke("open_screenshot", { fileName: b.dataset.name }).catch(() => {});
  });
  onListClick("screenshots-list", ".scr-del-btn", (b) => removeScreenshot(b.dataset.name));

  // cloud
  onClick("backup-btn", () => cloudAction("backup_config", $("backup-btn")));
  onClick("restore-btn", () => cloudAction("restore_config", $("restore-btn")));
}

// ---- Start-up ------------------------------------------------------------------------------

async function init() {
  sysInfo = await invoke("get_system_info");
  const total = Number(sysInfo.totalRamMb) || 0;
  const maxRam = Math.min(16384, Math.max(4096, Math.floor((total * 0.75) / 512) * 512));
  const slider = $("ram-slider");
  slider.max = String(maxRam);
  $("launcher-ver-tag").textContent = "Launcher v" + textOf(sysInfo.launcherVersion);

  currentSettings = await invoke("get_settings");
  if (!Array.isArray(currentSettings.savedServers)) currentSettings.savedServers = [];
  slider.value = String(Math.min(maxRam, Number(currentSettings.ramMb)));
  updateRamLabel();
  fillSettingsForm(currentSettings);
  renderServersSelect();

  let me = null;
  try {
    me = await invoke("restore_session");
  } catch (e) {
    me = null;
  }
  renderAccount(me);

  try {
    showManifest(await invoke("fetch_manifest"));
  } catch (e) {
    showOfflineManifest();
  }
}

attachHandlers();
listen("launch-status", onLaunchStatus).catch(() => {});
init().catch(() => {});
