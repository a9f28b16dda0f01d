// The fixed description of the application: product texts, the one window, where the page comes
// from and the window icon. Every value is a constant of the build.
#pragma once

#include "lib/embedded_assets.hpp"
#include "platform/product.hpp"

#include <cstdint>
#include <string>

namespace qm {

struct WindowDescription {
  std::string label = "main";
  std::string title{kProductName};
  std::string page = "index.html";  // inside the application, served from EmbeddedAssetTable
  int width = 920;
  int height = 580;
  int min_width = 840;
  int min_height = 520;
  std::uint8_t background[4] = {0x0b, 0x0d, 0x13, 0xff};  // #0b0d13, opaque
};

struct PackageInfo {
  std::string name{kProductName};
  int version_major = kLauncherVersionMajor, version_minor = kLauncherVersionMinor,
      version_patch = kLauncherVersionPatch;
  std::string authors = "QuillMarrow";
  std::string description = std::string(kProductName) + " for Minecraft " + std::string(kGameVersion) + " Fabric";
  std::string package_name = "quillmarrow-launcher";
};

struct AppContext {
  std::string product_name{kProductName};
  std::string version{kLauncherVersion};
  std::string identifier{kAppIdentifier};
  WindowDescription window;
  EmbeddedAssetTable assets;
  std::string window_icon_png;  // empty when the icon could not be loaded: the window has none
  PackageInfo package;
};

// Builds the description; the window icon is the embedded "/icon.png".
AppContext build_app_context(EmbeddedAssetTable assets);

}  // namespace qm
