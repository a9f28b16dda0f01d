// ---- Settings ------------------------------------------------------------------------------

// The offline nick when none is set.
const DEFAULT_NICK = "QuillPlayer";

// The settings in memory are a copy of settings.json, and every action changes them through
// storeSettings. The changes are written one after the other, each on top of what the one before
// left: a write that fails leaves in memory what the file holds, read back from it, so that the
// next write (of any page) does not carry a change the player was told was not saved.
let settingsWrites = Promise.resolve();

// Applies `change` to the settings in memory and writes them whole. Rejected with the error text
// when they cannot be read or written; after a failed write memory holds what the file holds (or
// nothing, when the file cannot be read back either).
function storeSettings(change) {
  const write = settingsWrites.then(async () => {
    const s = await ensureSettings();
    change(s);
    try {
      await saveSettings();
    } catch (e) {
      await readStoredSettings();
      throw e;
    }
  });
  settingsWrites = write.catch(() => {});
  return write;
}

// Reads the settings back from the file after a failed write, and shows them where the page shows
// what is stored: the play page's summary and the quick-server list. When even the read fails,
// memory is dropped, and the next action reads the settings first.
async function readStoredSettings() {
  try {
    currentSettings = await invoke("get_settings");
    if (!Array.isArray(currentSettings.savedServers)) currentSettings.savedServers = [];
  } catch (e) {
    currentSettings = null;
    return;
  }
  showSettingsSummary(currentSettings);
  renderServersSelect();
}

function updateRamLabel() {
  const value = Number($("ram-slider").value);
  $("ram-label").textContent = value + " MB";
  const total = sysInfo ? Number(sysInfo.totalRamMb) : 0;
  $("ram-warn").textContent = sysInfo && value > 0.75 * total ? " (больше 75% ОЗУ ПК — не рекомендуется)" : "";
}

function autoRam() {
  const total = sysInfo ? Number(sysInfo.totalRamMb) : 0;
  if (!total) return;
  const slider = $("ram-slider");
  let maxAllowed = Number(slider.max);
  if (!(maxAllowed > 0)) maxAllowed = 8192;
  slider.value = String(Math.min(maxAllowed, Math.max(2048, Math.floor((total * 0.5) / 512) * 512)));
  updateRamLabel();
}

function showSettingsSummary(s) {
  $("stat-jvm").textContent = textOf(s.ramMb) + " MB • " + textOf(s.jvmPreset);
  $("play-mc-dir-badge").textContent = textOf(s.mcDir);
  setShown($("safe-mode-badge"), !!s.safeMode);
}

function fillSettingsForm(s) {
  $("jvm-preset").value = textOf(s.jvmPreset);
  $("custom-jvm").value = textOf(s.customJvmArgs);
  $("mc-dir-input").value = textOf(s.mcDir);
  $("custom-java-input").value = textOf(s.customJavaPath);
  $("offline-nick-input").value = textOf(s.offlineNick) || DEFAULT_NICK;
  $("settings-safe-mode").checked = !!s.safeMode;
  $("close-on-launch").checked = !!s.closeOnLaunch;
  showSettingsSummary(s);
}

let settingsMsgTimer = null;

// The save's outcome: "Настройки сохранены" for two seconds, or the failure until the next save.
// A failed save leaves the fields as the player set them, for another try.
async function saveSettingsPage() {
  const msg = $("settings-msg");
  clearTimeout(settingsMsgTimer);
  const ramMb = Number($("ram-slider").value);
  const jvmPreset = $("jvm-preset").value;
  const customJvmArgs = $("custom-jvm").value;
  const mcDir = $("mc-dir-input").value.trim();
  const customJavaPath = $("custom-java-input").value.trim();
  const offlineNick = $("offline-nick-input").value.trim() || DEFAULT_NICK;
  const safeMode = $("settings-safe-mode").checked;
  const closeOnLaunch = $("close-on-launch").checked;
  try {
    await storeSettings((s) => {
      Object.assign(s, { ramMb, jvmPreset, customJvmArgs, mcDir, customJavaPath, offlineNick, safeMode, closeOnLaunch });
    });
  } catch (e) {
    clearTimeout(settingsMsgTimer);
    showFailure(msg, "Ошибка сохранения: " + errorText(e));
    return;
  }
  showSettingsSummary(currentSettings);
  setBanner(msg, true, "Настройки сохранены");
  clearTimeout(settingsMsgTimer);
  settingsMsgTimer = setTimeout(() => hide(msg), 2000);
}

handlerSetups.push(() => {
  $("ram-slider").addEventListener("input", updateRamLabel);
  onClick("auto-ram-btn", autoRam);
  onClick("save-settings-btn", saveSettingsPage);
});
