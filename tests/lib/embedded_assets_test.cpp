#include "lib/app_context.hpp"
#include "lib/embedded_assets.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <array>

namespace qm {
namespace {

TEST(EmbeddedAssets, FourExactKeysHoldingTheUiFiles) {
  EmbeddedAssetTable table;
  ASSERT_EQ(table.entries().size(), 4u);
  const std::pair<const char*, const char*> files[] = {
      {"/index.html", "index.html"}, {"/app.js", "app.js"}, {"/styles.css", "styles.css"}, {"/icon.png", "icon.png"}};
  for (const auto& [key, file] : files) {
    auto bytes = table.read(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(*bytes, test::slurp(std::filesystem::path(QM_SOURCE_DIR) / "ui" / file).value()) << key;
    EXPECT_LT(table.find(key)->brotli.size(), table.find(key)->size) << key << " is stored compressed";
  }
  for (const char* other : {"index.html", "/", "/index.htm", "/INDEX.HTML", "/index.html?x", "/../ui/app.js"}) {
    EXPECT_EQ(table.find(other), nullptr) << other;
  }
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
