// The page in the real window, heard once and seen whole: Tab goes round past a busy last control
// in one press, no focus ring is cut by a scrolling box in a keyboard walk with real key presses,
// the logs page fits at every height, and a run's progress line announces each step once.
#include "support/fake_catalogue.hpp"
#include "support/test_env.hpp"
#include "window_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qm {
namespace {

// Tab past the busy last control of the play and cloud pages, with real keys.
constexpr const char* kBusyTabDriver = R"JS(
(function () {
  const { report, invoke, $, until, key, move, focused, ring, open, afterStartup } = window.qmWin;
  const stops = () => Array.from(document.querySelectorAll("button, input, select, textarea, a[href], [tabindex]"))
    .filter((c) => c.tabIndex >= 0 && !c.disabled && c.getClientRects().length > 0 && !c.closest("[inert]"));
  const name = (c) => c.id || "nav:" + c.dataset.page;

  async function drive() {
    const r = report;
    r.inner = [innerWidth, innerHeight];
    r.busy = [];
    // page, its last control, the command whose reply is kept back
    for (const [p, id, command] of [["play", "play-btn", "play_minecraft"], ["cloud", "restore-btn", "restore_config"]]) {
      await open(p);
      const lastBefore = name(stops().at(-1));
      $(id).focus();
      await key("Return");
      await until(() => $(id).disabled);
      // the command's call has gone out and is held (the page sends it after saving the settings)
      for (let i = 0; i < 400 && (await invoke("test_settled", { name: command })) < 1; i++) {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      const lastNow = name(stops().at(-1));
      const first = await move("Tab");
      const firstRing = ring();
      const back = await move("shift+Tab");
      r.busy.push({ page: p, lastBefore, first, ring: firstRing, back: back === lastNow });
      await invoke("test_release", { name: command });
      await until(() => !$(id).disabled);
    }
    await invoke("test_report", r);
  }

  afterStartup(drive);
})();
)JS";

// Walks the controls of the pages of window.qmWalkViews with Tab and then back with Shift+Tab, and
// the sidebar's when it is listed first, with real keys, and reports each ring that a scrolling
// box or the window cuts; after the sidebar's walk, installs a catalogue hit from the keyboard,
// which rests the focus on the hit's own row.
constexpr const char* kWalkDriver = R"JS(
(function () {
  const { report, invoke, $, until, key, focused, open, afterStartup } = window.qmWin;
  const stops = (inside) => Array.from(inside.querySelectorAll("button, input, select, textarea, a[href], [tabindex]"))
    .filter((c) => c.tabIndex >= 0 && !c.disabled && c.getClientRects().length > 0 && !c.closest("[inert]"));
  // the scrolling that brings the focused control into view has ended: the scroll positions held
  // for two frames (at most half a second of frames; a frame that does not come is not waited for
  // past a tenth of a second)
  const twoFrames = () => new Promise((resolve) => {
    const late = setTimeout(resolve, 100);
    requestAnimationFrame(() => requestAnimationFrame(() => { clearTimeout(late); resolve(); }));
  });
  const scrolled = async () => {
    const where = () => [".content", ".sidebar"].map((s) => document.querySelector(s).scrollTop).join();
    let last = null;
    for (let i = 0; i < 30 && where() !== last; i++) {
      last = where();
      await twoFrames();
    }
  };

  async function drive() {
    const r = report;
    r.inner = [innerWidth, innerHeight];
    r.cuts = [];
    r.steps = {};
    const note = (how) => {
      const cut = window.qmRingCut();
      if (Object.keys(cut).length) r.cuts.push(how + " " + focused() + ": " + JSON.stringify(cut));
    };
    // from the first control of `area` to its last with Tab, and back with Shift+Tab
    const walk = async (view, area) => {
      r.steps[view] = 0;
      for (const [k, from] of [["Tab", 0], ["shift+Tab", -1]]) {
        stops(area).at(from).focus();
        await scrolled();
        do {
          const before = document.activeElement;
          await key(k);
          await until(() => document.activeElement !== before);
          await scrolled();
          if (area.contains(document.activeElement)) note(view + " " + k);
          r.steps[view]++;
        } while (area.contains(document.activeElement) && r.steps[view] < 200);
      }
    };
    if (window.qmWalkViews[0] === "sidebar") await walk("sidebar", document.querySelector(".sidebar"));
    for (const [p, tabName] of window.qmWalkViews.filter((v) => v !== "sidebar")) {
      await open(p);
      if (tabName) {
        document.querySelector('.seg-btn[data-modtab="' + tabName + '"]').click();
        $("modrinth-rec-btn").click();
        await until(() => document.querySelectorAll("#modrinth-list .mod-row").length === 15);
      }
      if (p === "logs") await until(() => $("latest-log-pre").textContent !== "Загрузка...");
      if (p === "screenshots") await until(() => document.querySelector("#screenshots-list .mod-row"));
      await walk(p + (tabName ? "/" + tabName : ""), document.querySelector(".content"));
    }
    if (window.qmWalkViews[0] === "sidebar") {
      await open("mods");
      document.querySelector('.seg-btn[data-modtab="modrinth"]').click();
      const install = document.querySelector('#modrinth-list .mr-install-btn[data-pid="mod3"]');
      install.focus();
      await key("Return");
      await until(() => install.textContent === "Установлен" && focused() !== "Mod 3: Установлен");
      await scrolled();
      r.afterInstall = focused();
      note("after the install");
    }
    await invoke("test_report", r);
  }

  afterStartup(drive);
})();
)JS";

class PageReachInWindow : public ::testing::TestWithParam<test::InnerSize> {};

TEST_P(PageReachInWindow, TabGoesRoundPastABusyLastControlInOnePress) {
  const test::InnerSize size = GetParam();
  test::IsolatedEnv env;
  test::ReplyGate gate({"play_minecraft", "restore_config"});
  const auto extra = [&](PageCall& call) { return gate.handle(call) || test::press_key(call); };
  const std::string driver = std::string(test::kPageHelpers) + kBusyTabDriver;
  const json::Json r = test::run_page_in_window(driver.c_str(), extra, size);
  ASSERT_FALSE(r.is_null()) << "the page never reported";
  ASSERT_FALSE(r.contains("stopped")) << r.dump();
  EXPECT_EQ(r["pageErrors"], json::Json::array());
  EXPECT_EQ(r["inner"], json::Json::array({size.width, size.height}));
  EXPECT_EQ(r["busy"], json::Json::array({
                           {{"page", "play"}, {"lastBefore", "play-btn"}, {"first", "nav:play"}, {"ring", true}, {"back", true}},
                           {{"page", "cloud"}, {"lastBefore", "restore-btn"}, {"first", "nav:play"}, {"ring", true}, {"back", true}},
                       }))
      << r["busy"].dump();
}

// Walks `views` (a JSON list of the sidebar and of pages, a page with its tab as [page, tab]) in a
// window of `size`, `walked` of them in all, and checks that no ring was cut.
void expect_no_ring_cut(test::InnerSize size, const std::string& views, std::size_t walked) {
  test::IsolatedEnv env;
  test::spit(env.data_dir() / "settings.json", R"({"savedServers": ["a.example.org", "b.example.org", "c.example.org"]})");
  test::spit(env.game_dir() / "mods" / "extra.jar", "jar");
  test::spit(env.game_dir() / "screenshots" / "shot.png", "png");
  test::FakeCatalogue catalogue;
  json::Json hits = json::Json::array();
  for (int i = 0; i < 15; ++i) {
    const std::string id = "mod" + std::to_string(i);
    hits.push_back(test::FakeCatalogue::hit(id, id, "Mod " + std::to_string(i)));
  }
  catalogue.set_search_hits(hits);
  catalogue.add_project({.id = "mod3"});
  Endpoints endpoints = test::closed_endpoints();
  endpoints.catalogue_base = catalogue.base();
  // The ring measure that the Chromium tests use too, then the helpers and the driver.
  const auto ring_cut = test::slurp(std::filesystem::path(QM_SOURCE_DIR) / "tests/page/support/ring_cut.js");
  ASSERT_TRUE(ring_cut.has_value());
  const std::string driver =
      "window.qmWalkViews = " + views + ";\n" + *ring_cut + test::kPageHelpers + kWalkDriver;
  const json::Json r = test::run_page_in_window(driver.c_str(), test::press_key, size, endpoints);
  ASSERT_FALSE(r.is_null()) << "the page never reported";
  ASSERT_FALSE(r.contains("stopped")) << r.dump();
  EXPECT_EQ(r["pageErrors"], json::Json::array());
  EXPECT_EQ(r["inner"], json::Json::array({size.width, size.height}));
  ASSERT_TRUE(r["steps"].is_object());
  EXPECT_EQ(r["steps"].size(), walked) << r["steps"].dump();
  for (const auto& [view, steps] : r["steps"].items()) {
    EXPECT_GE(steps.get<int>(), 4) << view;
    EXPECT_LT(steps.get<int>(), 200) << view;
  }
  if (r.contains("afterInstall")) {
    EXPECT_EQ(r["afterInstall"], "row:Mod 3");
  }
  EXPECT_EQ(r["cuts"], json::Json::array()) << r["cuts"].dump(1);
}

// The walk in three windows, each within the time a window test is given.
TEST_P(PageReachInWindow, NoFocusRingIsCutInAKeyboardWalkOfTheSidebarAndTheModPages) {
  expect_no_ring_cut(GetParam(), R"(["sidebar", ["play"], ["mods"], ["mods", "modrinth"]])", 4);
}

TEST_P(PageReachInWindow, NoFocusRingIsCutInAKeyboardWalkOfTheServerAndSettingsPages) {
  expect_no_ring_cut(GetParam(), R"([["servers"], ["modconfig"], ["settings"]])", 3);
}

TEST_P(PageReachInWindow, NoFocusRingIsCutInAKeyboardWalkOfTheLogScreenshotAndCloudPages) {
  expect_no_ring_cut(GetParam(), R"([["logs"], ["screenshots"], ["cloud"]])", 3);
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, PageReachInWindow, ::testing::ValuesIn(test::small_window_sizes()),
                         test::size_name);

// Opens the logs page and reports how far its content overflows the content area.
constexpr const char* kLogsFitDriver = R"JS(
(function () {
  const { report, invoke, $, until, open, afterStartup } = window.qmWin;
  afterStartup(async function () {
    report.inner = [innerWidth, innerHeight];
    await open("logs");
    await until(() => $("latest-log-pre").textContent !== "Загрузка...");
    const c = document.querySelector(".content");
    report.overflow = c.scrollHeight - c.clientHeight;
    await invoke("test_report", report);
  });
})();
)JS";

class LogsPageInWindow : public ::testing::TestWithParam<test::InnerSize> {};

TEST_P(LogsPageInWindow, FitsTheWindow) {
  const test::InnerSize size = GetParam();
  test::IsolatedEnv env;
  const std::string driver = std::string(test::kPageHelpers) + kLogsFitDriver;
  const json::Json r = test::run_page_in_window(driver.c_str(), {}, size);
  ASSERT_FALSE(r.is_null()) << "the page never reported";
  ASSERT_FALSE(r.contains("stopped")) << r.dump();
  EXPECT_EQ(r["inner"], json::Json::array({size.width, size.height}));
  EXPECT_LE(r["overflow"].get<int>(), 0) << "the logs page overflows by " << r["overflow"].dump() << " px";
}

// The least height, around the height where the spacing gives way, and the window's own size.
INSTANTIATE_TEST_SUITE_P(Heights, LogsPageInWindow,
                         ::testing::Values(test::InnerSize{840, 520}, test::InnerSize{840, 561},
                                           test::InnerSize{840, 564}, test::InnerSize{840, 601},
                                           test::InnerSize{920, 561}, test::InnerSize{920, 580}),
                         test::size_name);

// Records the text of the progress block's live regions each time it changes while the shell sends
// a run's steps, many of them one step with a running count.
constexpr const char* kAnnounceDriver = R"JS(
(function () {
  const { report, invoke, $, until, afterStartup } = window.qmWin;
  afterStartup(async function () {
    const wrap = $("launch-progress-wrap");
    const regions = () => Array.from(wrap.querySelectorAll('[role="status"], [role="alert"], [aria-live]'))
      .filter((e) => e.getAttribute("aria-live") !== "off");
    const last = new Map(regions().map((e) => [e, e.textContent]));
    report.heard = [];
    new MutationObserver(() => {
      for (const e of regions()) {
        if (last.get(e) === e.textContent) continue;
        last.set(e, e.textContent);
        report.heard.push(e.textContent);
      }
    }).observe(wrap, { childList: true, characterData: true, subtree: true });
    const sent = await invoke("test_emit_run", {});
    await until(() => $("launch-progress-text").textContent === "Игра запускается!");
    report.sent = sent;
    report.line = $("launch-progress-text").textContent;
    report.value = wrap.querySelector('[role="progressbar"]').getAttribute("aria-valuenow");
    await invoke("test_report", report);
  });
})();
)JS";

TEST(PageInWindow, ProgressLineAnnouncesEachStepOnce) {
  test::IsolatedEnv env;
  const std::string driver = std::string(test::kPageHelpers) + kAnnounceDriver;
  const json::Json r = test::run_page_in_window(driver.c_str(), [](PageCall& call) {
    if (call.name != "test_emit_run") return false;
    int sent = 0;
    const auto emit = [&](int progress, const std::string& step) {
      call.app->emit("launch-status", json::Json{{"progress", progress}, {"step", step}}.dump());
      ++sent;
    };
    emit(64, "Скачивание индекса ассетов...");
    for (int done = 0; done <= 400; done += 20) {
      emit(68 + done * 20 / 400, "Скачивание ассетов Minecraft (" + std::to_string(done) + "/400)...");
    }
    emit(92, "Подготовка запуска Minecraft...");
    emit(100, "Игра запускается!");
    call.reply->resolve(std::to_string(sent));
    return true;
  });
  ASSERT_FALSE(r.is_null()) << "the page never reported";
  ASSERT_FALSE(r.contains("stopped")) << r.dump();
  EXPECT_EQ(r["sent"], 24);
  EXPECT_EQ(r["heard"], json::Json::array({"Скачивание индекса ассетов...", "Скачивание ассетов Minecraft",
                                           "Подготовка запуска Minecraft...", "Игра запускается!"}))
      << r["heard"].dump();
  EXPECT_EQ(r["line"], "Игра запускается!");
  EXPECT_EQ(r["value"], "100");
}

}  // namespace
}  // namespace qm
