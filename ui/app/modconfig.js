// ---- Main mod configuration ----------------------------------------------------------------
//
// The main mod's own settings file, read and written as a patch by the native side.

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

// The reply of a reset when there was no file to reset.
const MOD_CONFIG_NOT_CREATED = "Файл config/quillmarrow.json ещё не создан";

// The player's changes of the check boxes, numbered: a read of the file sets only the boxes that
// the player has not changed since the moment the read stands for, so a reply never undoes a tick.
let modConfigEdits = 0;
const modConfigEditedAt = {};

// The latest read of the file: fulfilled with whether what it found is shown. Before the first
// read the boxes show nothing of the file.
let modConfigRead = Promise.resolve(false);

// The edit number of the latest read that was shown: the boxes changed after it are the player's,
// the others show the file. Null until a read is shown.
let modConfigShownSince = null;

// The error of the latest read that failed.
let modConfigReadError = "";

// Reads the file and shows it; the boxes changed after edit number `since` keep the player's state.
function loadModConfig(since = modConfigEdits) {
  const read = readModConfig(since);
  modConfigRead = read;
  return read;
}

async function readModConfig(since) {
  const msg = $("modcfg-msg");
  const latest = latestCall("modconfig");
  hide(msg);
  let state;
  try {
    state = await invoke("read_mod_config");
  } catch (e) {
    if (latest()) {
      modConfigReadError = errorText(e);
      setBanner(msg, false, modConfigReadError);
    }
    return false;
  }
  if (!latest()) return false;
  const exists = !!(state && state.exists);
  setShown($("modcfg-missing"), !exists);
  setShown($("modcfg-fields"), exists);
  const config = state && state.config && typeof state.config === "object" ? state.config : {};
  const kept = (id) => (modConfigEditedAt[id] || 0) > since;
  for (const [id, key, onByDefault] of MOD_CONFIG_FIELDS) {
    if (kept(id)) continue;
    const value = config[key];
    $(id).checked = onByDefault ? value !== false : !!value;
  }
  if (currentSettings && currentSettings.safeMode && !kept("mc-safe-mode")) $("mc-safe-mode").checked = true;
  modConfigShownSince = since;
  return true;
}

// Waits for the latest read, also one that starts while this one waits: whether it is shown.
async function modConfigSettled() {
  for (;;) {
    const read = modConfigRead;
    const shown = await read;
    if (read === modConfigRead) return shown;
  }
}

// Whether the boxes show the file, with the player's changes. When the latest read failed, the file
// is read again, keeping the boxes that the player changed since the last read that was shown.
async function modConfigShown() {
  if (await modConfigSettled()) return true;
  loadModConfig(modConfigShownSince === null ? 0 : modConfigShownSince);
  return modConfigSettled();
}

async function saveModConfigPatch() {
  const msg = $("modcfg-msg");
  // the boxes are written back as the file has them, with the player's changes; a box that shows
  // nothing of the file would write a value the player never chose over the file's
  if (!(await modConfigShown())) {
    showFailure(msg, "Настройки мода не сохранены: запись затёрла бы значения файла, который не удалось прочитать (" +
      modConfigReadError + "). Исправьте config/quillmarrow.json или сбросьте конфиг.");
    return;
  }
  const since = modConfigEdits;
  const safeMode = $("mc-safe-mode").checked;
  const patch = {};
  for (const [id, key] of MOD_CONFIG_FIELDS) patch[key] = $(id).checked;
  try {
    await storeSettings((s) => { s.safeMode = safeMode; });
    $("settings-safe-mode").checked = safeMode;
    setShown($("safe-mode-badge"), safeMode);
    await invoke("write_mod_config_patch", { patch });
  } catch (e) {
    showFailure(msg, errorText(e));
    return;
  }
  // a read that fails keeps its error shown: the page cannot show what was saved
  loadModConfig(since);
  if (await modConfigSettled()) setBanner(msg, true, "Настройки мода сохранены (применятся при следующем запуске)");
}

async function initModConfig() {
  try {
    await invoke("write_mod_config_patch", { patch: { version: 9, targetHud: true, keystrokesHud: true } });
  } catch (e) {
    // the block with the button stays, and so does the focus on it
    showFailure($("modcfg-msg"), "Не удалось создать конфиг: " + errorText(e));
    return;
  }
  loadModConfig();
  await modConfigSettled();
  // the block that held the button is hidden: the focus goes to the first field shown instead
  focusIfLost($("mc-safe-mode"));
}

async function resetModConfig() {
  let text;
  try {
    text = textOf(await invoke("reset_mod_config"));
  } catch (e) {
    showFailure($("modcfg-msg"), "Не удалось сбросить конфиг: " + errorText(e));
    return;
  }
  loadModConfig();
  if (!(await modConfigSettled())) return;
  const msg = $("modcfg-msg");
  if (text === MOD_CONFIG_NOT_CREATED) {
    // nothing was reset: said as a note, not as a success
    msg.className = "note-banner";
    msg.setAttribute("role", "status");
    msg.textContent = text;
  } else {
    setBanner(msg, true, text);
  }
}

pageLoaders.modconfig = () => loadModConfig();

handlerSetups.push(() => {
  onClick("modcfg-save-btn", saveModConfigPatch);
  onClick("modcfg-init-btn", initModConfig);
  onClick("modcfg-reset-btn", resetModConfig);
  for (const [id] of MOD_CONFIG_FIELDS) {
    $(id).addEventListener("change", () => { modConfigEditedAt[id] = ++modConfigEdits; });
  }
});
