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

// A list's failed load, in the list's place; announced at once.
function errorBanner(text) {
  return el("div", { className: "error-banner", text, attrs: { role: "alert" } });
}

// One row of a list: its bold title with the lines under it, and its buttons. The row is named by
// its title and can take the focus from the page (not from Tab), where the focus rests after an
// action that removed or replaced the control it was on. `dataset.key`, when given, is what
// makes a row the same item as a row before a reload (else its title).
function listRow(title, lines, actions, dataset) {
  return el("div", { className: "mod-row", dataset, attrs: { tabindex: "-1", role: "group", "aria-label": title } }, [
    el("div", { className: "row-text" }, [el("b", { text: title }), ...lines]),
    el("div", { className: "row-actions" }, actions),
  ]);
}

// Fills a list with one row per item, built by `row`; without items (or without a list of them)
// it shows the empty block, `empty` being its icon, heading and line.
function showRows(list, items, empty, row) {
  if (!Array.isArray(items) || items.length === 0) {
    rebuildList(list, [emptyState(...empty)]);
    return;
  }
  rebuildList(list, items.map((item) => row(item)));
}

// Replaces a list's content. When the keyboard focus was in the list, it stays with the same item:
// on a button of its row that the player had moved to, the same button of the new row; when that
// button's own action has rebuilt the list (a delete, a toggle) or the focus rested on the row, on
// the row itself, where Enter and Space do nothing. When the item is gone, the focus rests on the
// row now at its place (the one above when it was the last), or on the list when no row is left:
// never on another item's button, so that a second press of the key acts on nothing.
function rebuildList(list, nodes) {
  const active = document.activeElement;
  const hadFocus = !!active && active !== list && list.contains(active);
  const from = hadFocus ? active.closest(".mod-row") : null;
  const spot = from && {
    key: rowKey(from),
    index: Array.from(list.querySelectorAll(".mod-row")).indexOf(from),
    button: active !== from && !actionsUnderway.has(active) ? Array.from(from.querySelectorAll("button")).indexOf(active) : -1,
  };
  list.replaceChildren(...nodes);
  if (!hadFocus) return;
  const rows = Array.from(list.querySelectorAll(".mod-row"));
  let target = null;
  if (spot && rows.length) {
    const same = rows.find((r) => rowKey(r) === spot.key);
    if (same) {
      const kept = spot.button >= 0 ? same.querySelectorAll("button")[spot.button] : null;
      target = kept && canFocus(kept) ? kept : same;
    } else {
      target = rows[Math.min(spot.index, rows.length - 1)];
    }
  }
  restFocus(target || list);
}

// Replies of calls that can overlap (a second search or reload before the first one's reply):
// `latestCall(kind)` is called when a call starts and gives a test that holds only as long as no
// later call of the same kind has started, so only the latest reply (or error) is shown.
const latestCallIds = {};
function latestCall(kind) {
  const id = (latestCallIds[kind] || 0) + 1;
  latestCallIds[kind] = id;
  return () => latestCallIds[kind] === id;
}

// ---- Keyboard focus ------------------------------------------------------------------------

// Counts the moves of the keyboard focus that someone made: the focus coming to a control (by the
// keyboard, a click or the page itself) and every press of the pointer, also on empty space, where
// the player drops the focus. Disabling the focused button takes the focus away without a move.
let focusMoves = 0;

function focusMark() {
  return focusMoves;
}

// Whether nobody has moved the focus since `mark`.
function focusUntouched(mark) {
  return focusMoves === mark;
}

// Whether the focus is nowhere a key can act: on the body, or on a control that is no longer shown
// or is disabled (WebKit leaves it on a disabled control for a while, then drops it to the body).
function focusLost() {
  const now = document.activeElement;
  return !now || now === document.body || now === document.documentElement || !!now.disabled ||
    now.getClientRects().length === 0;
}

function canFocus(control) {
  return !!control && !control.disabled && control.getClientRects().length > 0 && !control.closest("[inert]");
}

// When the focus has been lost (see focusLost), it goes to the first of `controls` that can take it.
function focusIfLost(...controls) {
  if (!focusLost()) return;
  const target = controls.find(canFocus);
  if (target) target.focus();
}

// Disables `buttons` until the returned function is called, which enables them again. Disabling
// the focused button takes the keyboard focus from it; when nobody has moved the focus meanwhile
// (the player did not press a key that moved it or click anywhere, the page did not put it
// elsewhere), it goes back to that button, or, when that one is no longer shown, to the control
// that `fallback()` gives.
function holdBusy(buttons, fallback) {
  const focused = buttons.find((b) => b === document.activeElement) || null;
  for (const b of buttons) b.disabled = true;
  const mark = focusMark();
  return () => {
    for (const b of buttons) b.disabled = false;
    if (focused && focusUntouched(mark)) focusIfLost(focused, fallback ? fallback() : null);
  };
}

// Disables `buttons` while `work` runs (see holdBusy).
async function whileBusy(buttons, work, fallback) {
  const release = holdBusy(buttons, fallback);
  try {
    return await work();
  } finally {
    release();
  }
}

// The controls that Tab reaches now, in document order.
function tabStops() {
  return Array.from(document.querySelectorAll("button, input, select, textarea, a[href], [tabindex]"))
    .filter((c) => c.tabIndex >= 0 && canFocus(c));
}

// Where the keyboard focus last was: the control it came to, or the element a press of the pointer
// fell on. Tab goes on from there when the focus has been lost since.
let focusPlace = null;

// Tab on the last control goes round to the first, and Shift+Tab on the first to the last, as
// between any two controls: the focus never leaves the page for the document or the window. The
// ends are those of the controls that can take the focus now, and the focus counts as being where
// it was when it has been lost: on a control that was disabled or hidden under it (the busy last
// button), or dropped from there to the body.
function onPageTab(ev) {
  // WebKitGTK names Shift+Tab "Unidentified" (the key's own code is still "Tab")
  if ((ev.key !== "Tab" && ev.code !== "Tab") || ev.defaultPrevented || ev.altKey || ev.ctrlKey || ev.metaKey) return;
  // the open login dialog keeps Tab among its own controls
  if (document.querySelector(".app").inert) return;
  const stops = tabStops();
  if (stops.length === 0) return;
  let from = document.activeElement;
  if (focusLost()) {
    if (from === document.body || from === document.documentElement || !from) from = focusPlace;
    if (!from || !from.isConnected) return;
  }
  const side = ev.shiftKey ? Node.DOCUMENT_POSITION_PRECEDING : Node.DOCUMENT_POSITION_FOLLOWING;
  if (stops.some((s) => s !== from && from.compareDocumentPosition(s) & side)) return;
  ev.preventDefault();
  (ev.shiftKey ? stops[stops.length - 1] : stops[0]).focus();
}

// ---- Presses --------------------------------------------------------------------------------
//
// A button's action runs once per press. A key held down repeats its key-down, and only the first
// press is a press. A row's action that is still under way is not started again by a second
// press that reaches its button meanwhile. And after an action that removed or replaced its own
// control, the focus rests on an element that a press of Enter or Space does nothing on: the row,
// or the list, named for screen readers (see rebuildList).

// The buttons of rows whose action is under way.
const actionsUnderway = new WeakSet();

// What makes a row the same item before and after a reload of its list.
function rowKey(row) {
  if (row.dataset.key != null) return row.dataset.key;
  const b = row.querySelector("b");
  return b ? b.textContent : "";
}

// Puts the focus on `spot`, a row or a list that Tab does not stop at, from where Tab goes on to
// the controls that follow it.
function restFocus(spot) {
  if (!spot.hasAttribute("tabindex")) spot.tabIndex = -1;
  spot.focus();
}

// Whether `node` is a place where the focus rests after an action.
function isRestingSpot(node) {
  return node instanceof Element && node.matches(".mod-row, .list") && node.tabIndex < 0;
}

function isPressKey(ev) {
  return ev.key === "Enter" || ev.key === " " || ev.code === "Space" || ev.code === "Enter" || ev.code === "NumpadEnter";
}

// Before any other handler: a repeated key-down presses no button, and Enter and Space do nothing
// on a resting place (Space would scroll the page under the player).
function onPressKey(ev) {
  if (!isPressKey(ev) || ev.altKey || ev.ctrlKey || ev.metaKey) return;
  const target = ev.target;
  if (ev.repeat && target instanceof Element && target.closest("button")) {
    ev.preventDefault();
    ev.stopPropagation();
  } else if (isRestingSpot(target)) {
    ev.preventDefault();
  }
}

// ---- Bringing an outcome into view -----------------------------------------------------------

// The room a focus ring takes around its control.
const RING_ROOM = 4;

// Brings `target` into view in its scrolling area once the page's layout has settled (the
// outcome's line and everything changed with it drawn), with as much of its scroll margin as
// fits. Only while the focus is inside `within` (when given), and never so far that the focused
// control, or the `keep` elements when given, leave the view: the scroll stops short where it
// would.
function bringIntoView(target, { within = null, keep = null } = {}) {
  requestAnimationFrame(() => revealNow(target, within, keep));
}

function revealNow(target, within, keep) {
  if (!target.isConnected || target.getClientRects().length === 0) return;
  const active = document.activeElement;
  const focusOnPage = !!active && active !== document.body && active !== document.documentElement;
  if (within && !(focusOnPage && within.contains(active))) return;
  const scroller = target.closest(".content, .sidebar");
  if (!scroller) return;
  const box = scroller.getBoundingClientRect();
  const top = Math.max(box.top, 0);
  const bottom = Math.min(box.bottom, innerHeight);
  const style = getComputedStyle(target);
  const r = target.getBoundingClientRect();
  const from = r.top - (parseFloat(style.scrollMarginTop) || 0);
  const to = r.bottom + (parseFloat(style.scrollMarginBottom) || 0);
  let delta = 0;
  if (from < top) delta = from - top;
  else if (to > bottom) delta = Math.min(to - bottom, from - top);
  const kept = (keep || (focusOnPage ? [active] : [])).filter((k) => scroller.contains(k) && k.getClientRects().length > 0);
  for (const k of kept) {
    const kr = k.getBoundingClientRect();
    if (delta > 0) delta = Math.min(delta, Math.max(0, kr.top - RING_ROOM - top));
    if (delta < 0) delta = Math.max(delta, Math.min(0, kr.bottom + RING_ROOM - bottom));
  }
  // whole pixels, short of a fraction rather than past it
  delta = delta > 0 ? Math.floor(delta) : Math.ceil(delta);
  if (delta !== 0) scroller.scrollTop += delta;
}

// Replaces the banner's whole class list, which also makes it visible; screen readers announce
// it, an error at once.
function setBanner(banner, ok, text) {
  banner.className = ok ? "ok-banner" : "error-banner";
  banner.setAttribute("role", ok ? "status" : "alert");
  banner.textContent = text;
}

// Shows an action's failure in its banner and brings the banner into view.
function showFailure(banner, text) {
  setBanner(banner, false, text);
  banner.scrollIntoView({ block: "nearest" });
}

// The outcome of an action on one row of a list, in a line under the row's text: in the success
// colour or the error colour, announced (an error at once), and brought into view while the focus
// is in the row's list. `inRow` is any element of the row.
function rowMessage(inRow, text, isError) {
  const row = inRow.closest(".mod-row");
  const rowText = row && row.querySelector(".row-text");
  if (!rowText) return;
  let line = rowText.querySelector(".row-msg");
  if (!line) {
    line = el("div", { className: "row-msg" });
    rowText.append(line);
  }
  line.setAttribute("role", isError ? "alert" : "status");
  line.textContent = text;
  line.classList.toggle("is-ok", !isError);
  line.classList.toggle("is-error", !!isError);
  bringIntoView(line, { within: row.closest(".list") || row });
}

// Removes a row's outcome line: a later action on the row went well.
function clearRowMessage(inRow) {
  const row = inRow.closest(".mod-row");
  const line = row && row.querySelector(".row-text .row-msg");
  if (line) line.remove();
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

// Clicks on buttons inside a list that is rebuilt on every load. While the action that a button
// started is under way (the promise `handler` gives has not settled), a further click on the same
// button does nothing.
function onListClick(id, selector, handler) {
  $(id).addEventListener("click", (ev) => {
    const target = ev.target instanceof Element ? ev.target.closest(selector) : null;
    if (!target || target.disabled || !target.isConnected || !$(id).contains(target) || actionsUnderway.has(target)) return;
    const run = handler(target);
    if (run && typeof run.then === "function") {
      actionsUnderway.add(target);
      run.then(() => actionsUnderway.delete(target), () => actionsUnderway.delete(target));
    }
  });
}

// The focus: its moves are counted, and Tab goes round the page.
handlerSetups.push(() => {
  document.addEventListener("focusin", (ev) => { focusMoves++; focusPlace = ev.target; }, true);
  // a press on a disabled button (the busy one itself) moves nothing
  document.addEventListener("pointerdown", (ev) => {
    if (!(ev.target instanceof Element && ev.target.closest("button:disabled"))) focusMoves++;
    if (ev.target instanceof Element) focusPlace = ev.target;
  }, true);
  document.addEventListener("keydown", onPageTab);
  document.addEventListener("keydown", onPressKey, true);
});

// Whether a Tab key is being handled: the focus it moves comes in meanwhile.
let tabbing = false;

// Brings a control that Tab moves the focus to into view with the whole of its ring. The engine
// brings it in by its box alone, or leaves it where it is when enough of it shows already (WebKit),
// and the scrolling area then cuts the ring; the control's scroll margin (styles.css) keeps the
// ring's room. A focus that the page puts somewhere is left to scroll (or not) as the page asks.
function revealFocusRing(ev) {
  const control = ev.target;
  if (!tabbing || !(control instanceof Element) || !control.matches(":focus-visible")) return;
  const scroller = control.closest(".content, .sidebar");
  if (!scroller) return;
  const view = scroller.getBoundingClientRect();
  const box = control.getBoundingClientRect();
  const margin = parseFloat(getComputedStyle(control).scrollMarginTop) || 0;
  if (box.top - margin < view.top || box.bottom + margin > view.bottom) control.scrollIntoView({ block: "nearest" });
}

handlerSetups.push(() => {
  // WebKitGTK names Shift+Tab "Unidentified" (the key's own code is still "Tab")
  const isTab = (ev) => ev.key === "Tab" || ev.code === "Tab";
  // the key moves the focus right after its keydown, before any later task runs
  document.addEventListener("keydown", (ev) => {
    if (!isTab(ev)) return;
    tabbing = true;
    setTimeout(() => { tabbing = false; }, 0);
  }, true);
  document.addEventListener("focusin", revealFocusRing);
});

// ---- Navigation ----------------------------------------------------------------------------

// What showing a page loads, by page name: each view adds its own.
const pageLoaders = {};

// Each page opens at its top: the pages share one scroller.
function switchPage(pageId) {
  for (const b of document.querySelectorAll(".nav-item")) b.classList.toggle("active", b.dataset.page === pageId);
  for (const s of document.querySelectorAll("section.page")) s.classList.toggle("active", s.id === "page-" + pageId);
  document.querySelector(".content").scrollTop = 0;
  const load = pageLoaders[pageId];
  if (load) Promise.resolve().then(load).catch(() => {});
}

handlerSetups.push(() => {
  for (const b of document.querySelectorAll(".nav-item")) b.addEventListener("click", () => switchPage(b.dataset.page));
});
