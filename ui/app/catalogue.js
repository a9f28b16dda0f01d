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

// The install button nearest to `btn` that can still be used: below it first, then above it.
function nearestInstallable(btn) {
  const buttons = Array.from($("modrinth-list").querySelectorAll(".mr-install-btn"));
  const at = buttons.indexOf(btn);
  if (at < 0) return null;
  return [...buttons.slice(at + 1), ...buttons.slice(0, at).reverse()].find(canFocus) || null;
}

// Installs the hit of `btn`. The reply belongs to that hit: when a newer search has replaced the
// list meanwhile, it changes only the same hit's row in the new list (if the hit is there again),
// and the status line, which speaks of the newer search, stays as it is.
async function installMod(btn) {
  const pid = btn.dataset.pid;
  if (installsUnderway.has(pid)) return;
  installsUnderway.add(pid);
  const focused = document.activeElement === btn;
  showInstallState(btn, "busy");
  const mark = focusMark();
  // the player's focus was taken only by the disabling of this button
  const handBack = () => focused && focusUntouched(mark);
  let files;
  try {
    files = await invoke("install_modrinth_mod", { projectId: pid });
  } catch (e) {
    installsUnderway.delete(pid);
    const same = btn.isConnected;
    const target = same ? btn : hitButton(pid);
    if (target) {
      showInstallState(target, "ready");
      rowMessage(target, errorText(e), true);
    }
    if (same) {
      if (handBack()) focusIfLost(btn);
      catalogueStatus(errorText(e), true);
    }
    return;
  }
  installsUnderway.delete(pid);
  const names = Array.isArray(files) ? files.map(textOf) : [];
  const result = names.length ? "Установлено: " + names.join(", ") : "Мод уже установлен.";
  const same = btn.isConnected;
  const target = same ? btn : hitButton(pid);
  if (target) {
    showInstallState(target, "installed");
    rowMessage(target, result, false);
  }
  if (same) {
    catalogueStatus(result);
    // the button stays disabled: the focus goes on to the next hit, or to the search
    if (handBack()) focusIfLost(nearestInstallable(btn), $("modrinth-query"));
  }
  loadMods();
}

handlerSetups.push(() => {
  onClick("modrinth-search-btn", () => { searchModrinth($("modrinth-query").value); });
  onClick("modrinth-rec-btn", () => { searchModrinth(RECOMMENDED_QUERY); });
  $("modrinth-query").addEventListener("keydown", (ev) => {
    if (ev.key === "Enter") {
      ev.preventDefault();
      searchModrinth($("modrinth-query").value);
    }
  });
  onListClick("modrinth-list", ".mr-install-btn", installMod);
});
