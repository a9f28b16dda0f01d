// ---- Play ----------------------------------------------------------------------------------
//
// The play page: the start and repair buttons with their progress bar, the quick server's shown
// entry, and the manifest's versions and news.

// The progress line's text before any run.
const PROGRESS_START = $("launch-progress-text").textContent;

// A failed run's block is hidden and stays hidden until the next run: events of the run that come
// in after its error (the event stream is not the reply's way) must not show it running again.
let progressStopped = false;

// How far the current run has come. Its steps report their own numbers, which go back at times
// (the main mod's check comes before the Java check, whose numbers are lower): the bar shows the
// furthest point and never moves back within a run.
let progressReached = 0;

function showProgressWidth(width) {
  progressReached = width;
  const fill = $("launch-progress-fill");
  if ((fill.style.width || "0%") !== width + "%") fill.style.width = width + "%";
  fill.parentElement.setAttribute("aria-valuenow", String(width));
}

// The running count of a step that repeats with new numbers ("Скачивание ассетов Minecraft
// (120/4000)...").
const STEP_COUNT = / ?\(\d+\/\d+\)/;

// Shows a step in the progress line. Only the step's words are in its live region, so a screen
// reader announces a step once when it begins, not again with every count; the count and what
// follows it are shown beside them, and the bar gives how far the run has come.
function showStep(step) {
  const count = STEP_COUNT.exec(step);
  const parts = count
    ? [step.slice(0, count.index), count[0], step.slice(count.index + count[0].length)]
    : [step, "", ""];
  ["launch-progress-step", "launch-progress-count", "launch-progress-tail"].forEach((id, i) => {
    const part = $(id);
    if (part.textContent !== parts[i]) part.textContent = parts[i];
  });
}

// A new run starts from zero and its own first step, not from where the last run ended.
function resetProgress() {
  progressStopped = false;
  showProgressWidth(0);
  showStep(PROGRESS_START);
}

// After a failure the error banner is the run's outcome: the progress block does not go on
// showing a step as if the work went on.
function stopProgress() {
  progressStopped = true;
  hide($("launch-progress-wrap"));
}

function onLaunchStatus(event) {
  if (progressStopped) return;
  const payload = (event && event.payload) || {};
  const progress = Number(payload.progress);
  const width = Number.isFinite(progress) ? Math.min(100, Math.max(0, progress)) : 0;
  const wrap = $("launch-progress-wrap");
  const appears = wrap.classList.contains("hidden");
  show(wrap);
  showProgressWidth(Math.max(progressReached, width));
  showStep(textOf(payload.step));
  if (appears) revealOutcome();
}

// Whether a run's outcome came while another page was shown: it is brought into view when the
// play page opens next (otherwise the page opens at its top).
let outcomeUnseen = false;

// Scrolls the play page just enough that a run's outcome (its progress and its banners) is in
// view: at the window's least size they sit near its bottom edge.
function revealOutcome() {
  if (!$("page-play").classList.contains("active")) {
    outcomeUnseen = true;
    return;
  }
  outcomeUnseen = false;
  const shown = ["launch-progress-wrap", "launch-ok", "launch-error"].map($)
    .filter((e) => !e.classList.contains("hidden"));
  if (shown.length === 0) return;
  const scroller = document.querySelector(".content");
  const view = scroller.getBoundingClientRect();
  const margin = 12;
  const top = Math.min(...shown.map((e) => e.getBoundingClientRect().top)) - margin;
  const bottom = Math.max(...shown.map((e) => e.getBoundingClientRect().bottom)) + margin;
  if (bottom > view.bottom) {
    scroller.scrollTop += Math.min(bottom - view.bottom, top - view.top);
  } else if (top < view.top) {
    scroller.scrollTop -= view.top - top;
  }
}

pageLoaders.play = () => { if (outcomeUnseen) revealOutcome(); };

// Shows a run's outcome in its banner and brings it into view.
function showOutcome(banner, text) {
  banner.textContent = text;
  show(banner);
  revealOutcome();
}

// Play, offline play and repair install into the same folders: one of them runs at a time, and
// the three buttons stay disabled until it ends.
let launchBusy = false;

const LAUNCH_BUTTONS = ["play-btn", "play-offline-btn", "repair-btn"];

async function runPlay(offline) {
  if (launchBusy) return;
  hide($("launch-error"));
  hide($("launch-ok"));
  launchBusy = true;
  resetProgress();
  await whileBusy(LAUNCH_BUTTONS.map($), async () => {
    try {
      const quickServer = selectedQuickServer();
      await storeSettings((s) => { s.quickServer = quickServer; });
      if (offline) {
        const nick = textOf(currentSettings.offlineNick);
        await invoke("play_minecraft_offline", { nick: nick === "" ? null : nick });
      } else {
        await invoke("play_minecraft");
      }
    } catch (e) {
      stopProgress();
      showOutcome($("launch-error"), errorText(e));
    } finally {
      launchBusy = false;
    }
  });
}

async function repairGame() {
  if (launchBusy) return;
  hide($("launch-ok"));
  hide($("launch-error"));
  launchBusy = true;
  resetProgress();
  await whileBusy(LAUNCH_BUTTONS.map($), async () => {
    try {
      showOutcome($("launch-ok"), textOf(await invoke("verify_game_files")));
    } catch (e) {
      stopProgress();
      showOutcome($("launch-error"), errorText(e));
    } finally {
      launchBusy = false;
    }
  });
}

// The chosen entry, drawn over the list: cut with an ellipsis when the list is narrower than the
// entry, whose whole text is always the list's tool tip.
function showChosenServer() {
  const select = $("quick-server-select");
  const chosen = select.options[select.selectedIndex];
  const label = chosen ? chosen.textContent : "";
  $("quick-server-text").textContent = label;
  select.title = label;
}

// A failed save is shown under the controls, in place of an earlier run's outcome; the list shows
// the quick server that is stored again.
async function onQuickServerChange() {
  showChosenServer();
  const quickServer = selectedQuickServer();
  try {
    await storeSettings((s) => { s.quickServer = quickServer; });
  } catch (e) {
    hide($("launch-ok"));
    showOutcome($("launch-error"), "Ошибка сохранения: " + errorText(e));
  }
}

function renderNews(manifest) {
  const list = $("news-list");
  list.replaceChildren();
  const news = manifest.news;
  if (!Array.isArray(news) || news.length === 0) {
    list.textContent = "Свежих новостей пока нет.";
    return;
  }
  for (const entry of news) {
    const e = entry && typeof entry === "object" ? entry : {};
    const block = el("div", { className: "news-item" }, [
      el("div", { className: "news-title" }, [el("b", { text: textOf(e.version) + " — " + textOf(e.title) })]),
    ]);
    if (Array.isArray(e.items)) {
      block.append(el("ul", null, e.items.map((item) => el("li", { text: textOf(item) }))));
    }
    list.append(block);
  }
}

function showManifest(manifest) {
  const m = manifest && typeof manifest === "object" ? manifest : {};
  $("manifest-ver").textContent = "Мод " + textOf(m.modVersion) + " • MC " + textOf(m.mcVersion);
  const sha = textOf(m.modSha256);
  $("stat-sha").textContent = sha ? sha.slice(0, 12) + "..." : "Активен";
  renderNews(m);
}

function showOfflineManifest() {
  $("stat-sha").textContent = "Офлайн-режим";
  $("news-list").replaceChildren(
    emptyState("📡", "Нет подключения к серверу",
      "Вы можете запустить уже установленный клиент через кнопку «Играть офлайн»."));
}

handlerSetups.push(() => {
  onClick("play-btn", () => runPlay(false));
  onClick("play-offline-btn", () => runPlay(true));
  onClick("repair-btn", repairGame);
  $("quick-server-select").addEventListener("input", showChosenServer);
  $("quick-server-select").addEventListener("change", onQuickServerChange);
  onClick("goto-mc-dir-btn", () => {
    switchPage("settings");
    $("mc-dir-input").focus();
  });
});
