// ---- Catalogue -----------------------------------------------------------------------------
//
// The mods page's catalogue tab: search compatible mods and install one with its dependencies.

const RECOMMENDED_QUERY = "sodium lithium iris modmenu";

// The catalogue's status line; an error text is drawn in the error colour and announced at once.
function catalogueStatus(text, isError) {
  const status = $("modrinth-status");
  status.setAttribute("role", isError ? "alert" : "status");
  status.textContent = text;
  status.classList.toggle("is-error", !!isError);
}

async function searchModrinth(query) {
  const list = $("modrinth-list");
  const latest = latestCall("search");
  catalogueStatus("Поиск совместимых Fabric-модов на Modrinth...");
  rebuildList(list, []);
  let hits;
  try {
    hits = await invoke("search_modrinth_mods", { query, offset: 0 });
  } catch (e) {
    if (latest()) catalogueStatus(errorText(e), true);
    return;
  }
  // a later search has started: its reply is the one to show
  if (!latest()) return;
  const found = Array.isArray(hits) ? hits.length : 0;
  catalogueStatus(found ? "Найдено " + found + " модов для Fabric 1.21.11:"
    : "Ничего не найдено под Fabric 1.21.11.");
  showRows(list, hits, ["🔍", "Нет совпадений", "Попробуйте другое название мода."], (h) => {
    const install = button("", "mr-install-btn", { pid: textOf(h.projectId) });
    showInstallState(install, installsUnderway.has(install.dataset.pid) ? "busy" : h.installed ? "installed" : "ready");
    return listRow(textOf(h.title), [
      el("div", { className: "muted", text: "by " + textOf(h.author) + " • " + formatCount(h.downloads) + " загрузок" }),
      el("div", { className: "muted desc", text: textOf(h.description) }),
    ], [install]);
  });
}

// The projects whose install is under way: a hit of one of them, in whatever search, shows the
// install as busy and cannot start another.
const installsUnderway = new Set();

// Draws a hit's install button as "ready" (it can install), "busy" (its install is under way) or
// "installed"; only a ready one can be pressed.
function showInstallState(btn, state) {
  btn.textContent = state === "busy" ? "Установка..." : state === "installed" ? "Установлен" : "Установить";
  btn.classList.toggle("btn-primary", state !== "installed");
  btn.classList.toggle("btn-ghost", state === "installed");
  btn.disabled = state !== "ready";
}

// The install button of the hit `pid` in the list as it is now.
function hitButton(pid) {
  return Array.from($("modrinth-list").querySelectorAll(".mr-install-btn")).find((b) => b.dataset.pid === pid) || null;
}

// Says how the install of `pid` ended, once: on its hit's row when the list shows that hit (the
// clicked button's own row, or the same hit's row in a newer search's list), else in the status
// line, in view.
function showInstallResult(btn, pid, state, text, isError) {
  const target = btn.isConnected ? btn : hitButton(pid);
  if (target) {
    showInstallState(target, state);
    rowMessage(target, text, isError);
    return;
  }
  catalogueStatus(text, isError);
  bringIntoView($("modrinth-status"), { within: $("mods-pane-modrinth") });
}

// Installs the hit of `btn`. The reply belongs to that hit, wherever the player is by then. When
// the install took the focus from its button (by disabling it) and nobody has moved it since, a
// failure gives it back to the button, for another try; a success leaves the button disabled and
// rests the focus on its row, where a second Enter installs nothing.
async function installMod(btn) {
  const pid = btn.dataset.pid;
  if (installsUnderway.has(pid)) return;
  installsUnderway.add(pid);
  const focused = document.activeElement === btn;
  showInstallState(btn, "busy");
  const mark = focusMark();
  // the player's focus was taken only by the disabling of this button
  const handBack = () => focused && focusUntouched(mark) && btn.isConnected;
  let files;
  try {
    files = await invoke("install_modrinth_mod", { projectId: pid });
  } catch (e) {
    installsUnderway.delete(pid);
    showInstallResult(btn, pid, "ready", errorText(e), true);
    if (handBack()) focusIfLost(btn);
    return;
  }
  installsUnderway.delete(pid);
  const names = Array.isArray(files) ? files.map(textOf) : [];
  const result = names.length ? "Установлено: " + names.join(", ") : "Мод уже установлен.";
  showInstallResult(btn, pid, "installed", result, false);
  if (handBack() && focusLost()) restFocus(btn.closest(".mod-row"));
  loadMods();
}

handlerSetups.push(() => {
  onClick("modrinth-search-btn", () => { searchModrinth($("modrinth-query").value); });
  onClick("modrinth-rec-btn", () => { searchModrinth(RECOMMENDED_QUERY); });
  $("modrinth-query").addEventListener("keydown", (ev) => {
    if (ev.key === "Enter") {
      ev.preventDefault();
      // a held key searches once
      if (!ev.repeat) searchModrinth($("modrinth-query").value);
    }
  });
  onListClick("modrinth-list", ".mr-install-btn", installMod);
});
