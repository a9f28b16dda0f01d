// The page in the real window at its two sizes: replies that change a text move no control, what
// an action adds or reveals comes into view, the logs page and the fields' placeholders fit, and
// the placeholders, the danger buttons under the real pointer and the edges of the controls have
// enough contrast. Keys and the pointer are real, sent through the X server.
#include "support/fake_http.hpp"
#include "support/fake_status_server.hpp"
#include "support/test_env.hpp"
#include "window_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qm {
namespace {

// What the drivers share: waiting on the page's own state (never on time alone), real keys, the
// focused control, boxes of controls and whether an element is in view.
constexpr const char* kHelpers = R"JS(
  const { invoke } = window.__QM__.core;
  const $ = (id) => document.getElementById(id);
  // waits that every driver reports when they run out
  RECORDING_WAIT
  const key = (k) => invoke("test_key", { key: k });
  // a key that moves the focus: gives the id of the control it went to, once the page has moved it
  // (the key reaches the page some time after the X server has taken it)
  const moved = async (k) => {
    const before = document.activeElement;
    await key(k);
    await until(() => document.activeElement !== before);
    return document.activeElement.id;
  };
  const open = (p) => document.querySelector('.nav-item[data-page="' + p + '"]').click();
  const shown = (e) => !!e && !e.classList.contains("hidden") && e.getClientRects().length > 0;
  const boxes = (selector) => {
    const out = {};
    for (const e of document.querySelectorAll(selector)) {
      const row = e.closest(".mod-row");
      const r = e.getBoundingClientRect();
      out[row ? row.querySelector("b").textContent + ": " + e.textContent : e.id] =
        [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 10) / 10).join(",");
    }
    return JSON.stringify(out);
  };
  // whether `e` with `margin` pixels around it is whole inside the content area's visible part
  // and the window, or where it is
  const inView = (e, margin) => {
    const view = document.querySelector(".content").getBoundingClientRect();
    const r = e.getBoundingClientRect();
    const top = r.top - margin;
    const bottom = r.bottom + margin;
    return r.height > 0 && top >= view.top && bottom <= Math.min(view.bottom, innerHeight)
      ? "in view" : Math.round(top) + ".." + Math.round(bottom) + " of " + Math.round(Math.min(view.bottom, innerHeight));
  };
  // waits until `e` is in view, and says where it is
  const comesIntoView = async (e, margin) => {
    await until(() => inView(e, margin) === "in view");
    return inView(e, margin);
  };
  const started = (drive) => {
    const t = setInterval(function () {
      if ($("stat-sha").textContent === "Ожидание манифеста") return;
      clearInterval(t);
      drive();
    }, 50);
  };
)JS";

// The driver for NothingJumpsAndEverythingFits. Its HELPERS mark is replaced by kHelpers, so the
// helpers' constants live inside the load handler. Its steps run in one order and depend on each
// other: the nine rows' pings are released one at a time through test_release, so each reply is
// compared alone against the button boxes taken before; the added server's pings reuse pingAll;
// the play run is released while the settings page is shown; and the crash step needs the
// test_crash call that the test's handler answers.
constexpr const char* kFitDriver = R"JS(
window.addEventListener("load", function () {
  HELPERS

  async function drive() {
    const r = { inner: [innerWidth, innerHeight] };

    // The statuses come in one at a time: no row's buttons move.
    open("servers");
    const buttons = "#servers-list button";
    const statuses = () => Array.from(document.querySelectorAll("#servers-list .srv-status"));
    const pingAll = async () => {
      const moved = [];
      const before = boxes(buttons);
      for (let i = 0; i < statuses().length; i++) {
        await until(() => statuses()[i].textContent === "Проверка...");
        await invoke("test_release", { name: "ping_mc_server" });
        await until(() => statuses()[i].textContent !== "Проверка...");
        if (boxes(buttons) !== before) moved.push(i);
      }
      return moved;
    };
    await until(() => statuses().length > 0);
    r.rows = statuses().length;
    $("ping-all-servers-btn").focus();
    await key("Return");
    r.pingMoved = await pingAll();
    r.statusesWhole = statuses().every((e) => e.scrollWidth <= e.clientWidth || e.title === e.textContent);

    // A server added below the fold, the address typed and Enter pressed in the field, comes as
    // near as the field allows: the field and its message stay in view, and keep the focus.
    $("server-add-input").value = "127.0.0.99:";
    $("server-add-input").focus();
    await key("1");
    await until(() => $("server-add-input").value === "127.0.0.99:1");
    await key("Return");
    await until(() => statuses().length === r.rows + 1);
    const rows = document.querySelectorAll("#servers-list .mod-row");
    const added = rows[rows.length - 1];
    // the page has scrolled once its layout settled: down until the field is at the top
    const scroller = document.querySelector(".content");
    const fieldTop = () => Math.round($("server-add-input").getBoundingClientRect().top - 4 - scroller.getBoundingClientRect().top);
    await until(() => fieldTop() === 0);
    r.added = { address: added.dataset.srv, row: inView(added, 0) === "in view" ? "in view" : "below",
                field: inView($("server-add-input"), 4), message: inView($("server-add-msg"), 0) };
    // and, once the pings that follow have come in, nothing has scrolled
    const scrolled = scroller.scrollTop;
    await pingAll();
    r.addedStays = scroller.scrollTop === scrolled && inView($("server-add-input"), 4) === "in view";
    r.addFocus = document.activeElement.id;

    // On the catalogue tab the installed list's Обновить is gone, the tabs stay, and Tab goes from
    // the tabs to the search field.
    open("mods");
    const tabs = boxes(".seg-btn");
    const refreshShown = () => shown($("refresh-mods-btn")) && getComputedStyle($("refresh-mods-btn")).visibility === "visible";
    r.refreshOnInstalled = refreshShown();
    document.querySelector('.seg-btn[data-modtab="modrinth"]').focus();
    await key("Return");
    await until(() => shown($("mods-pane-modrinth")));
    r.refreshOnCatalogue = refreshShown();
    r.tabsMoved = boxes(".seg-btn") !== tabs;
    r.afterTabs = await moved("Tab");

    // Every field's placeholder fits.
    const cut = () => {
      const out = [];
      for (const i of document.querySelectorAll("input[placeholder]")) {
        if (i.getClientRects().length === 0) continue;
        const s = getComputedStyle(i);
        const ctx = document.createElement("canvas").getContext("2d");
        ctx.font = s.fontStyle + " " + s.fontWeight + " " + s.fontSize + " " + s.fontFamily;
        const need = ctx.measureText(i.placeholder).width;
        const room = i.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
        if (need > room) out.push(i.id + ": " + Math.ceil(need) + " > " + Math.floor(room));
      }
      return out;
    };
    r.placeholdersCut = cut();
    for (const p of ["servers", "settings"]) {
      open(p);
      r.placeholdersCut.push(...cut());
    }

    // The play error of a run that failed on another page is in view when the play page opens.
    open("play");
    $("play-btn").focus();
    await key("Return");
    await until(() => $("play-btn").disabled);
    open("settings");
    await invoke("test_release", { name: "play_minecraft" });
    await until(() => $("launch-error").textContent !== "" && !$("play-btn").disabled);
    open("play");
    r.playError = await comesIntoView($("launch-error"), 0);

    // The copy button's label moves nothing.
    open("logs");
    await until(() => $("latest-log-pre").textContent !== "Загрузка...");
    const head = "#page-logs .page-head button";
    const headBefore = boxes(head);
    $("copy-support-btn").focus();
    await key("Return");
    await until(() => $("copy-support-btn").textContent === "Скопировано!");
    r.copied = boxes(head) === headBefore;
    await until(() => $("copy-support-btn").textContent === "Скопировать отчёт");
    r.copyBack = boxes(head) === headBefore;

    // The logs page fits, and the log block shows its whole ring when Tab brings the focus to it.
    const content = document.querySelector(".content");
    r.logsScroll = content.scrollHeight - content.clientHeight;
    $("crash-pre").focus();
    r.logFocus = await moved("Tab");
    r.logRing = await comesIntoView($("latest-log-pre"), 4);

    // With a crash report the page scrolls; the ring is still whole, the page's end has its margin.
    await invoke("test_crash", {});
    $("refresh-logs-btn").click();
    await until(() => shown($("analysis-action-btn")));
    content.scrollTop = 0;
    $("crash-pre").focus();
    r.crashLogFocus = await moved("Tab");
    r.crashLogRing = await comesIntoView($("latest-log-pre"), 4);
    content.scrollTop = content.scrollHeight;
    r.endMargin = Math.round(content.getBoundingClientRect().bottom - document.querySelector(".log-card").getBoundingClientRect().bottom) >= 20;

    // The fix's outcome moves neither the pressed button nor the blocks.
    content.scrollTop = 0;
    const watched = "#analysis-action-btn, #crash-pre, #latest-log-pre, #analysis-summary";
    const fixBefore = boxes(watched);
    const hint = $("analysis-hint").textContent;
    $("analysis-action-btn").focus();
    await key("Return");
    await until(() => $("analysis-hint").textContent !== hint);
    r.fixMoved = boxes(watched) !== fixBefore;

    r.waitsRunOut = waitsRunOut;
    await invoke("test_report", r);
  }

  started(drive);
});
)JS";

// A message of the day long enough to take more than one line in a server's row at both sizes.
constexpr const char* kLongMotd =
    "Добро пожаловать на сервер QuillMarrow — выживание, мини-игры, ивенты каждые выходные и дружное сообщество!";

// Puts kHelpers in place of the first HELPERS mark, then passes the text to
// test::with_recording_wait. The helpers go in first so that the RECORDING_WAIT mark they carry is
// already in the string at that point. If a driver has no HELPERS mark, find returns npos, and
// replace then throws std::out_of_range instead of running a page without helpers.
std::string with_helpers(const char* driver) {
  std::string s = driver;
  const std::string mark = "HELPERS";
  s.replace(s.find(mark), mark.size(), kHelpers);
  return test::with_recording_wait(s);
}

// Builds the status reply a fake server sends: version 1.21.11, 3 of 20 players online, and `motd`
// as a plain-string description, so "§aКороткий" goes out with its formatting code as it stands.
std::string status_json(const std::string& motd) {
  json::Json j = {{"version", {{"name", "1.21.11"}}}, {"players", {{"online", 3}, {"max", 20}}}, {"description", motd}};
  return j.dump();
}

// Each test runs once for each window size given by test::small_window_sizes in the instantiation
// at the end of the file.
class PageSteadyInWindow : public ::testing::TestWithParam<test::InnerSize> {};

TEST_P(PageSteadyInWindow, NothingJumpsAndEverythingFits) {
  const test::InnerSize size = GetParam();
  test::IsolatedEnv env;
  // The fake servers are held by unique_ptr for the whole test, so they keep answering while the
  // page pings them. Three messages of different lengths check that no status, short or spread
  // over more than one line, moves a button.
  std::vector<std::unique_ptr<test::FakeStatusServer>> servers;
  for (const std::string& motd : {std::string(kLongMotd), std::string("§aКороткий"), std::string(kLongMotd) + " " + kLongMotd}) {
    servers.push_back(std::make_unique<test::FakeStatusServer>(
        test::StatusBehaviour{.response = test::status_response_bytes(status_json(motd))}));
  }
  // three servers that answer, then loopback addresses where nothing listens, enough to fill the
  // list beyond the window
  json::Json saved = json::Json::array();
  for (const auto& s : servers) saved.push_back(s->address());
  for (int i = 1; i <= 6; ++i) saved.push_back("127.0.0." + std::to_string(i) + ":1");
  test::spit(env.data_dir() / "settings.json", json::Json{{"savedServers", saved}}.dump());
  std::string log;
  // 120 log lines of the same shape give the log block enough text while the logs page is checked
  // to fit without scrolling.
  for (int i = 0; i < 120; ++i) log += "[12:00:00] [Render thread/INFO]: line " + std::to_string(i) + "\n";
  test::spit(env.game_dir() / "logs" / "latest.log", log);

  // Replies to the ping and play commands are held until the driver calls test_release with their
  // name. This lets it watch one status change at a time, and end a run while another page is
  // open.
  test::ReplyGate gate({"ping_mc_server", "play_minecraft"});
  // Each page call tries the gate, then a key press, and only then the crash request; the handler
  // returns false for any other name.
  const auto extra = [&](PageCall& call) {
    if (gate.handle(call) || test::press_key(call)) return true;
    if (call.name != "test_crash") return false;
    std::string crash;
    // Sixty lines of an OutOfMemoryError are written under crash-reports; the driver then clicks
    // the logs refresh button and waits for the analysis action button to show.
    for (int i = 0; i < 60; ++i) crash += "java.lang.OutOfMemoryError: Java heap space " + std::to_string(i) + "\n";
    test::spit(env.game_dir() / "crash-reports" / "crash-2026-03-01_12.00.00-client.txt", crash);
    call.reply->resolve("true");
    return true;
  };
  const std::string driver = with_helpers(kFitDriver);
  const json::Json r = test::run_page_in_window(driver.c_str(), extra, size);
  // A null report means the page never called test_report, so none of the fields below can be
  // read.
  ASSERT_FALSE(r.is_null()) << "the page never reported";
  EXPECT_EQ(r["waitsRunOut"], json::Json::array()) << "waits that ran out: " << r["waitsRunOut"].dump();
  EXPECT_EQ(r["inner"], json::Json::array({size.width, size.height}));

  // Nine rows: the three fake servers and the six loopback addresses.
  EXPECT_EQ(r["rows"], 9);
  EXPECT_EQ(r["pingMoved"], json::Json::array()) << "rows whose reply moved buttons";
  EXPECT_EQ(r["statusesWhole"], true);
  EXPECT_EQ(r["added"], (json::Json{{"address", "127.0.0.99:1"}, {"row", "below"}, {"field", "in view"}, {"message", "in view"}}))
      << r["added"].dump();
  // After the added server's pings are released, the content's scrollTop is unchanged and the
  // field is still in view.
  EXPECT_EQ(r["addedStays"], true);
  EXPECT_EQ(r["addFocus"], "server-add-input");

  // Обновить shows on the installed list and is gone on the catalogue tab, whose tab buttons keep
  // their boxes. Tab from the focused tab then lands on the catalogue search field.
  EXPECT_EQ(r["refreshOnInstalled"], true);
  EXPECT_EQ(r["refreshOnCatalogue"], false);
  EXPECT_EQ(r["tabsMoved"], false);
  EXPECT_EQ(r["afterTabs"], "modrinth-query");
  EXPECT_EQ(r["placeholdersCut"], json::Json::array());

  // The play error came in while the settings page was shown; comesIntoView waits until opening
  // the play page has brought it whole into the content area.
  EXPECT_EQ(r["playError"], "in view");

  EXPECT_EQ(r["copied"], true);
  EXPECT_EQ(r["copyBack"], true);

  // scrollHeight minus clientHeight of .content, taken before the crash report exists; zero or
  // less means the logs page needs no scrolling.
  EXPECT_LE(r["logsScroll"].get<int>(), 0);
  EXPECT_EQ(r["logFocus"], "latest-log-pre");
  EXPECT_EQ(r["logRing"], "in view");
  EXPECT_EQ(r["crashLogFocus"], "latest-log-pre");
  EXPECT_EQ(r["crashLogRing"], "in view");
  // At least 20 px lie between the end of the log card and the bottom of the content area once it
  // is scrolled to its end.
  EXPECT_EQ(r["endMargin"], true);
  EXPECT_EQ(r["fixMoved"], false);
}

// Collects the contrasts (window.qmContrasts, the shared script put before this one) on every
// page, with the real pointer over each danger button and a row's Удалить, and in the dialog.
constexpr const char* kContrastDriver = R"JS(
window.addEventListener("load", function () {
  HELPERS

  async function drive() {
    const seen = { placeholder: [], rim: [], danger: [] };
    const note = () => {
      const c = window.qmContrasts();
      for (const k of Object.keys(seen)) seen[k].push(...c[k]);
    };
    // each view, and when what it loads is in
    const views = [
      ["play", null, () => true],
      ["mods", null, () => document.querySelector("#mods-list .mod-row")],
      ["mods", "modrinth", () => true],
      ["servers", null, () => document.querySelector("#servers-list .mod-row")],
      ["modconfig", null, () => shown($("modcfg-missing"))],
      ["settings", null, () => true],
      ["logs", null, () => $("latest-log-pre").textContent !== "Загрузка..."],
      ["screenshots", null, () => document.querySelector("#screenshots-list .mod-row")],
      ["cloud", null, () => true],
    ];
    for (const [p, tab, ready] of views) {
      open(p);
      if (tab) document.querySelector('.seg-btn[data-modtab="' + tab + '"]').click();
      await until(ready);
      note();
    }
    const hovered = [];
    for (const [p, selector] of [["modconfig", "#modcfg-reset-btn"], ["screenshots", "#screenshots-list .scr-del-btn"], ["servers", "#servers-list .srv-del-btn"]]) {
      open(p);
      await until(() => document.querySelector(selector));
      const b = document.querySelector(selector).getBoundingClientRect();
      await invoke("test_pointer", { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) });
      // under the pointer, and drawn so (its colours' transitions ended)
      const e = document.querySelector(selector);
      hovered.push(await until(() => e.matches(":hover") && e.getAnimations().length === 0));
      note();
    }
    await invoke("test_pointer", { x: 1, y: 1 });
    $("open-auth-btn").click();
    note();
    const low = (k, least) => seen[k].filter(([, r]) => r < least).map(([n, r]) => n + " " + r);
    await invoke("test_report", {
      waitsRunOut,
      hovered,
      counts: Object.fromEntries(Object.keys(seen).map((k) => [k, seen[k].length])),
      placeholder: low("placeholder", 4.5),
      danger: low("danger", 4.5),
      rim: low("rim", 3),
    });
  }

  started(drive);
});
)JS";

// Three data files give the pages rows: one saved server for a row's Удалить, a screenshot for its
// delete button, and a mod file for the mods list.
TEST_P(PageSteadyInWindow, PlaceholdersDangerButtonsUnderThePointerAndEdgesHaveContrast) {
  const test::InnerSize size = GetParam();
  test::IsolatedEnv env;
  test::spit(env.data_dir() / "settings.json", R"({"savedServers": ["127.0.0.1:1"]})");
  test::spit(env.game_dir() / "screenshots" / "shot.png", "png");
  test::spit(env.game_dir() / "mods" / "extra.jar", "jar");
  // contrast.js is read from the source tree and put before the driver, because the driver calls
  // window.qmContrasts as soon as it notes the first view. A missing file stops the test here.
  const auto contrast = test::slurp(std::filesystem::path(QM_SOURCE_DIR) / "tests/page/support/contrast.js");
  ASSERT_TRUE(contrast.has_value());
  const std::string driver = *contrast + with_helpers(kContrastDriver);
  // test::move_pointer is the handler passed for the driver's test_pointer calls. These put the
  // real pointer over the centre of each danger button, and then at 1,1 before the dialog is
  // opened.
  const json::Json r = test::run_page_in_window(driver.c_str(), test::move_pointer, size);
  ASSERT_FALSE(r.is_null()) << "the page never reported";
  EXPECT_EQ(r["waitsRunOut"], json::Json::array()) << "waits that ran out: " << r["waitsRunOut"].dump();

  // One true for each of the three buttons: each was under the pointer, with no animation running,
  // when the contrasts were read.
  EXPECT_EQ(r["hovered"], json::Json::array({true, true, true}));
  // These are least counts, so a measure that found nothing cannot pass the empty-list checks
  // below.
  EXPECT_GE(r["counts"]["placeholder"].get<int>(), 6);
  EXPECT_GE(r["counts"]["danger"].get<int>(), 4);
  EXPECT_GE(r["counts"]["rim"].get<int>(), 20);
  // Each list holds "name ratio" for readings under the limit: 4.5 for placeholders and danger
  // buttons, 3 for the edges of controls.
  EXPECT_EQ(r["placeholder"], json::Json::array()) << r["placeholder"].dump();
  EXPECT_EQ(r["danger"], json::Json::array()) << r["danger"].dump();
  EXPECT_EQ(r["rim"], json::Json::array()) << r["rim"].dump();
}

// test::size_name gives each instance its name from its window size.
INSTANTIATE_TEST_SUITE_P(WindowSizes, PageSteadyInWindow,
                         ::testing::ValuesIn(test::small_window_sizes()), test::size_name);

}  // namespace
}  // namespace qm
