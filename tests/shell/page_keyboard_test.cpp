// The page in the real window at its two sizes, used from the keyboard with real key presses sent
// through the X server: a run's outcome is in view and leaves no running progress, pages open at
// their top, busy buttons give the focus back, messages move no control, the login dialog opens
// clean, only the latest search's reply is shown, the text blocks and rebuilt lists keep the
// keyboard, and the accent's contrast holds; and the focus lands on a control after every action
// that hides or disables the one it was on, goes round the page with Tab, and errors show where
// the player is.
#include "support/fake_catalogue.hpp"
#include "support/fake_http.hpp"
#include "support/fake_website.hpp"
#include "support/test_env.hpp"
#include "window_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace qm {
namespace {

// Goes through the page once its start-up has ended and reports what it saw through
// "test_report". Keys are pressed for real ("test_key").
constexpr const char* kDriver = R"JS(
(function () {
  const { report, invoke, $, until, key, move, shown, focused, ring, open, boxes, inView, afterStartup } = window.qmWin;
  const outcome = () => {
    const seen = {};
    for (const id of ["launch-progress-wrap", "launch-ok", "launch-error"]) if (shown($(id))) seen[id] = inView($(id));
    return seen;
  };
  // contrast of colours as drawn (window.qmContrasts, from the shared script put before this one)
  const contrasts = () => {
    const { text, outline } = window.qmContrasts();
    return {
      count: text.length >= 8,
      low: text.filter(([, r]) => r < 4.5).map(([n, r]) => n + " " + r),
      outline: outline.map(([, r]) => r >= 3),
    };
  };

  async function drive() {
    const r = report;
    r.inner = [innerWidth, innerHeight];
    const content = document.querySelector(".content");

    // Repair from the keyboard: the web service is closed, so it fails after its first steps.
    $("repair-btn").focus();
    await key("Return");
    await until(() => shown($("launch-error")) && !$("repair-btn").disabled);
    r.repair = { outcome: outcome(), focus: focused(), ring: ring() };
    r.repairTab = await move("Tab");
    // and play: it fails before its first step
    $("launch-error").textContent = "";
    await key("Return");
    await until(() => $("launch-error").textContent !== "" && !$("play-btn").disabled);
    r.play = { outcome: outcome(), focus: focused(), step: $("launch-progress-text").textContent };

    // A page opened from the sidebar starts at its top.
    open("settings");
    content.scrollTop = content.scrollHeight;
    r.settingsScrolled = content.scrollTop > 0;
    open("play");
    r.playTop = content.scrollTop === 0 && document.querySelector("#page-play h1").getBoundingClientRect().top >= 0;

    // The cloud buttons, as the player met them: Enter, Tab, Enter; each reply comes after the
    // page has been drawn with the button disabled.
    open("cloud");
    const msg = $("cloud-msg");
    const drawn = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    $("backup-btn").focus();
    await key("Return");
    await until(() => $("backup-btn").disabled);
    await drawn();
    await invoke("test_release", { name: "backup_config" });
    await until(() => shown(msg) && !$("backup-btn").disabled);
    r.backup = focused();
    r.backupTab = await move("Tab");
    await key("Return");
    await until(() => $("restore-btn").disabled);
    await drawn();
    await invoke("test_release", { name: "restore_config" });
    await until(() => !$("restore-btn").disabled);
    r.restore = { focus: focused(), ring: ring() };
    r.restoreBack = { focus: await move("shift+Tab"), ring: ring() };

    // "Настройки сохранены" moves nothing.
    open("settings");
    const form = "#page-settings button, #page-settings input, #page-settings select";
    const before = boxes(form);
    $("save-settings-btn").click();
    await until(() => shown($("settings-msg")));
    r.settingsMoved = JSON.stringify(boxes(form)) !== JSON.stringify(before);
    r.settingsMsg = inView($("settings-msg"));

    // The crash and log text blocks take the focus, and the keys scroll the log.
    open("logs");
    await until(() => $("latest-log-pre").textContent !== "Загрузка...");
    $("refresh-logs-btn").focus();
    r.logsTabs = [];
    for (let i = 0; i < 4; i++) {
      r.logsTabs.push(await move("Tab"));
      if (focused() === "latest-log-pre") break;
    }
    r.logRing = ring();
    await key("Next");
    await until(() => $("latest-log-pre").scrollTop > 0);
    r.logScrolled = $("latest-log-pre").scrollTop > 0;

    // A mod toggled from the keyboard keeps the focus on its row, where a second Enter does nothing.
    open("mods");
    await until(() => document.querySelector('#mods-list .mod-toggle-btn[data-file="alpha.jar"]'));
    r.contrast = contrasts();
    document.querySelector('#mods-list .mod-toggle-btn[data-file="alpha.jar"]').focus();
    await key("Return");
    await until(() => document.querySelector('#mods-list .mod-toggle-btn[data-file="alpha.jar.disabled"]'));
    r.modFocus = focused();

    // Two searches in a row, the older one's reply last: the newer one's hits stay.
    document.querySelector('.seg-btn[data-modtab="modrinth"]').click();
    const status = $("modrinth-status");
    const searching = "Поиск совместимых Fabric-модов на Modrinth...";
    const search = async (query) => {
      $("modrinth-query").value = query;
      $("modrinth-query").focus();
      status.textContent = "";
      await key("Return");
      await until(() => status.textContent === searching);
      await invoke("test_settled", { name: "search_modrinth_mods" });
    };
    await invoke("test_catalogue", { titles: ["Sodium"] });
    await search("older");
    await invoke("test_catalogue", { titles: ["Lithium", "Iris"] });
    await search("newer");
    await invoke("test_release", { name: "search_modrinth_mods", latest: true });
    await until(() => status.textContent !== searching);
    await invoke("test_release", { name: "search_modrinth_mods" });
    r.search = {
      query: $("modrinth-query").value,
      status: status.textContent,
      hits: Array.from(document.querySelectorAll("#modrinth-list .mod-row b")).map((b) => b.textContent),
    };
    document.querySelector('.seg-btn[data-modtab="installed"]').click();

    // A screenshot deleted from the keyboard rests the focus on the row in its place.
    open("screenshots");
    await until(() => document.querySelectorAll("#screenshots-list .mod-row").length === 2);
    document.querySelector('#screenshots-list .scr-del-btn[data-name="a.png"]').focus();
    await key("Return");
    await until(() => document.querySelectorAll("#screenshots-list .mod-row").length === 1);
    r.shotFocus = focused();

    // After "Выйти" the login buttons are back, and the focus is on the first of them.
    $("logout-btn").focus();
    await key("Return");
    await until(() => !shown($("logout-btn")));
    r.logout = focused();
    r.logoutTab = await move("Tab");

    // The login dialog: a refusal moves nothing, Продолжить gets the focus back, and the dialog
    // opens again (or in the other mode) without the error and the password.
    $("open-auth-btn").focus();
    await key("Return");
    await until(() => shown($("auth-modal")));
    const dialog = "#auth-modal button, #auth-modal input, .modal-card";
    const dialogBefore = boxes(dialog);
    $("auth-user").value = "player";
    $("auth-pass").value = "secret";
    document.querySelector('#auth-form button[type="submit"]').focus();
    await key("Return");
    await until(() => shown($("auth-err")) && !document.querySelector('#auth-form button[type="submit"]').disabled);
    r.dialogMoved = JSON.stringify(boxes(dialog)) !== JSON.stringify(dialogBefore);
    r.submitFocus = focused();
    await key("Escape");
    await until(() => !shown($("auth-modal")));
    await key("Return");
    await until(() => shown($("auth-modal")));
    r.reopened = { error: shown($("auth-err")), password: $("auth-pass").value, user: $("auth-user").value };
    $("auth-pass").value = "secret";
    $("auth-pass").focus();
    await key("Return");
    await until(() => shown($("auth-err")));
    document.querySelector('.m-tab[data-mode="register"]').click();
    r.register = { error: shown($("auth-err")), password: $("auth-pass").value };

    await invoke("test_report", r);
  }

  afterStartup(drive);
})();
)JS";

// Goes through every action after which the focus used to be lost, with real keys and clicks,
// and reports where the focus went; also where two errors show.
constexpr const char* kFocusDriver = R"JS(
(function () {
  const { report, invoke, $, until, key, move, shown, focused, ring, open, inView, afterStartup } = window.qmWin;
  const rows = (list) => document.querySelectorAll("#" + list + " .mod-row").length;
  const stops = () => Array.from(document.querySelectorAll("button, input, select, textarea, a[href], [tabindex]"))
    .filter((c) => c.tabIndex >= 0 && !c.disabled && c.getClientRects().length > 0 && !c.closest("[inert]"));
  // clicks for real at the centre of `e`; answers once the page has had the press
  const click = async (e) => {
    const r = e.getBoundingClientRect();
    let pressed = false;
    document.addEventListener("pointerdown", () => { pressed = true; }, { capture: true, once: true });
    await invoke("test_click", { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) });
    return until(() => pressed);
  };

  async function drive() {
    const r = report;
    r.inner = [innerWidth, innerHeight];

    // Tab from the last control goes round to the first, and Shift+Tab back.
    r.wrap = [];
    for (const p of ["play", "logs"]) {
      await open(p);
      if (p === "logs") await until(() => $("latest-log-pre").textContent !== "Загрузка...");
      const all = stops();
      all[all.length - 1].focus();
      const last = focused();
      const first = await move("Tab");
      const firstRing = ring();
      const back = await move("shift+Tab");
      r.wrap.push([p, first, firstRing, back === last]);
    }

    // A server row's Играть: the play page takes the row's place; the focus goes to ИГРАТЬ.
    await open("servers");
    $("launch-error").textContent = "";
    document.querySelector('#servers-list .srv-play-btn[data-ip="a.example.org"]').focus();
    await key("Return");
    await until(() => $("launch-error").textContent !== "" && !$("play-btn").disabled);
    r.serverPlay = { focus: focused(), ring: ring() };

    // A server's Удалить: the focus rests on the neighbouring row, not on one of its buttons.
    await open("servers");
    document.querySelector('#servers-list .srv-del-btn[data-ip="b.example.org"]').focus();
    await key("Return");
    await until(() => rows("servers-list") === 2);
    r.serverDelete = focused();

    // The crash page's repair: the play page takes its place; the focus goes to Починить.
    open("logs");
    await until(() => shown($("analysis-action-btn")));
    $("launch-error").textContent = "";
    $("analysis-action-btn").focus();
    await key("Return");
    await until(() => $("launch-error").textContent !== "" && !$("repair-btn").disabled);
    r.crashRepair = { focus: focused(), ring: ring() };

    // Создать конфиг сейчас: the block that held it goes; the focus goes to the first field.
    open("modconfig");
    await until(() => shown($("modcfg-missing")));
    $("modcfg-init-btn").focus();
    await key("Return");
    await until(() => !shown($("modcfg-missing")));
    r.createConfig = focused();

    // An installed hit keeps its disabled button; the focus rests on its row.
    open("mods");
    document.querySelector('.seg-btn[data-modtab="modrinth"]').click();
    $("modrinth-rec-btn").click();
    await until(() => rows("modrinth-list") === 2);
    const sodium = () => document.querySelector('#modrinth-list .mr-install-btn[data-pid="AANobbMI"]');
    sodium().focus();
    await key("Return");
    await until(() => sodium().textContent === "Установлен");
    r.install = focused();
    document.querySelector('.seg-btn[data-modtab="installed"]').click();

    // A click on empty space while a button works: the reply leaves the focus where it was dropped.
    open("cloud");
    $("backup-btn").focus();
    await key("Return");
    await until(() => $("backup-btn").disabled);
    r.dropClick = await click(document.querySelector("#page-cloud h1"));
    await invoke("test_release", { name: "backup_config" });
    await until(() => !$("backup-btn").disabled);
    r.dropped = focused();

    // Enter, Tab, Enter on the two cloud buttons: the first reply leaves the focus to the second.
    $("backup-btn").focus();
    await key("Return");
    await until(() => $("backup-btn").disabled);
    r.cloudTab = await move("Tab");
    await key("Return");
    await until(() => $("restore-btn").disabled);
    await invoke("test_release", { name: "backup_config" });
    await until(() => !$("backup-btn").disabled);
    r.firstReply = focused();
    await invoke("test_release", { name: "restore_config" });
    await until(() => !$("restore-btn").disabled);
    r.secondReply = { focus: focused(), ring: ring() };

    // Escape during a login that then goes through: the focus goes to Выйти.
    $("open-auth-btn").focus();
    await key("Return");
    await until(() => shown($("auth-modal")));
    $("auth-user").value = "player";
    $("auth-pass").value = "secret";
    $("auth-pass").focus();
    await key("Return");
    await until(() => document.querySelector('#auth-form button[type="submit"]').disabled);
    await invoke("test_settled", { name: "auth_submit" });
    await key("Escape");
    await until(() => !shown($("auth-modal")));
    r.escaped = focused();
    await invoke("test_release", { name: "auth_submit" });
    await until(() => shown($("logout-btn")));
    r.cancelledLogin = { focus: focused(), ring: ring() };

    // A browser login that fails, started on the cloud page: its error in the account box, in view.
    $("logout-btn").focus();
    await key("Return");
    await until(() => shown($("browser-auth-btn")));
    open("cloud");
    $("browser-auth-btn").focus();
    await key("Return");
    await until(() => shown($("browser-auth-err")) && !$("browser-auth-btn").disabled);
    r.browserError = { text: $("browser-auth-err").textContent, view: inView($("browser-auth-err")), focus: focused() };

    // A reload of the log page that fails: its error above the page, in view.
    open("logs");
    await until(() => $("latest-log-pre").textContent !== "Загрузка...");
    await invoke("test_break_log", {});
    $("refresh-logs-btn").click();
    await until(() => shown($("logs-error")));
    r.logsError = inView($("logs-error"));

    await invoke("test_report", r);
  }

  afterStartup(drive);
})();
)JS";

class PageKeyboardInWindow : public ::testing::TestWithParam<test::InnerSize> {};

TEST_P(PageKeyboardInWindow, OutcomesInViewFocusKeptMessagesInPlace) {
  const test::InnerSize size = GetParam();
  test::IsolatedEnv env;
  // a logged-in player (the website is closed: the stored profile is shown), two mods and the
  // main mod, two screenshots and a long log
  test::spit(env.data_dir() / "auth.json",
             R"({"apiBase": "", "token": "player-token", "username": "player", "role": "USER", "mcNick": "PlayerNick"})");
  test::spit(env.game_dir() / "mods" / "alpha.jar", "a");
  test::spit(env.game_dir() / "mods" / "beta.jar", "b");
  test::spit(env.game_dir() / "mods" / "quillmarrow-1.1.4.jar", "q");
  test::spit(env.game_dir() / "screenshots" / "a.png", "png");
  test::spit(env.game_dir() / "screenshots" / "b.png", "png");
  std::string log;
  for (int i = 0; i < 300; ++i) log += "[12:00:00] [Render thread/INFO]: line " + std::to_string(i) + "\n";
  test::spit(env.game_dir() / "logs" / "latest.log", log);

  test::FakeCatalogue catalogue;
  Endpoints endpoints = test::closed_endpoints();
  endpoints.catalogue_base = catalogue.base();
  test::ReplyGate gate({"backup_config", "restore_config", "search_modrinth_mods"});
  const auto extra = [&](PageCall& call) {
    if (gate.handle(call) || test::press_key(call)) return true;
    if (call.name != "test_catalogue") return false;
    json::Json hits = json::Json::array();
    for (const auto& title : call.args["titles"]) {
      const std::string t = title.get<std::string>();
      hits.push_back(test::FakeCatalogue::hit("id-" + t, t, t));
    }
    catalogue.set_search_hits(hits);
    call.reply->resolve("true");
    return true;
  };
  // The contrast script that the Chromium tests use too, then the helpers and the driver.
  const auto contrast = test::slurp(std::filesystem::path(QM_SOURCE_DIR) / "tests/page/support/contrast.js");
  EXPECT_TRUE(contrast.has_value());
  const std::string driver = contrast.value_or("") + test::kPageHelpers + kDriver;
  const json::Json r = test::run_page_in_window(driver.c_str(), extra, size, endpoints);
  ASSERT_FALSE(r.is_null()) << "the page never reported";
  ASSERT_FALSE(r.contains("stopped")) << r.dump();
  EXPECT_EQ(r["pageErrors"], json::Json::array());
  EXPECT_EQ(r["inner"], json::Json::array({size.width, size.height}));

  EXPECT_EQ(r["settingsScrolled"], true);
  EXPECT_EQ(r["playTop"], true);

  // a failed run: its error in view, no progress block left running, the focus back on its button
  EXPECT_EQ(r["repair"], (json::Json{{"outcome", {{"launch-error", "in view"}}}, {"focus", "repair-btn"}, {"ring", true}}))
      << r["repair"].dump();
  EXPECT_EQ(r["repairTab"], "play-btn");
  EXPECT_EQ(r["play"]["outcome"], (json::Json{{"launch-error", "in view"}})) << r["play"].dump();
  EXPECT_EQ(r["play"]["focus"], "play-btn");

  EXPECT_EQ(r["backup"], "backup-btn");
  EXPECT_EQ(r["backupTab"], "restore-btn");
  EXPECT_EQ(r["restore"], (json::Json{{"focus", "restore-btn"}, {"ring", true}}));
  EXPECT_EQ(r["restoreBack"], (json::Json{{"focus", "backup-btn"}, {"ring", true}}));

  EXPECT_EQ(r["settingsMoved"], false);
  EXPECT_EQ(r["settingsMsg"], "in view");

  ASSERT_TRUE(r["logsTabs"].is_array());
  EXPECT_EQ(r["logsTabs"].back(), "latest-log-pre") << r["logsTabs"].dump();
  EXPECT_NE(std::find(r["logsTabs"].begin(), r["logsTabs"].end(), "crash-pre"), r["logsTabs"].end()) << r["logsTabs"].dump();
  EXPECT_EQ(r["logRing"], true);
  EXPECT_EQ(r["logScrolled"], true);

  EXPECT_EQ(r["modFocus"], "row:alpha.jar.disabled");
  EXPECT_EQ(r["search"], (json::Json{{"query", "newer"}, {"status", "Найдено 2 модов для Fabric 1.21.11:"},
                                     {"hits", {"Lithium", "Iris"}}}));
  EXPECT_EQ(r["shotFocus"], "row:b.png");
  EXPECT_EQ(r["logout"], "browser-auth-btn");
  EXPECT_EQ(r["logoutTab"], "open-auth-btn");

  EXPECT_EQ(r["dialogMoved"], false);
  EXPECT_EQ(r["submitFocus"], "submit");
  EXPECT_EQ(r["reopened"], (json::Json{{"error", false}, {"password", ""}, {"user", "player"}}));
  EXPECT_EQ(r["register"], (json::Json{{"error", false}, {"password", ""}}));

  EXPECT_EQ(r["contrast"], (json::Json{{"count", true}, {"low", json::Json::array()}, {"outline", {true}}}))
      << r["contrast"].dump();
}

constexpr const char* kBrowserRefusal = "Браузер не вернул вход";

TEST_P(PageKeyboardInWindow, TheFocusLandsOnAControlAndErrorsShowWhereThePlayerIs) {
  const test::InnerSize size = GetParam();
  test::IsolatedEnv env;
  // a guest with three servers, a log whose analysis offers the repair, two catalogue hits
  test::spit(env.data_dir() / "settings.json",
             R"({"savedServers": ["a.example.org", "b.example.org", "c.example.org"]})");
  const auto log_file = env.game_dir() / "logs" / "latest.log";
  test::spit(log_file, "Mixin apply failed for x\n");

  test::FakeWebsite site;
  test::FakeCatalogue catalogue;
  catalogue.set_search_hits(json::Json::array({test::FakeCatalogue::hit("AANobbMI", "sodium", "Sodium"),
                                               test::FakeCatalogue::hit("YL57xq9U", "iris", "Iris")}));
  catalogue.add_project({.id = "AANobbMI"});
  catalogue.add_project({.id = "YL57xq9U"});
  Endpoints endpoints = test::closed_endpoints();
  endpoints.site_base = site.base();
  endpoints.catalogue_base = catalogue.base();

  test::ReplyGate gate({"backup_config", "restore_config", "auth_submit"});
  const auto extra = [&](PageCall& call) {
    if (gate.handle(call) || test::press_key(call) || test::click_at(call)) return true;
    if (call.name == "auth_browser_login") {
      // no browser here: the login comes back refused
      call.reply->reject(kBrowserRefusal);
      return true;
    }
    if (call.name == "test_break_log") {
      // the log becomes a folder: reading it fails
      std::filesystem::remove(log_file);
      std::filesystem::create_directories(log_file);
      call.reply->resolve("true");
      return true;
    }
    return false;
  };
  const std::string driver = std::string(test::kPageHelpers) + kFocusDriver;
  const json::Json r = test::run_page_in_window(driver.c_str(), extra, size, endpoints);
  ASSERT_FALSE(r.is_null()) << "the page never reported";
  ASSERT_FALSE(r.contains("stopped")) << r.dump();
  EXPECT_EQ(r["pageErrors"], json::Json::array());
  EXPECT_EQ(r["inner"], json::Json::array({size.width, size.height}));

  EXPECT_EQ(r["wrap"], json::Json::array({{"play", "nav:play", true, true}, {"logs", "nav:play", true, true}}))
      << r["wrap"].dump();
  EXPECT_EQ(r["serverPlay"], (json::Json{{"focus", "play-btn"}, {"ring", true}})) << r["serverPlay"].dump();
  EXPECT_EQ(r["serverDelete"], "row:c.example.org");
  EXPECT_EQ(r["crashRepair"], (json::Json{{"focus", "repair-btn"}, {"ring", true}})) << r["crashRepair"].dump();
  EXPECT_EQ(r["createConfig"], "mc-safe-mode");
  EXPECT_EQ(r["install"], "row:Sodium");

  EXPECT_EQ(r["dropClick"], true);
  EXPECT_EQ(r["dropped"], "body");
  EXPECT_EQ(r["cloudTab"], "restore-btn");
  EXPECT_EQ(r["firstReply"], "body");
  EXPECT_EQ(r["secondReply"], (json::Json{{"focus", "restore-btn"}, {"ring", true}})) << r["secondReply"].dump();

  EXPECT_EQ(r["escaped"], "open-auth-btn");
  EXPECT_EQ(r["cancelledLogin"], (json::Json{{"focus", "logout-btn"}, {"ring", true}})) << r["cancelledLogin"].dump();

  EXPECT_EQ(r["browserError"], (json::Json{{"text", kBrowserRefusal}, {"view", "in view"}, {"focus", "browser-auth-btn"}}))
      << r["browserError"].dump();
  EXPECT_EQ(r["logsError"], "in view");
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, PageKeyboardInWindow,
                         ::testing::ValuesIn(test::small_window_sizes()), test::size_name);

}  // namespace
}  // namespace qm
