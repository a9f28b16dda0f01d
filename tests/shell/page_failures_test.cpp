// The page in the real window at its two sizes, used from the keyboard with real key presses sent
// through the X server: every action that fails shows its error where the player is, announced at
// once and whole in view, and leaves the keyboard focus, with its ring, on the control pressed.
#include "support/test_env.hpp"
#include "window_support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace qm {
namespace {

// Sets or clears a file's immutable flag: while it is set, the file can be read but no process,
// root included, can write it (root only). Whether that worked.
bool set_immutable(const std::filesystem::path& file, bool on) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// Keeps a file immutable for its own lifetime, once `lock` has worked.
class ImmutableFile {
 public:
  explicit ImmutableFile(std::filesystem::path file) : file_(std::move(file)) {}
  ~ImmutableFile() {
    if (locked_) set_immutable(file_, false);
  }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  bool lock() { return locked_ = set_immutable(file_, true); }

 private:
  std::filesystem::path file_;
  bool locked_ = false;
};

// Goes through the failing actions one after the other, each broken just before by "test_break",
// and reports for each where its error line stands and where the focus is.
constexpr const char* kDriver = R"JS(
(function () {
  const { report, invoke, $, until, key, shown, focused, ring, open, inView, afterStartup } = window.qmWin;
  const row = (list, selector) => document.querySelector("#" + list + " " + selector);
  const rowLine = (control) => control.closest(".mod-row").querySelector(".row-msg");
  // presses Enter on `control` and waits for the failure line `line()` to show a text starting
  // with `starts`; then says what the player has: the text, where the line is, whether it is an
  // alert, and where the focus is
  const failed = async (control, line, starts) => {
    control.focus();
    await key("Return");
    await until(() => line() && shown(line()) && line().textContent.startsWith(starts));
    const l = line();
    return { text: l.textContent.slice(0, starts.length), view: inView(l), role: l.getAttribute("role"), focus: focused(), ring: ring() };
  };

  async function drive() {
    const r = report;
    r.inner = [innerWidth, innerHeight];

    await invoke("test_break", { what: "logout" });
    r.logout = await failed($("logout-btn"), () => $("browser-auth-err"), "Не удалось выйти: ");

    await open("modconfig");
    await until(() => shown($("modcfg-fields")));
    await invoke("test_break", { what: "reset" });
    r.reset = await failed($("modcfg-reset-btn"), () => $("modcfg-msg"), "Не удалось сбросить конфиг: ");

    await invoke("test_break", { what: "create" });
    await open("modconfig");
    await until(() => shown($("modcfg-missing")));
    r.create = await failed($("modcfg-init-btn"), () => $("modcfg-msg"), "Не удалось создать конфиг: ");

    await open("mods");
    await until(() => row("mods-list", '.mod-toggle-btn[data-file="beta.jar"]'));
    await invoke("test_break", { what: "mod" });
    const toggle = row("mods-list", '.mod-toggle-btn[data-file="beta.jar"]');
    r.toggle = await failed(toggle, () => rowLine(toggle), "Не удалось переключить мод: ");

    await open("screenshots");
    await until(() => document.querySelectorAll("#screenshots-list .mod-row").length === 2);
    await invoke("test_break", { what: "shot" });
    const openShot = row("screenshots-list", '.scr-open-btn[data-name="a.png"]');
    r.openShot = await failed(openShot, () => rowLine(openShot), "Не удалось открыть: ");
    const removeShot = row("screenshots-list", '.scr-del-btn[data-name="a.png"]');
    r.removeShot = await failed(removeShot, () => rowLine(removeShot), "Не удалось удалить: ");
    await invoke("test_break", { what: "folder" });
    r.folder = await failed($("screenshots-folder-btn"), () => $("screenshots-error"), "Не удалось открыть папку: ");

    await open("logs");
    await until(() => shown($("analysis-action-btn")));
    // the clipboard refuses the page, both ways it writes to it
    if (navigator.clipboard) navigator.clipboard.writeText = () => Promise.reject(new DOMException("Write permission denied.", "NotAllowedError"));
    document.execCommand = () => false;
    r.copy = await failed($("copy-support-btn"), () => $("copy-support-err"), "Не удалось скопировать отчёт: ");
    r.copyLabel = $("copy-support-btn").textContent;

    // from here on the settings cannot be saved
    await invoke("test_break", { what: "settings" });
    r.fix = await failed($("analysis-action-btn"), () => $("analysis-hint"), "Ошибка сохранения: ");

    await open("settings");
    $("mc-dir-input").value = "/elsewhere";
    r.settings = await failed($("save-settings-btn"), () => $("settings-msg"), "Ошибка сохранения: ");

    await open("servers");
    const remove = row("servers-list", '.srv-del-btn[data-ip="b.example.org"]');
    r.serverDelete = await failed(remove, () => rowLine(remove), "Ошибка сохранения: ");

    // the quick server changes with the list focused
    await open("play");
    const select = $("quick-server-select");
    select.focus();
    select.value = "a.example.org";
    select.dispatchEvent(new Event("input", { bubbles: true }));
    select.dispatchEvent(new Event("change", { bubbles: true }));
    await until(() => shown($("launch-error")));
    r.quickServer = { text: $("launch-error").textContent.slice(0, 19), view: inView($("launch-error")), focus: focused() };
    // after the failed saves the page holds and shows the settings as the file has them
    r.kept = {
      mcDir: currentSettings.mcDir, ramMb: currentSettings.ramMb, quickServer: currentSettings.quickServer,
      savedServers: currentSettings.savedServers, shownFolder: $("play-mc-dir-badge").textContent,
      shownQuickServer: select.value,
    };

    await invoke("test_report", r);
  }

  afterStartup(drive);
})();
)JS";

class PageFailuresInWindow : public ::testing::TestWithParam<test::InnerSize> {};

TEST_P(PageFailuresInWindow, EachFailureShowsWhereThePlayerIsAndKeepsTheFocus) {
  const test::InnerSize size = GetParam();
  test::IsolatedEnv env;
  namespace fs = std::filesystem;
  // a logged-in player (the website is closed: the stored profile is shown) with two servers, the
  // main mod's configuration, two mods, two screenshots and a log whose analysis offers more memory
  test::spit(env.data_dir() / "auth.json",
             R"({"apiBase": "", "token": "player-token", "username": "player", "role": "USER", "mcNick": "PlayerNick"})");
  test::spit(env.data_dir() / "settings.json", R"({"savedServers": ["a.example.org", "b.example.org"]})");
  const fs::path game = env.game_dir();
  {
    test::spit(env.root() / "probe", "");
    ImmutableFile probe(env.root() / "probe");
    if (!probe.lock()) GTEST_SKIP() << "files cannot be made immutable here (root only)";
  }
  ImmutableFile settings_file(env.data_dir() / "settings.json");
  test::spit(game / "config" / "quillmarrow.json", R"({"targetHud": false})");
  test::spit(game / "mods" / "alpha.jar", "a");
  test::spit(game / "mods" / "beta.jar", "b");
  test::spit(game / "screenshots" / "a.png", "png");
  test::spit(game / "screenshots" / "b.png", "png");
  test::spit(game / "logs" / "latest.log", "java.lang.OutOfMemoryError: Java heap space\n");

  // what makes each action fail, just before it is taken
  const auto breakage = [&](const std::string& what) {
    if (what == "logout") {
      // the game folder's copy of the session cannot be removed: a folder stands at its name
      fs::create_directories(game / "config" / "quillmarrow-auth.json" / "in-the-way");
    } else if (what == "reset") {
      // the backup of the configuration cannot be written
      fs::create_directories(game / "config" / "quillmarrow.json.launcher-bak" / "in-the-way");
    } else if (what == "create") {
      // the configuration's folder cannot be made
      fs::remove_all(game / "config");
      test::spit(game / "config", "not a folder");
    } else if (what == "mod") {
      fs::remove(game / "mods" / "beta.jar");
    } else if (what == "shot") {
      fs::remove(game / "screenshots" / "a.png");
    } else if (what == "folder") {
      fs::remove_all(game / "screenshots");
      test::spit(game / "screenshots", "not a folder");
    } else if (what == "settings") {
      // the settings file can be read but not written
      if (!settings_file.lock()) return false;
    } else {
      return false;
    }
    return true;
  };
  const auto extra = [&](PageCall& call) {
    if (test::press_key(call)) return true;
    if (call.name != "test_break") return false;
    if (breakage(call.args.value("what", std::string()))) {
      call.reply->resolve("true");
    } else {
      call.reply->reject("no such breakage");
    }
    return true;
  };
  const std::string driver = std::string(test::kPageHelpers) + kDriver;
  const json::Json r = test::run_page_in_window(driver.c_str(), extra, size);
  ASSERT_FALSE(r.is_null()) << "the page never reported";
  ASSERT_FALSE(r.contains("stopped")) << r.dump();
  EXPECT_EQ(r["pageErrors"], json::Json::array());
  EXPECT_EQ(r["inner"], json::Json::array({size.width, size.height}));

  // each failure -> the start of its text and the control that keeps the focus
  const std::pair<const char*, std::pair<std::string, std::string>> failures[] = {
      {"logout", {"Не удалось выйти: ", "logout-btn"}},
      {"reset", {"Не удалось сбросить конфиг: ", "modcfg-reset-btn"}},
      {"create", {"Не удалось создать конфиг: ", "modcfg-init-btn"}},
      {"toggle", {"Не удалось переключить мод: ", "beta.jar: Включён"}},
      {"openShot", {"Не удалось открыть: ", "a.png: Открыть"}},
      {"removeShot", {"Не удалось удалить: ", "a.png: Удалить"}},
      {"folder", {"Не удалось открыть папку: ", "screenshots-folder-btn"}},
      {"copy", {"Не удалось скопировать отчёт: ", "copy-support-btn"}},
      {"fix", {"Ошибка сохранения: ", "analysis-action-btn"}},
      {"settings", {"Ошибка сохранения: ", "save-settings-btn"}},
      {"serverDelete", {"Ошибка сохранения: ", "b.example.org: Удалить"}},
  };
  for (const auto& [name, expected] : failures) {
    EXPECT_EQ(r[name], (json::Json{{"text", expected.first}, {"view", "in view"}, {"role", "alert"},
                                   {"focus", expected.second}, {"ring", true}}))
        << name << ": " << r[name].dump();
  }
  EXPECT_EQ(r["copyLabel"], "Скопировать отчёт");
  EXPECT_EQ(r["quickServer"], (json::Json{{"text", "Ошибка сохранения: "}, {"view", "in view"}, {"focus", "quick-server-select"}}))
      << r["quickServer"].dump();
  // none of the changes that failed is kept in memory or shown as the stored settings
  EXPECT_EQ(r["kept"], (json::Json{{"mcDir", game.string()},
                                   {"ramMb", 4096},
                                   {"quickServer", ""},
                                   {"savedServers", json::Json::array({"a.example.org", "b.example.org"})},
                                   {"shownFolder", game.string()},
                                   {"shownQuickServer", ""}}))
      << r["kept"].dump();
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, PageFailuresInWindow,
                         ::testing::ValuesIn(test::small_window_sizes()), test::size_name);

}  // namespace
}  // namespace qm
