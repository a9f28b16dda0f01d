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

// A failure of a row's action is shown under that row; the list stays as it was.
async function removeScreenshot(btn) {
  try {
    await invoke("remove_screenshot", { fileName: btn.dataset.name });
  } catch (e) {
    if (btn.isConnected) rowMessage(btn, "Не удалось удалить: " + errorText(e), true);
    return;
  }
  // the delete lasts until the list without the screenshot is in
  await loadScreenshots();
}

async function openScreenshot(btn) {
  try {
    await invoke("open_screenshot", { fileName: btn.dataset.name });
  } catch (e) {
    if (btn.isConnected) rowMessage(btn, "Не удалось открыть: " + errorText(e), true);
    return;
  }
  // an earlier failure of this row is over
  if (btn.isConnected) clearRowMessage(btn);
}

// A failure is shown under the page's heading, beside the button.
async function openScreenshotsFolder() {
  const banner = $("screenshots-error");
  try {
    await invoke("open_screenshots_folder");
  } catch (e) {
    showFailure(banner, "Не удалось открыть папку: " + errorText(e));
    return;
  }
  hide(banner);
}

handlerSetups.push(() => {
  onClick("screenshots-refresh-btn", () => { loadScreenshots(); });
  onClick("screenshots-folder-btn", openScreenshotsFolder);
  onListClick("screenshots-list", ".scr-open-btn", openScreenshot);
  onListClick("screenshots-list", ".scr-del-btn", removeScreenshot);
});
