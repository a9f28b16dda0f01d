// The dispatch harness serves the real commands; later end-to-end tests rely on it.
#include "support/harness_client.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

namespace qm::test {
namespace {

// Settings round-trip through the real dispatcher; a command name is matched exactly, so
// "get_Mods" is unknown even though "get_mods" exists.
TEST(DispatchHarness, ServesCommandsRejectionsAndUnknownNames) {
  IsolatedEnv env;
  Harness h({.bases = {{"site-base", "http://127.0.0.1:9"}}, .env = {}});
  auto saved = h.invoke("set_settings", {{"settings", {{"offlineNick", "Steve"}}}});
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_TRUE(saved.value.is_null());
  auto got = h.invoke("get_settings");
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.value["offlineNick"], "Steve");
  // No mcDir was saved, so get_settings reports the isolated environment's default game folder.
  EXPECT_EQ(got.value["mcDir"], env.game_dir().string());

  auto unknown = h.invoke("get_Mods");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error, "Command get_Mods not found");
  // A boolean where a string is expected fails argument parsing with the dispatcher's own message.
  auto rejected = h.invoke("remove_screenshot", {{"fileName", false}});
  EXPECT_EQ(rejected.error,
            "invalid args `fileName` for command `remove_screenshot`: invalid type: boolean `false`, expected a string");
  // None of these commands emits a progress event.
  EXPECT_TRUE(h.events().empty());
}

TEST(DispatchHarness, ServesThePageWithItsBridge) {
  IsolatedEnv env;
  Harness h;
  httplib::Client c("127.0.0.1", std::stoi(h.base().substr(h.base().rfind(':') + 1)));
  auto page = c.Get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // The served page must carry the bridge's script tag.
  EXPECT_NE(page->body.find("<script src=\"/__qm_bridge.js\"></script>"), std::string::npos);
  EXPECT_EQ(c.Get("/__qm_bridge.js")->status, 200);
  EXPECT_EQ(c.Get("/icon.png")->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(c.Get("/missing.js")->status, 404);
}

}  // namespace
}  // namespace qm::test
