// ---- Mods ----------------------------------------------------------------------------------
//
// The mods page: the installed mods with their toggle buttons, and the tabs between them and the
// catalogue.

async function loadMods() {
  const list = $("mods-list");
  const latest = latestCall("mods");
  let mods;
  try {
    mods = await invoke("get_mods");
  } catch (e) {
    if (latest()) rebuildList(list, [errorBanner(errorText(e))]);
    return;
  }
  if (!latest()) return;
  const empty = ["📦", "Папка mods пока пуста",
    "При первом запуске лаунчер скачает QuillMarrow автоматически, или вы можете добавить моды из вкладки «Modrinth 1.21.11»."];
  showRows(list, mods, empty, (m) => {
    const fileName = textOf(m.fileName);
    const size = textOf(m.sizeKb) + " KB" + (m.protected ? " • Основной мод QuillMarrow" : "");
    const toggle = button(m.enabled ? "Включён" : "Отключён",
      (m.enabled ? "btn-primary" : "btn-ghost") + " mod-toggle-btn", { file: fileName });
    toggle.disabled = !!m.protected;
    // the same mod, enabled or not
    const key = fileName.replace(/\.disabled$/, "");
    return listRow(fileName, [el("div", { className: "muted", text: size })], [toggle], { key });
  });
}

pageLoaders.mods = () => loadMods();

// A failure is shown under the mod's row; the list stays as it was.
async function toggleMod(btn) {
  try {
    await invoke("set_mod_enabled", { fileName: btn.dataset.file });
  } catch (e) {
    if (btn.isConnected) rowMessage(btn, "Не удалось переключить мод: " + errorText(e), true);
    return;
  }
  // the toggle lasts until the list with the renamed file is in
  await loadMods();
}

function switchModTab(tab) {
  for (const b of document.querySelectorAll(".seg-btn")) b.classList.toggle("active", b.dataset.modtab === tab);
  setShown($("mods-pane-installed"), tab === "installed");
  setShown($("mods-pane-modrinth"), tab === "modrinth");
  // the installed list's refresh has nothing to do on the catalogue tab; its place is kept so that
  // the tabs do not move
  $("refresh-mods-btn").classList.toggle("unseen", tab !== "installed");
}

handlerSetups.push(() => {
  for (const b of document.querySelectorAll(".seg-btn")) b.addEventListener("click", () => switchModTab(b.dataset.modtab));
  onClick("refresh-mods-btn", () => { loadMods(); });
  onListClick("mods-list", ".mod-toggle-btn", toggleMod);
});
