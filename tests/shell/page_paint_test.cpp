// The real executable on a virtual X server: a picture of its window shows the page painted (the
// dark ground, the accent-coloured buttons and light text), not an empty window.
#include "support/test_env.hpp"
#include "window_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

namespace qm {
namespace {

using namespace std::chrono_literals;

// Colour counts of one picture of the window.
struct Picture {
  int width = 0;
  int height = 0;
  std::size_t accent = 0;  // close to --accent #7c5cff (primary buttons)
  std::size_t light = 0;   // close to --text #eef1f8 and white (text)
  std::size_t ground = 0;  // close to --bg #0b0d13
  std::size_t other = 0;
};

bool near(unsigned char c, int want, int slack) { return c >= want - slack && c <= want + slack; }

std::optional<Picture> take_picture(const std::string& window, const std::filesystem::path& png) {
  std::error_code ec;
  std::filesystem::remove(png, ec);
  test::run_text({"import", "-window", window, png.string()});
  if (!std::filesystem::exists(png)) return std::nullopt;
  std::string size = test::run_text({"identify", "-format", "%w %h", png.string()});
  std::smatch m;
  if (!std::regex_search(size, m, std::regex("^(\\d+) (\\d+)"))) return std::nullopt;
  std::string rgb = test::run_text({"convert", png.string(), "-depth", "8", "rgb:-"});
  Picture p;
  p.width = std::stoi(m[1]);
  p.height = std::stoi(m[2]);
  if (rgb.size() != static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 3) return std::nullopt;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    auto r = static_cast<unsigned char>(rgb[i]);
    auto g = static_cast<unsigned char>(rgb[i + 1]);
    auto b = static_cast<unsigned char>(rgb[i + 2]);
    if (near(r, 0x7c, 24) && near(g, 0x5c, 24) && near(b, 0xff, 24)) {
      ++p.accent;
    } else if (r >= 0xd8 && g >= 0xd8 && b >= 0xd8) {
      ++p.light;
    } else if (near(r, 0x0b, 10) && near(g, 0x0d, 10) && near(b, 0x13, 10)) {
      ++p.ground;
    } else {
      ++p.other;
    }
  }
  return p;
}

bool painted(const Picture& p) {
  // the start button alone is far more than 2000 accent pixels; the page's texts give the light ones
  return p.accent > 2000 && p.light > 800 && p.ground > static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) / 10;
}

TEST(LauncherWindow, ShowsThePagePainted) {
  test::IsolatedEnv env;
  test::Launcher launcher = test::start_launcher({}, true);
  const std::string window = test::find_window(launcher.pid);
  if (window.empty()) test::stop_launcher(launcher);
  ASSERT_FALSE(window.empty()) << "no window appeared";

  // The page paints a moment after the window maps; look until it has (or give up after a minute).
  const std::filesystem::path png = std::filesystem::current_path() / "page-window.png";
  std::optional<Picture> last;
  for (int i = 0; i < 120; ++i) {
    last = take_picture(window, png);
    if (last && painted(*last)) break;
    std::this_thread::sleep_for(500ms);
  }
  test::stop_launcher(launcher);

  ASSERT_TRUE(last.has_value()) << "no picture of the window could be taken";
  EXPECT_EQ(last->width, 920);
  EXPECT_EQ(last->height, 580);
  EXPECT_TRUE(painted(*last)) << "accent " << last->accent << ", light " << last->light << ", ground " << last->ground
                              << ", other " << last->other << " (picture in " << png << ")";
}

}  // namespace
}  // namespace qm
