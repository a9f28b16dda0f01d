// ---- Cloud ---------------------------------------------------------------------------------
//
// The main mod's settings file saved to and restored from the website.

// A cloud button stays disabled while its call runs.
async function cloudAction(command, btn) {
  if (btn.disabled) return;
  const msg = $("cloud-msg");
  await whileBusy([btn], async () => {
    try {
      setBanner(msg, true, textOf(await invoke(command)));
    } catch (e) {
      setBanner(msg, false, errorText(e));
    }
  });
}

handlerSetups.push(() => {
  onClick("backup-btn", () => cloudAction("backup_config", $("backup-btn")));
  onClick("restore-btn", () => cloudAction("restore_config", $("restore-btn")));
});
