// ---- Screenshots ---------------------------------------------------------------------------

async function loadScreenshots() {
  const list = $("screenshots-list");
  const latest = latestCall("screenshots");
  let shots;
  try {
    shots = await invoke("get_screenshots");
  } catch (e) {
    if (latest()) rebuildList(list, [errorBanner(errorText(e))]);
    return;
  }
  if (!latest()) return;
  const empty = ["📷", "Скриншотов пока нет",
    "Скриншоты из папки .minecraft/screenshots (клавиша F2 в игре) появятся здесь автоматически."];
  showRows(list, shots, empty, (s) => {
    const name = textOf(s.name);
    const kb = Math.max(1, Math.round(Number(s.sizeBytes || 0) / 1024));
    const modified = Number(s.modifiedMs || 0);
    const line = kb + " KB" + (modified !== 0 ? " • " + formatDateTime(modified) : "");
    return listRow(name, [el("div", { className: "muted", text: line })], [
      button("Открыть", "btn-ghost scr-open-btn", { name }),
      button("Удалить", "btn-danger scr-del-btn", { name }),
    ]);
  });
}

pageLoaders.screenshots = () => loadScreenshots();

async function removeScreenshot(name) {
  try {
    await invoke("remove_screenshot", { fileName: name });
  } catch (e) {
    return;
  }
  loadScreenshots();
}

handlerSetups.push(() => {
  onClick("screenshots-refresh-btn", () => { loadScreenshots(); });
  onClick("screenshots-folder-btn", () => { invoke("open_screenshots_folder").catch(() => {}); });
  onListClick("screenshots-list", ".scr-open-btn", (b) => {
    invoke("open_screenshot", { fileName: b.dataset.name }).catch(() => {});
  });
  onListClick("screenshots-list", ".scr-del-btn", (b) => removeScreenshot(b.dataset.name));
});
