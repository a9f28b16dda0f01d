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
  line.setAttribute("role", isError ? "alert" : "status");
  line.textContent = text;
  line.classList.toggle("is-ok", !isError);
  line.classList.toggle("is-error", !!isError);
  line.scrollIntoView({ block: "nearest" });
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
    const install = h.installed
      ? button("Установлен", "btn-ghost mr-install-btn", { pid: textOf(h.projectId) })
      : button("Установить", "btn-primary mr-install-btn", { pid: textOf(h.projectId) });
    install.disabled = !!h.installed;
    return listRow(textOf(h.title), [
      el("div", { className: "muted", text: "by " + textOf(h.author) + " • " + formatCount(h.downloads) + " загрузок" }),
      el("div", { className: "muted desc", text: textOf(h.description) }),
    ], [install]);
  });
}

async function installMod(btn) {
  const label = btn.textContent;
  const focused = document.activeElement === btn;
  btn.disabled = true;
  btn.textContent = "Установка...";
  let files;
  try {
    files = await invoke("install_modrinth_mod", { projectId: btn.dataset.pid });
  } catch (e) {
    btn.disabled = false;
    btn.textContent = label;
    if (focused) returnFocus(btn);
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
