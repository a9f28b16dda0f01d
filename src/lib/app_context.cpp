#include "lib/app_context.hpp"

namespace qm {

AppContext build_app_context(EmbeddedAssetTable assets) {
  AppContext ctx;
  ctx.assets = assets;
  if (auto icon = ctx.assets.read("/icon.png")) ctx.window_icon_png = std::move(*icon);
  return ctx;
}

}  // namespace qm
