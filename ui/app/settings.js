// ---- Settings ------------------------------------------------------------------------------

// The offline nick when none is set.
const DEFAULT_NICK = "QuillPlayer";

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
async function saveSettingsPage() {
  const msg = $("settings-msg");
  clearTimeout(settingsMsgTimer);
  try {
    await ensureSettings();
  } catch (e) {
    showFailure(msg, "Ошибка сохранения: " + errorText(e));
    return;
  }
  const s = currentSettings;
  s.ramMb = Number($("ram-slider").value);
  s.jvmPreset = $("jvm-preset").value;
  s.customJvmArgs = $("custom-jvm").value;
  s.mcDir = $("mc-dir-input").value.trim();
  s.customJavaPath = $("custom-java-input").value.trim();
  s.offlineNick = $("offline-nick-input").value.trim() || DEFAULT_NICK;
  s.safeMode = $("settings-safe-mode").checked;
  s.closeOnLaunch = $("close-on-launch").checked;
  try {
    await saveSettings();
  } catch (e) {
    clearTimeout(settingsMsgTimer);
    showFailure(msg, "Ошибка сохранения: " + errorText(e));
    return;
  }
  showSettingsSummary(s);
  setBanner(msg, true, "Настройки сохранены");
  clearTimeout(settingsMsgTimer);
  settingsMsgTimer = setTimeout(() => hide(msg), 2000);
}

handlerSetups.push(() => {
  $("ram-slider").addEventListener("input", updateRamLabel);
  onClick("auto-ram-btn", autoRam);
  onClick("save-settings-btn", saveSettingsPage);
});
