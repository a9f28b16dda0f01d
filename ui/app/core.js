"use strict";

// The launcher's page script. Every action is a named native command called through the page
// bridge; the only message that arrives unasked is "launch-status".
//
// Text that comes from outside (replies, error texts, input fields) is only ever put into the
// document as text nodes or attribute values set through the DOM, never parsed as markup.
//
// The script is written as one file per view under ui/app/, and the build joins them, in the
// order CMakeLists.txt lists them, into the one page script app.js: this shared core first, the
// start-up last. They share one script scope (and this file's "use strict"), so each file uses the
// others' functions and state directly.

const invoke = window.__QM__.core.invoke;
const listen = window.__QM__.event.listen;

// ---- Page state ----------------------------------------------------------------------------

let currentSettings = null;
let sysInfo = null;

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

// One row of a list: its bold title with the lines under it, and its buttons.
function listRow(title, lines, actions, dataset) {
  return el("div", { className: "mod-row", dataset }, [
    el("div", { className: "row-text" }, [el("b", { text: title }), ...lines]),
    el("div", { className: "row-actions" }, actions),
  ]);
}

// Fills a list with one row per item, built by `row`; without items (or without a list of them)
// it shows the empty block, `empty` being its icon, heading and line.
function showRows(list, items, empty, row) {
  if (!Array.isArray(items) || items.length === 0) {
    list.replaceChildren(emptyState(...empty));
    return;
  }
  list.replaceChildren(...items.map((item) => row(item)));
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

// ---- Handlers ------------------------------------------------------------------------------

// The functions that wire the views' controls, in file order: each view adds its own, and the
// start-up runs them all before it asks the native side for anything.
const handlerSetups = [];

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

// ---- Navigation ----------------------------------------------------------------------------

// What showing a page loads, by page name: each view adds its own.
const pageLoaders = {};

function switchPage(pageId) {
  for (const b of document.querySelectorAll(".nav-item")) b.classList.toggle("active", b.dataset.page === pageId);
  for (const s of document.querySelectorAll("section.page")) s.classList.toggle("active", s.id === "page-" + pageId);
  const load = pageLoaders[pageId];
  if (load) Promise.resolve().then(load).catch(() => {});
}

handlerSetups.push(() => {
  for (const b of document.querySelectorAll(".nav-item")) b.addEventListener("click", () => switchPage(b.dataset.page));
});
