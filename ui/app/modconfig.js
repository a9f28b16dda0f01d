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

async function loadModConfig() {
  const msg = $("modcfg-msg");
  const latest = latestCall("modconfig");
  hide(msg);
  let state;
  try {
    state = await invoke("read_mod_config");
  } catch (e) {
    if (latest()) setBanner(msg, false, errorText(e));
    return;
  }
  if (!latest()) return;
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

pageLoaders.modconfig = () => loadModConfig();

handlerSetups.push(() => {
  onClick("modcfg-save-btn", saveModConfigPatch);
  onClick("modcfg-init-btn", initModConfig);
  onClick("modcfg-reset-btn", resetModConfig);
});
