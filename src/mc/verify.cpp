#include "mc/verify.hpp"

#include "api/website.hpp"
#include "mc/game_files.hpp"
#include "mc/java.hpp"
#include "mc/launch.hpp"
#include "mc/main_mod.hpp"
#include "mc/status.hpp"
#include "platform/files.hpp"
#include "platform/product.hpp"
#include "platform/text.hpp"

#include <filesystem>

namespace qm::mc {

namespace fs = std::filesystem;

std::expected<std::string, std::string> verify_and_repair_game(const std::shared_ptr<EventSink>& app,
                                                               const api::LauncherSettings& settings,
                                                               const std::optional<json::Json>& manifest,
                                                               const Endpoints& endpoints,
                                                               const InstallOptions& options) {
  const auto named_dir = api::game_dir_of(settings);
  if (!named_dir) return std::unexpected(std::string(files::kNoGameDirText));
  const fs::path& game_dir = *named_dir;
  if (auto java = ensure_java21(app, settings.custom_java_path, endpoints, options); !java) {
    return std::unexpected(java.error());
  }

  std::string mod_status = "Проверка мода пропущена (нет связи с сервером)";
  std::string game_version(kGameVersion);
  std::string loader_version(kLoaderVersion);
  if (manifest) {
    auto sha256 = ensure_mod_integrity(app, game_dir, *manifest, endpoints, options);
    if (!sha256) return std::unexpected(sha256.error());
    mod_status = text::format("SHA-256 мода проверен ({})", sha256->substr(0, 12));
    game_version = manifest_game_version(*manifest);
    loader_version = manifest_loader_version(*manifest);
  }

  if (auto files = ensure_vanilla_and_fabric(app, game_dir, game_version, loader_version, true, false, endpoints,
                                             options);
      !files) {
    return std::unexpected(files.error());
  }
  emit_status(app, kStepVerified, 100);
  return text::format("Целостность подтверждена: {} и все ассеты/библиотеки SHA-1", mod_status);
}

std::expected<std::string, std::string> verify_game_files(const std::shared_ptr<EventSink>& app,
                                                          const Endpoints& endpoints, const InstallOptions& options) {
  const api::LauncherSettings settings = api::load_settings();
  std::optional<json::Json> manifest;
  if (auto fetched = api::api_manifest(endpoints)) manifest = std::move(*fetched);
  return verify_and_repair_game(app, settings, manifest, endpoints, options);
}

}  // namespace qm::mc
