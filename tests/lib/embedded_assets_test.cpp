#include "lib/app_context.hpp"
#include "lib/embedded_assets.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qm {
namespace {

TEST(EmbeddedAssets, FourExactKeysHoldingTheUiFiles) {
  EmbeddedAssetTable table;
  ASSERT_EQ(table.entries().size(), 4u);
  for (const char* key : {"/index.html", "/app.js", "/styles.css", "/icon.png"}) {
    ASSERT_TRUE(table.read(key)) << key;
    EXPECT_LT(table.find(key)->brotli.size(), table.find(key)->size) << key << " is stored compressed";
  }
  // app.js is joined from several files at build time: PageScriptIsEveryViewFileOnce checks its bytes
  for (const std::string file : {"index.html", "styles.css", "icon.png"}) {
    EXPECT_EQ(table.read("/" + file).value(), test::slurp(std::filesystem::path(QM_SOURCE_DIR) / "ui" / file).value())
        << file;
  }
  for (const char* other : {"index.html", "/", "/index.htm", "/INDEX.HTML", "/index.html?x", "/../ui/app.js"}) {
    EXPECT_EQ(table.find(other), nullptr) << other;
  }
}

// The page script is written as one file per view under ui/app/: the embedded app.js is every one
// of them joined, each once and nothing else, the shared core first and the start-up last.
TEST(EmbeddedAssets, PageScriptIsEveryViewFileOnce) {
  const auto script = EmbeddedAssetTable{}.read("/app.js");
  ASSERT_TRUE(script);
  const std::filesystem::path dir = std::filesystem::path(QM_SOURCE_DIR) / "ui" / "app";
  std::vector<std::pair<std::size_t, std::string>> pieces;  // where each file's text is in the script, its name
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".js") continue;
    const std::string name = entry.path().filename().string();
    const std::size_t at = script->find(test::slurp(entry.path()).value());
    ASSERT_NE(at, std::string::npos) << name << " is not in the page script";
    pieces.emplace_back(at, name);
  }
  ASSERT_FALSE(pieces.empty());
  std::sort(pieces.begin(), pieces.end());
  std::string joined;
  for (const auto& piece : pieces) joined += test::slurp(dir / piece.second).value();
  EXPECT_TRUE(*script == joined) << "the page script holds a view file twice, or text that is in no view file";
  EXPECT_EQ(pieces.front().second, "core.js");
  EXPECT_EQ(pieces.back().second, "startup.js");
}

TEST(EmbeddedAssets, ContentTypesByExtension) {
  EXPECT_EQ(EmbeddedAssetTable::content_type("/index.html"), "text/html");
  EXPECT_EQ(EmbeddedAssetTable::content_type("/app.js"), "text/javascript");
  EXPECT_EQ(EmbeddedAssetTable::content_type("/styles.css"), "text/css");
  EXPECT_EQ(EmbeddedAssetTable::content_type("/icon.png"), "image/png");
}

TEST(AppDescription, WindowAndProductValues) {
  AppContext ctx = build_app_context(EmbeddedAssetTable{});
  EXPECT_EQ(ctx.product_name, "QuillMarrow Launcher");
  EXPECT_EQ(ctx.version, "1.1.0");
  EXPECT_EQ(ctx.identifier, "com.quillmarrow.launcher");
  EXPECT_EQ(ctx.window.label, "main");
  EXPECT_EQ(ctx.window.title, "QuillMarrow Launcher");
  EXPECT_EQ(ctx.window.page, "index.html");
  EXPECT_EQ(ctx.window.width, 920);
  EXPECT_EQ(ctx.window.height, 580);
  EXPECT_EQ(ctx.window.min_width, 840);
  EXPECT_EQ(ctx.window.min_height, 520);
  EXPECT_EQ(ctx.window_icon_png, EmbeddedAssetTable{}.read("/icon.png").value());
  EXPECT_EQ(ctx.window_icon_png.substr(1, 3), "PNG");
  EXPECT_EQ(ctx.package.name, "QuillMarrow Launcher");
  EXPECT_EQ((std::array{ctx.package.version_major, ctx.package.version_minor, ctx.package.version_patch}),
            (std::array{1, 1, 0}));
  EXPECT_EQ(ctx.package.authors, "QuillMarrow");
  EXPECT_EQ(ctx.package.description, "QuillMarrow Launcher for Minecraft 1.21.11 Fabric");
  EXPECT_EQ(ctx.package.package_name, "quillmarrow-launcher");
}

}  // namespace
}  // namespace qm
