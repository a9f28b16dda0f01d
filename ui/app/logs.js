// ---- Crashes and logs ----------------------------------------------------------------------
//
// The last crash report, the log's tail, the analysis with its fix button, and the support report.

// The fix the last analysis offers, and the support report it was read with.
let currentCrashAction = null;
let currentSupportReport = "";

// Reads the four parts together. Each part shows what its own call gave: a part whose call failed
// shows that call's error instead of what an earlier load found, and the first error also stands
// above the page, where the player sees it whatever the window's size.
async function loadLogs() {
  const latest = latestCall("logs");
  const [crash, log, analysis, report] = await Promise.allSettled([
    invoke("get_latest_crash"),
    invoke("get_latest_log"),
    invoke("analyze_crash"),
    invoke("get_support_report"),
  ]);
  if (!latest()) return;
  const failure = [crash, log, analysis, report].find((r) => r.status === "rejected");
  const banner = $("logs-error");
  if (failure) {
    banner.textContent = errorText(failure.reason);
    show(banner);
    banner.scrollIntoView({ block: "nearest" });
  } else {
    hide(banner);
  }
  currentSupportReport = report.status === "fulfilled" ? textOf(report.value) : "";
  showCrash(crash);
  $("latest-log-pre").textContent = log.status === "fulfilled" ? textOf(log.value) : errorText(log.reason);
  showAnalysis(analysis);
}

function showCrash(result) {
  const crash = result.status === "fulfilled" ? result.value : null;
  if (crash && typeof crash === "object") {
    $("crash-title").textContent = "Последний краш: " + textOf(crash.fileName);
    $("crash-pre").textContent = textOf(crash.preview);
  } else {
    $("crash-title").textContent = "Последний краш-репорт";
    $("crash-pre").textContent = result.status === "fulfilled"
      ? "Краш-репортов не найдено — клиент завершался штатно." : errorText(result.reason);
  }
}

function showAnalysis(result) {
  const ok = result.status === "fulfilled";
  const a = ok && result.value && typeof result.value === "object" ? result.value : {};
  $("analysis-summary").textContent = ok ? textOf(a.summary) : errorText(result.reason);
  showFixOutcome(textOf(a.hint), false);
  currentCrashAction = textOf(a.actionId) || null;
  const action = $("analysis-action-btn");
  const label = textOf(a.actionLabel);
  if (currentCrashAction && label) {
    action.textContent = label;
    show(action);
  } else {
    hide(action);
  }
}

// The outcome of a fix, in the hint beside its button; a failure in the error colour, announced
// at once. The next analysis shown takes the hint back.
function showFixOutcome(text, failed) {
  const hint = $("analysis-hint");
  hint.textContent = text;
  hint.classList.toggle("is-error", failed);
  if (failed) hint.setAttribute("role", "alert");
  else hint.removeAttribute("role");
}

// Saves the settings with a fix's change to `field`, the value `change` gives for the settings as
// they are when the fix is written (after any save before it); a save that fails leaves the
// settings in memory as the file holds them, and says so in the hint. The value saved, or
// undefined when the save failed.
async function saveFix(field, change) {
  let value;
  try {
    await storeSettings((s) => {
      value = change(s);
      s[field] = value;
    });
  } catch (e) {
    showFixOutcome("Ошибка сохранения: " + errorText(e), true);
    return undefined;
  }
  return value;
}

async function runCrashAction() {
  switch (currentCrashAction) {
    case "increase_ram": {
      let before = 0;
      const ram = await saveFix("ramMb", (s) => {
        before = Number(s.ramMb) || 4096;
        return Math.max(6144, before);
      });
      if (ram === undefined) return;
      $("ram-slider").value = String(ram);
      updateRamLabel();
      showFixOutcome(ram > before ? "ОЗУ увеличено до " + ram + " MB."
        : "Увеличивать не нужно: уже выделено " + ram + " MB.", false);
      break;
    }
    case "reset_java": {
      if ((await saveFix("customJavaPath", () => "")) === undefined) return;
      $("custom-java-input").value = "";
      showFixOutcome("Сброшено на встроенную Java 21 (Temurin).", false);
      break;
    }
    case "repair_game":
      // the play page takes the place of this one: the focus goes to the button that runs the repair
      switchPage("play");
      focusIfLost($("repair-btn"), $("quick-server-select"));
      $("repair-btn").click();
      break;
    default:
      break;
  }
}

// Puts a text on the system clipboard. The copy through a selection puts the focus on a field of
// its own for a moment: it goes back to where it was.
async function writeClipboard(text) {
  if (navigator.clipboard && navigator.clipboard.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch (e) {
      // fall back to the selection copy below
    }
  }
  const before = document.activeElement;
  const area = el("textarea", { attrs: { readonly: "", "aria-hidden": "true" } });
  area.value = text;
  area.style.position = "fixed";
  area.style.left = "-10000px";
  document.body.append(area);
  area.select();
  let done = false;
  try {
    done = document.execCommand("copy");
  } finally {
    area.remove();
    if (before && before !== document.activeElement && canFocus(before)) before.focus({ preventScroll: true });
  }
  if (!done) throw new Error("буфер обмена недоступен");
}

let copyLabelTimer = null;

// A failure is shown under the page's heading, and the button has its own label again.
async function copySupportReport() {
  const btn = $("copy-support-btn");
  const banner = $("copy-support-err");
  try {
    if (!currentSupportReport) currentSupportReport = textOf(await invoke("get_support_report"));
    await writeClipboard(currentSupportReport);
  } catch (e) {
    clearTimeout(copyLabelTimer);
    btn.textContent = COPY_LABEL;
    showFailure(banner, "Не удалось скопировать отчёт: " + (e instanceof Error ? e.message : errorText(e)));
    return;
  }
  hide(banner);
  btn.textContent = "Скопировано!";
  clearTimeout(copyLabelTimer);
  copyLabelTimer = setTimeout(() => { btn.textContent = COPY_LABEL; }, 1800);
}

const COPY_LABEL = $("copy-support-btn").textContent;

pageLoaders.logs = () => loadLogs();

// While a fix's outcome stands in the hint, the hint keeps at least the height that the finding's
// own had, so that the pressed button and the blocks under it stay where they are. The next
// analysis shown lets it go.
function holdHintHeight() {
  const hint = $("analysis-hint");
  hint.style.minHeight = hint.getBoundingClientRect().height + "px";
}

handlerSetups.push(() => {
  // caught on the way down, before the button's own handler can replace the hint
  $("crash-analysis-card").addEventListener("click", (ev) => {
    if (ev.target instanceof Element && ev.target.closest("#analysis-action-btn")) holdHintHeight();
  }, true);
  new MutationObserver(() => { $("analysis-hint").style.minHeight = ""; })
    .observe($("analysis-summary"), { childList: true, characterData: true, subtree: true });
});

handlerSetups.push(() => {
  onClick("refresh-logs-btn", () => { loadLogs(); });
  onClick("analysis-action-btn", runCrashAction);
  onClick("copy-support-btn", copySupportReport);
});
