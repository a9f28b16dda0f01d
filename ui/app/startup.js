// ---- Start-up ------------------------------------------------------------------------------
//
// Wires every view's controls, then fills the page: system information, settings, account and
// manifest, asked one after the other.

async function init() {
  sysInfo = await invoke("get_system_info");
  const total = Number(sysInfo.totalRamMb) || 0;
  const maxRam = Math.min(16384, Math.max(4096, Math.floor((total * 0.75) / 512) * 512));
  const slider = $("ram-slider");
  slider.max = String(maxRam);
  $("launcher-ver-tag").textContent = "Launcher v" + textOf(sysInfo.launcherVersion);

  currentSettings = await invoke("get_settings");
  if (!Array.isArray(currentSettings.savedServers)) currentSettings.savedServers = [];
  slider.value = String(Math.min(maxRam, Number(currentSettings.ramMb)));
  updateRamLabel();
  fillSettingsForm(currentSettings);
  renderServersSelect();

  let me = null;
  try {
    me = await invoke("restore_session");
  } catch (e) {
    me = null;
  }
  renderAccount(me);

  try {
    showManifest(await invoke("fetch_manifest"));
  } catch (e) {
    showOfflineManifest();
  }
}

for (const attach of handlerSetups) attach();
listen("launch-status", onLaunchStatus).catch(() => {});
init().catch(() => {});
