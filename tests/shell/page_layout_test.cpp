// The page in the real window at its two sizes: the sidebar fits, the quick-server list shows its
// entry, path fields are monospace, and the login dialog works with real key presses (Tab,
// Shift+Tab, Escape) sent through the X server.
#include "support/test_env.hpp"
#include "window_support.hpp"

#include <gtest/gtest.h>

namespace qm {
namespace {

// The address is much longer than the quick-server box, so the box's text overflows and its
// ellipsis styling can be checked. The same string is also the select's full title.
constexpr const char* kLongServer =
    "survival-and-creative-worlds-of-a-server-network-with-a-long-name.play.example-network.org:25565";

// Measures the page once its start-up has ended, then drives the login dialog with real keys
// ("test_key") and reports everything through "test_report".
constexpr const char* kDriver = R"JS(
window.addEventListener("load", function () {
  const { invoke } = window.__QM__.core;
  const $ = (id) => document.getElementById(id);
  const name = (a) => {
    if (!a || a === document.body) return "body";
    if (a.id) return a.id;
    if (a.classList.contains("m-tab")) return "tab:" + a.dataset.mode;
    if (a.type === "submit") return "submit";
    return a.tagName.toLowerCase();
  };
  // waits that the report names when they run out
  RECORDING_WAIT
  // Presses a key for real and waits until the focus moves (or the dialog closes).
  async function press(key) {
    const before = document.activeElement;
    const open = !$("auth-modal").classList.contains("hidden");
    await invoke("test_key", { key: key });
    await until(() => document.activeElement !== before || $("auth-modal").classList.contains("hidden") === open);
    return name(document.activeElement);
  }
  const ring = (el) => {
    const s = getComputedStyle(el);
    return s.outlineStyle !== "none" && parseFloat(s.outlineWidth) >= 2;
  };
  const quick = () => {
    const select = $("quick-server-select");
    const shown = $("quick-server-text");
    if (!shown) return { text: null, title: select.title };
    const s = getComputedStyle(shown);
    return {
      text: shown.textContent,
      fits: shown.scrollWidth <= shown.clientWidth,
      ellipsis: s.textOverflow === "ellipsis" && s.overflow === "hidden" && s.whiteSpace === "nowrap",
      title: select.title,
    };
  };

  const started = setInterval(async function () {
    if ($("stat-sha").textContent === "Ожидание манифеста") return;
    clearInterval(started);
    const r = { inner: [innerWidth, innerHeight] };

    const sidebar = document.querySelector(".sidebar");
    const edge = sidebar.getBoundingClientRect();
    r.cut = [];
    for (const e of sidebar.querySelectorAll("*")) {
      const b = e.getBoundingClientRect();
      if (b.width === 0 && b.height === 0) continue;
      if (b.top < 0 || b.left < edge.left || b.bottom > innerHeight || b.right > edge.right) {
        r.cut.push((e.id || e.className || e.tagName) + " " + Math.round(b.top) + ".." + Math.round(b.bottom));
      }
    }
    r.sidebarScrolls = sidebar.scrollHeight > sidebar.clientHeight;
    r.loginButtons = ["browser-auth-btn", "open-auth-btn"].map((id) => {
      const b = $(id).getBoundingClientRect();
      return document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2) === $(id);
    });

    r.quickLong = quick();
    const select = $("quick-server-select");
    select.value = "";
    select.dispatchEvent(new Event("input"));
    r.quickMain = quick();

    const font = (id) => getComputedStyle($(id)).fontFamily;
    r.pathFonts = ["custom-jvm", "mc-dir-input", "custom-java-input"].map(font);
    r.monoFont = font("latest-log-pre");

    const opener = $("open-auth-btn");
    opener.focus();
    opener.click();
    r.openFocus = name(document.activeElement);
    r.behindInert = document.querySelector(".app").inert;
    r.forward = [];
    for (let i = 0; i < 7; i++) r.forward.push(await press("Tab"));
    r.backward = [];
    for (let i = 0; i < 7; i++) r.backward.push(await press("shift+Tab"));
    r.fieldRing = ring($("auth-user"));
    r.escape = await press("Escape");
    r.closed = $("auth-modal").classList.contains("hidden");
    r.openerRing = ring(opener);
    r.waitsRunOut = waitsRunOut;
    await invoke("test_report", r);
  }, 50);
});
)JS";

// Each size from small_window_sizes runs the whole test once, in a window of that inner size.
class PageLayoutInWindow : public ::testing::TestWithParam<test::InnerSize> {};

TEST_P(PageLayoutInWindow, SidebarFitsListShowsItsEntryAndTheDialogKeepsTheKeyboard) {
  const test::InnerSize size = GetParam();
  test::IsolatedEnv env;
  // The settings are written before the page starts, so the quick-server select opens on the long
  // address. The driver measures that as quickLong, then sets the select to "" for quickMain.
  test::spit(env.data_dir() / "settings.json",
             std::string(R"({"savedServers": [")") + kLongServer + R"("], "quickServer": ")" + kLongServer + R"("})");
  // test::press_key handles the page's calls, so each test_key that press() sends becomes a key
  // press through the X server.
  const json::Json r = test::run_page_in_window(test::with_recording_wait(kDriver).c_str(), test::press_key, size);
  // A null result means test_report was never called, for example because stat-sha kept its
  // waiting text and the start-up interval never ended.
  ASSERT_FALSE(r.is_null()) << "the page never reported";
  // An empty list means every until() was met, so each value below was read after the state it
  // waited for.
  EXPECT_EQ(r["waitsRunOut"], json::Json::array()) << "waits that ran out: " << r["waitsRunOut"].dump();

  // The layout checks only mean something if the page got exactly the requested viewport.
  EXPECT_EQ(r["inner"], json::Json::array({size.width, size.height}));
  // A sidebar element lands here when it has a size and its box crosses the viewport's top or
  // bottom, or the sidebar's left or right edge. An empty list means everything fits without
  // clipping.
  EXPECT_EQ(r["cut"], json::Json::array()) << r["cut"].dump();
  EXPECT_EQ(r["sidebarScrolls"], false);
  // Each login button must be the topmost element at its own centre, so nothing covers it.
  EXPECT_EQ(r["loginButtons"], json::Json::array({true, true}));

  // With the long address, scrollWidth exceeds clientWidth (fits is false), but the nowrap, hidden
  // and ellipsis styles clip the text, and the title still carries it whole.
  EXPECT_EQ(r["quickLong"], (json::Json{{"text", kLongServer}, {"fits", false}, {"ellipsis", true}, {"title", kLongServer}}));
  const std::string main = "Обычный запуск (Главное меню)";
  // The short main-menu label fits, and the ellipsis styles are still expected, because they do
  // not depend on the text's length.
  EXPECT_EQ(r["quickMain"], (json::Json{{"text", main}, {"fits", true}, {"ellipsis", true}, {"title", main}}));

  // The three path fields must use the same font family as the log view.
  EXPECT_EQ(r["pathFonts"], json::Json::array({r["monoFont"], r["monoFont"], r["monoFont"]}));
  EXPECT_EQ(r["monoFont"], "Consolas, monospace");

  // Clicking the opener puts the focus straight into the dialog's first field. The page behind it
  // becomes inert.
  EXPECT_EQ(r["openFocus"], "auth-user");
  EXPECT_EQ(r["behindInert"], true);
  // The dialog has seven focus stops, so seven Tabs end back on auth-user. The focus wraps inside
  // the dialog.
  EXPECT_EQ(r["forward"], json::Json::array({"auth-pass", "auth-nick", "close-auth-btn", "submit", "tab:login",
                                             "tab:register", "auth-user"}));
  // Shift+Tab walks the same ring in reverse and also ends on auth-user.
  EXPECT_EQ(r["backward"], json::Json::array({"tab:register", "tab:login", "submit", "close-auth-btn", "auth-nick",
                                              "auth-pass", "auth-user"}));
  // A field's ring counts only with a non-none outline style at least 2px wide.
  EXPECT_EQ(r["fieldRing"], true);
  // Escape closes the dialog and hands the focus back to the button that opened it, which must
  // then show its ring.
  EXPECT_EQ(r["escape"], "open-auth-btn");
  EXPECT_EQ(r["closed"], true);
  EXPECT_EQ(r["openerRing"], true);
}

// size_name gives each instance a name from its window size.
INSTANTIATE_TEST_SUITE_P(WindowSizes, PageLayoutInWindow,
                         ::testing::ValuesIn(test::small_window_sizes()), test::size_name);

}  // namespace
}  // namespace qm
