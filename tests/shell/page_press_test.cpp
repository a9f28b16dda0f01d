// The page in the real window at its two sizes, with real key presses sent through the X server:
// one press, one action. After a row's action that removes or replaces its own button (a delete,
// an install, a toggle), a double press, quick presses, a held key or an impatient second press
// act on nothing more, and the focus rests on a row; and nothing scrolls under a player who is
// doing something else: an install that answers while the player types, servers added one after
// another, a failed install's message at the end of a long list.
#include "support/fake_catalogue.hpp"
#include "support/test_env.hpp"
#include "window_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qm {
namespace {

// What both drivers share: a wait until every key sent so far has reached the page, two frames of
// the page, and where an element stands with `margin` pixels around it.
constexpr const char* kPressHelpers = R"JS(
  // Shift, pressed for real after the keys before it, has reached the page: so have they
  const keysIn = async () => {
    let seen = false;
    const on = (ev) => { if (ev.key === "Shift") seen = true; };
    document.addEventListener("keydown", on, true);
    await key("shift");
    await until(() => seen);
    document.removeEventListener("keydown", on, true);
  };
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const content = () => document.querySelector(".content");
  const where = (e, margin) => {
    const view = content().getBoundingClientRect();
    const r = e.getBoundingClientRect();
    const bottom = Math.min(view.bottom, innerHeight);
    return r.height > 0 && r.top - margin >= view.top && r.bottom + margin <= bottom
      ? "in view" : Math.round(r.top) + ".." + Math.round(r.bottom) + " of " + Math.round(view.top) + ".." + Math.round(bottom);
  };
  const rowLabels = (list) => Array.from(document.querySelectorAll("#" + list + " .mod-row")).map((r) => r.getAttribute("aria-label"));
)JS";

// Presses Enter on a row's button in four ways, on each list, and reports where the focus rests
// and where it was expected (the row in the pressed one's place, or the pressed one's own row).
constexpr const char* kPressDriver = R"JS(
(function () {
  const { report, invoke, $, until, key, focused, ring, open, afterStartup } = window.qmWin;
  PRESS_HELPERS
  const PRESSES = [
    { name: "double", keys: { times: 2, apartMs: 120 } },
    { name: "three", keys: { times: 3, apartMs: 40 } },
    { name: "held", keys: { holdMs: 900 } },
    { name: "impatient" },
  ];

  // Presses Enter on `button` the way `p` says; `done()` tells when the first press's action has
  // ended. Gives where the focus is then, with its ring.
  const press = async (button, p, done) => {
    button.focus();
    if (p.keys) {
      await invoke("test_key", Object.assign({ key: "Return" }, p.keys));
    } else {
      await key("Return");
      await until(done);
      await frames();
      await key("Return");
      await key("space");
    }
    await keysIn();
    await until(done);
    await frames();
    return focused() + (ring() ? " +ring" : "");
  };

  async function drive() {
    const r = report;
    r.inner = [innerWidth, innerHeight];
    r[ONLY] = [];

    for (const [i, p] of PRESSES.entries()) {
      const n = i + 1;

      if (ONLY === "servers") {
      await open("servers");
      const servers = rowLabels("servers-list").length;
      const del = document.querySelector('#servers-list .srv-del-btn[data-ip="b' + n + '.example.org"]');
      r.servers.push([p.name, await press(del, p, () => rowLabels("servers-list").length === servers - 1 && focused().startsWith("row:")),
        "row:c" + n + ".example.org +ring"]);
      }

      if (ONLY === "shots") {
      await open("screenshots");
      await until(() => rowLabels("screenshots-list").length > 0);
      const shots = rowLabels("screenshots-list");
      const at = shots.indexOf("b" + n + ".png");
      const neighbour = shots[at + 1 < shots.length ? at + 1 : at - 1];
      const shot = document.querySelector('#screenshots-list .scr-del-btn[data-name="b' + n + '.png"]');
      r.shots.push([p.name, await press(shot, p, () => rowLabels("screenshots-list").length === shots.length - 1 && focused().startsWith("row:")),
        "row:" + neighbour + " +ring"]);
      }

      if (ONLY === "mods") {
      await open("mods");
      await until(() => document.querySelector('#mods-list .mod-toggle-btn[data-file="b' + n + '.jar"]'));
      const toggle = document.querySelector('#mods-list .mod-toggle-btn[data-file="b' + n + '.jar"]');
      r.mods.push([p.name, await press(toggle, p, () => focused() === "row:b" + n + ".jar.disabled"),
        "row:b" + n + ".jar.disabled +ring"]);
      }

      if (ONLY === "hits") {
      await open("mods");
      document.querySelector('.seg-btn[data-modtab="modrinth"]').click();
      if (rowLabels("modrinth-list").length === 0) {
        $("modrinth-rec-btn").click();
        await until(() => rowLabels("modrinth-list").length === 12);
      }
      const install = document.querySelector('#modrinth-list .mr-install-btn[data-pid="id-s' + n + '"]');
      r.hits.push([p.name, await press(install, p, () => install.textContent === "Установлен" && focused() === "row:Sodium " + n),
        "row:Sodium " + n + " +ring"]);
      }
    }
    r.serversLeft = rowLabels("servers-list");
    await invoke("test_report", r);
  }

  afterStartup(drive);
})();
)JS";

// Nothing scrolls under the player: an install answering while the player types a new query, a
// failed install at the end of a long list, and servers added one after another.
constexpr const char* kScrollDriver = R"JS(
(function () {
  const { report, invoke, $, until, key, focused, open, afterStartup } = window.qmWin;
  PRESS_HELPERS
  // types `text` into the focused field, its last character for real
  const type = async (field, text) => {
    field.value = text.slice(0, -1);
    await key(text.slice(-1));
    await until(() => field.value === text);
  };

  async function drive() {
    const r = report;
    r.inner = [innerWidth, innerHeight];
    const query = $("modrinth-query");

    if (ONLY === "catalogue") {
    // «Установить» on the last of 12 hits; back up in the field, a new query that lists it again;
    // then the install answers.
    open("mods");
    document.querySelector('.seg-btn[data-modtab="modrinth"]').click();
    query.focus();
    await type(query, "older");
    await key("Return");
    await until(() => rowLabels("modrinth-list").length === 12);
    const sodium = () => document.querySelector('#modrinth-list .mr-install-btn[data-pid="id-sodium"]');
    sodium().focus();
    await key("Return");
    await until(() => sodium().disabled);
    r.belowFold = content().scrollTop > 0;
    query.focus();
    await type(query, "newer");
    await key("Return");
    await until(() => rowLabels("modrinth-list").length === 12 && sodium().textContent === "Установка...");
    await frames();
    const before = content().scrollTop;
    r.fieldBefore = where(query, 4);
    await invoke("test_release", { name: "install_modrinth_mod" });
    await until(() => sodium().textContent === "Установлен");
    await frames();
    r.installAnswered = { moved: content().scrollTop - before, focus: focused(), field: where(query, 4) };
    await type(query, "newers");
    await frames();
    r.nextKey = { moved: content().scrollTop - before, field: where(query, 4) };

    // A failed install of the last of 12 hits, the focus left on its button: its message and the
    // button in view.
    await invoke("test_ghost", {});
    query.focus();
    await key("Return");
    await until(() => rowLabels("modrinth-list").includes("Ghost"));
    const ghost = document.querySelector('#modrinth-list .mr-install-btn[data-pid="id-ghost"]');
    ghost.focus();
    await key("Return");
    await until(() => ghost.disabled);
    await invoke("test_release", { name: "install_modrinth_mod" });
    await until(() => !ghost.disabled && ghost.closest(".mod-row").querySelector(".row-msg"));
    await frames();
    r.failed = { message: where(ghost.closest(".mod-row").querySelector(".row-msg"), 0), focus: focused(), button: where(ghost, 4) };
    }

    if (ONLY === "servers") {
    // Servers added one after another with Enter.
    await open("servers");
    const field = $("server-add-input");
    field.focus();
    r.adds = [];
    for (let i = 1; i <= 8; i++) {
      const address = "127.0.0." + i + ":1";
      await type(field, address);
      await key("Return");
      await until(() => rowLabels("servers-list").length === i && field.value === "");
      await frames();
      const row = document.querySelector('#servers-list .mod-row[data-srv="' + address + '"]');
      const view = content().getBoundingClientRect();
      // the row could not come into view without the field leaving it
      const fits = row.getBoundingClientRect().bottom + 12 - (field.getBoundingClientRect().top - 4) <= Math.min(view.bottom, innerHeight) - view.top;
      const rowSeen = where(row, 0);
      const st = content().scrollTop;
      await type(field, "x");
      await frames();
      r.adds.push({
        field: where(field, 4),
        message: where($("server-add-msg"), 0),
        row: rowSeen === "in view" || !fits ? "as far as fits" : rowSeen,
        nextKeyMoved: content().scrollTop - st,
        focus: focused(),
      });
      await key("BackSpace");
      await until(() => field.value === "");
    }
    }
    await invoke("test_report", r);
  }

  afterStartup(drive);
})();
)JS";

// The driver with the shared helpers, going through the part `only` of it.
std::string driver_with_helpers(const char* driver, const std::string& only) {
  std::string s = driver;
  const std::string mark = "PRESS_HELPERS";
  s.replace(s.find(mark), mark.size(), kPressHelpers);
  return std::string(test::kPageHelpers) + "const ONLY = \"" + only + "\";\n" + s;
}

// Counts the page's calls of `names`; "play_minecraft" and "open_screenshot" are only counted
// (answered as if done: nothing is started or opened).
class CallCounter {
 public:
  bool handle(PageCall& call) {
    {
      std::lock_guard lock(mutex_);
      ++counts_[call.name];
    }
    if (call.name == "play_minecraft" || call.name == "open_screenshot") {
      call.reply->resolve("null");
      return true;
    }
    return false;
  }
  int count(const std::string& name) {
    std::lock_guard lock(mutex_);
    return counts_[name];
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> counts_;
};

// One list at one size: the world holds, per way of pressing n, the servers, screenshots and mods
// a<n>, b<n>, c<n> and the hits Sodium n, Lithium n, Iris n.
struct PressCase {
  test::InnerSize size;
  std::string list;  // "servers", "shots", "mods" or "hits"
};

std::string press_case_name(const ::testing::TestParamInfo<PressCase>& info) {
  return info.param.list + "_" + std::to_string(info.param.size.width) + "x" + std::to_string(info.param.size.height);
}

class PagePressInWindow : public ::testing::TestWithParam<PressCase> {};

TEST_P(PagePressInWindow, ASecondPressDoubleOrHeldActsOnNothingMore) {
  const PressCase c = GetParam();
  test::IsolatedEnv env;
  json::Json servers = json::Json::array();
  json::Json hits = json::Json::array();
  test::FakeCatalogue catalogue;
  const auto now = std::filesystem::file_time_type::clock::now();
  int age = 0;
  for (int n = 1; n <= 4; ++n) {
    const std::string k = std::to_string(n);
    for (const char* l : {"a", "b", "c"}) {
      servers.push_back(l + k + ".example.org");
      // newest first: a1, b1, c1, a2, ...
      const auto shot = env.game_dir() / "screenshots" / (l + k + ".png");
      test::spit(shot, "png");
      std::filesystem::last_write_time(shot, now - std::chrono::minutes(++age));
      test::spit(env.game_dir() / "mods" / (l + k + ".jar"), "jar");
    }
    for (const auto& [id, title] : {std::pair{"id-s", "Sodium "}, std::pair{"id-l", "Lithium "}, std::pair{"id-i", "Iris "}}) {
      hits.push_back(test::FakeCatalogue::hit(id + k, id + k, title + k));
      catalogue.add_project({.id = id + k});
    }
  }
  test::spit(env.data_dir() / "settings.json", json::Json{{"savedServers", servers}}.dump());
  catalogue.set_search_hits(hits);
  Endpoints endpoints = test::closed_endpoints();
  endpoints.catalogue_base = catalogue.base();

  CallCounter counter;
  const auto extra = [&](PageCall& call) { return counter.handle(call) || test::press_key(call); };
  const std::string driver = driver_with_helpers(kPressDriver, c.list);
  const json::Json r = test::run_page_in_window(driver.c_str(), extra, c.size, endpoints);
  ASSERT_FALSE(r.is_null()) << "the page never reported";
  ASSERT_FALSE(r.contains("stopped")) << r.dump();
  EXPECT_EQ(r["pageErrors"], json::Json::array());
  EXPECT_EQ(r["inner"], json::Json::array({c.size.width, c.size.height}));

  // the focus rests where it was expected, with its ring, after every way of pressing
  ASSERT_EQ(r[c.list].size(), 4U) << r.dump();
  for (const auto& p : r[c.list]) EXPECT_EQ(p[1], p[2]) << p[0];
  // one item removed, toggled or installed per way of pressing; nothing started or opened
  EXPECT_EQ(counter.count("play_minecraft"), 0);
  EXPECT_EQ(counter.count("open_screenshot"), 0);
  EXPECT_EQ(counter.count("remove_screenshot"), c.list == "shots" ? 4 : 0);
  EXPECT_EQ(counter.count("set_mod_enabled"), c.list == "mods" ? 4 : 0);
  EXPECT_EQ(counter.count("install_modrinth_mod"), c.list == "hits" ? 4 : 0);
  const json::Json left = c.list == "servers"
      ? json::Json::array({"a1.example.org", "c1.example.org", "a2.example.org", "c2.example.org", "a3.example.org",
                           "c3.example.org", "a4.example.org", "c4.example.org"})
      : servers;
  if (c.list == "servers") {
    EXPECT_EQ(r["serversLeft"], left);
  }
  const auto saved = json::Json::parse(test::slurp(env.data_dir() / "settings.json").value_or("{}"));
  EXPECT_EQ(saved["savedServers"], left);
  for (int n = 1; n <= 4; ++n) {
    const std::string k = std::to_string(n);
    const auto game = env.game_dir();
    EXPECT_EQ(std::filesystem::exists(game / "screenshots" / ("b" + k + ".png")), c.list != "shots") << k;
    EXPECT_TRUE(std::filesystem::exists(game / "screenshots" / ("c" + k + ".png"))) << k;
    EXPECT_EQ(std::filesystem::exists(game / "mods" / ("b" + k + ".jar.disabled")), c.list == "mods") << k;
    EXPECT_TRUE(std::filesystem::exists(game / "mods" / ("c" + k + ".jar"))) << k;
    EXPECT_EQ(std::filesystem::exists(game / "mods" / ("id-s" + k + ".jar")), c.list == "hits") << k;
    EXPECT_FALSE(std::filesystem::exists(game / "mods" / ("id-l" + k + ".jar"))) << k;
  }
}

std::vector<PressCase> press_cases() {
  std::vector<PressCase> out;
  for (const auto& size : test::small_window_sizes()) {
    for (const char* list : {"servers", "shots", "mods", "hits"}) out.push_back({size, list});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(ListsAndSizes, PagePressInWindow, ::testing::ValuesIn(press_cases()), press_case_name);

class PageScrollInWindow : public ::testing::TestWithParam<PressCase> {};

TEST_P(PageScrollInWindow, NothingScrollsUnderThePlayer) {
  const test::InnerSize size = GetParam().size;
  const std::string part = GetParam().list;
  test::IsolatedEnv env;
  test::FakeCatalogue catalogue;
  // twelve hits, the last one Sodium
  json::Json hits = json::Json::array();
  for (int i = 0; i < 11; ++i) {
    hits.push_back(test::FakeCatalogue::hit("filler" + std::to_string(i), "filler-" + std::to_string(i), "Filler " + std::to_string(i)));
  }
  json::Json with_sodium = hits;
  with_sodium.push_back(test::FakeCatalogue::hit("id-sodium", "sodium", "Sodium"));
  catalogue.set_search_hits(with_sodium);
  catalogue.add_project({.id = "id-sodium"});
  Endpoints endpoints = test::closed_endpoints();
  endpoints.catalogue_base = catalogue.base();

  test::ReplyGate gate({"install_modrinth_mod"});
  const auto extra = [&](PageCall& call) {
    if (gate.handle(call) || test::press_key(call)) return true;
    if (call.name != "test_ghost") return false;
    // the last hit now one that the catalogue cannot serve
    json::Json with_ghost = hits;
    with_ghost.push_back(test::FakeCatalogue::hit("id-ghost", "ghost", "Ghost"));
    catalogue.set_search_hits(with_ghost);
    call.reply->resolve("true");
    return true;
  };
  const std::string driver = driver_with_helpers(kScrollDriver, part);
  const json::Json r = test::run_page_in_window(driver.c_str(), extra, size, endpoints);
  ASSERT_FALSE(r.is_null()) << "the page never reported";
  ASSERT_FALSE(r.contains("stopped")) << r.dump();
  EXPECT_EQ(r["pageErrors"], json::Json::array());
  EXPECT_EQ(r["inner"], json::Json::array({size.width, size.height}));

  if (part == "catalogue") {
    EXPECT_EQ(r["belowFold"], true);
    EXPECT_EQ(r["fieldBefore"], "in view");
    EXPECT_EQ(r["installAnswered"], (json::Json{{"moved", 0}, {"focus", "modrinth-query"}, {"field", "in view"}}))
        << r["installAnswered"].dump();
    EXPECT_EQ(r["nextKey"], (json::Json{{"moved", 0}, {"field", "in view"}})) << r["nextKey"].dump();
    EXPECT_EQ(r["failed"], (json::Json{{"message", "in view"}, {"focus", "Ghost: Установить"}, {"button", "in view"}}))
        << r["failed"].dump();
  } else {
    ASSERT_EQ(r["adds"].size(), 8U) << r.dump();
    for (const auto& a : r["adds"]) {
      EXPECT_EQ(a, (json::Json{{"field", "in view"}, {"message", "in view"}, {"row", "as far as fits"}, {"nextKeyMoved", 0},
                               {"focus", "server-add-input"}}))
          << r["adds"].dump();
    }
  }
}

std::vector<PressCase> scroll_cases() {
  std::vector<PressCase> out;
  for (const auto& size : test::small_window_sizes()) {
    for (const char* part : {"catalogue", "servers"}) out.push_back({size, part});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(PartsAndSizes, PageScrollInWindow, ::testing::ValuesIn(scroll_cases()), press_case_name);

}  // namespace
}  // namespace qm
