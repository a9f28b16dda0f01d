// The page in the real window: its progress block follows "launch-status" events sent through the
// shell, its bar never moving back, and the support report reaches the clipboard of the web view.
#include "support/test_env.hpp"
#include "window_support.hpp"

#include <gtest/gtest.h>

namespace qm {
namespace {

// Waits for the page's start-up to end, looks at the progress block, asks for the events and
// reports what the block showed after each of them.
constexpr const char* kDriver = R"JS(
window.addEventListener("load", function () {
  const { invoke } = window.__QM__.core;
  const $ = (id) => document.getElementById(id);
  const state = () => ({
    hidden: $("launch-progress-wrap").classList.contains("hidden"),
    width: $("launch-progress-fill").style.width,
    step: $("launch-progress-text").textContent,
  });
  const started = setInterval(async function () {
    if ($("stat-sha").textContent === "Ожидание манифеста") return;
    clearInterval(started);
    const r = { before: state(), seen: [] };
    window.__QM__.event.listen("launch-status", function () { r.seen.push(state()); });
    r.sent = await invoke("test_emit_sequence", {});
    // the events and the reply travel apart: wait for the events, not for the reply alone
    const end = Date.now() + 20000;
    while (r.seen.length < 6 && Date.now() < end) await new Promise((resolve) => setTimeout(resolve, 20));
    if (r.seen.length < 6) r.waitRanOut = "only " + r.seen.length + " of the 6 events came within 20 seconds";
    r.after = state();
    await invoke("test_report", r);
  }, 50);
});
)JS";

// What the shell sends, in order; the page's own handler was subscribed first, so the test's
// listener sees the block after the page has updated it. The steps' numbers go back (the main
// mod's check comes before the Java check) or are missing; the bar stays at the furthest point.
const char* const kEvents[] = {
    R"({"progress":28,"step":"Проверка мода QuillMarrow..."})",
    R"({"progress":34,"step":"Мод QuillMarrow проверен"})",
    R"({"progress":8,"step":"Поиск Java 21..."})",
    R"({"progress":46,"step":"Скачивание <b>клиента</b> Minecraft 1.21.11..."})",
    R"({"step":"без процента"})",
    R"({"progress":100,"step":"Игра запускается!"})",
};

TEST(PageInWindow, ProgressBlockFollowsLaunchStatusEvents) {
  test::IsolatedEnv env;
  const json::Json report = test::run_page_in_window(kDriver, [](PageCall& call) {
    if (call.name != "test_emit_sequence") return false;
    for (const char* e : kEvents) call.app->emit("launch-status", e);
    call.reply->resolve("true");
    return true;
  });
  ASSERT_FALSE(report.is_null()) << "the page never reported";
  EXPECT_FALSE(report.contains("waitRanOut")) << report["waitRanOut"].dump();

  EXPECT_EQ(report["before"]["hidden"], true);
  EXPECT_EQ(report["before"]["step"], "Подготовка...");
  const json::Json expected = json::Json::array({
      {{"hidden", false}, {"width", "28%"}, {"step", "Проверка мода QuillMarrow..."}},
      {{"hidden", false}, {"width", "34%"}, {"step", "Мод QuillMarrow проверен"}},
      {{"hidden", false}, {"width", "34%"}, {"step", "Поиск Java 21..."}},
      {{"hidden", false}, {"width", "46%"}, {"step", "Скачивание <b>клиента</b> Minecraft 1.21.11..."}},
      {{"hidden", false}, {"width", "46%"}, {"step", "без процента"}},
      {{"hidden", false}, {"width", "100%"}, {"step", "Игра запускается!"}},
  });
  EXPECT_EQ(report["seen"], expected) << report.dump(2);
  EXPECT_EQ(report["after"], expected.back());
}

// Copies the report: the button only says "Скопировано!" once the text is on the clipboard.
constexpr const char* kCopyDriver = R"JS(
window.addEventListener("load", function () {
  const { invoke } = window.__QM__.core;
  const button = document.getElementById("copy-support-btn");
  const labels = [];
  new MutationObserver(function () { labels.push(button.textContent); })
    .observe(button, { childList: true, characterData: true, subtree: true });
  button.click();
  const deadline = Date.now() + 20000;
  const poll = setInterval(async function () {
    if (!labels.includes("Скопировано!") && Date.now() < deadline) return;
    clearInterval(poll);
    await invoke("test_report", { labels: labels });
  }, 50);
});
)JS";

TEST(PageInWindow, SupportReportReachesTheClipboard) {
  test::IsolatedEnv env;
  const json::Json report = test::run_page_in_window(kCopyDriver);
  ASSERT_FALSE(report.is_null()) << "the page never reported";
  EXPECT_EQ(report["labels"], json::Json::array({"Скопировано!"})) << report.dump();
}

}  // namespace
}  // namespace qm
