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

std::expected<std::string, std::string> verify_and_repair_game(const InstallContext& ctx,
                                                               const api::LauncherSettings& settings,
                                                               const std::optional<json::Json>& manifest) {
  const InstallContext verify = ctx.in_mode(InstallMode::verify);
  const auto named_dir = api::game_dir_of(settings);
  if (!named_dir) return std::unexpected(std::string(files::kNoGameDirText));
  const fs::path& game_dir = *named_dir;
  if (auto java = ensure_java21(verify, settings.custom_java_path); !java) {
    return std::unexpected(java.error());
  }

  std::string mod_status = "Проверка мода пропущена (нет связи с сервером)";
  std::string game_version(kGameVersion);
  std::string loader_version(kLoaderVersion);
  if (manifest) {
    auto sha256 = ensure_mod_integrity(verify, game_dir, *manifest);
    if (!sha256) return std::unexpected(sha256.error());
    mod_status = text::format("SHA-256 мода проверен ({})", sha256->substr(0, 12));
    game_version = manifest_game_version(*manifest);
    loader_version = manifest_loader_version(*manifest);
  }

  if (auto files = ensure_vanilla_and_fabric(verify, game_dir, game_version, loader_version); !files) {
    return std::unexpected(files.error());
  }
  emit_status(verify.app, kStepVerified, 100);
  return text::format("Целостность подтверждена: {} и все ассеты/библиотеки SHA-1", mod_status);
}

std::expected<std::string, std::string> verify_game_files(const InstallContext& ctx) {
  const api::LauncherSettings settings = api::load_settings();
  std::optional<json::Json> manifest;
  if (auto fetched = api::api_manifest(ctx.endpoints)) manifest = std::move(*fetched);
  return verify_and_repair_game(ctx, settings, manifest);
}

}  // namespace qm::mc
