// Every remote base address the launcher talks to. The shipped program always uses the defaults;
// tests point each field at a loopback fake.
#pragma once

#include <string>

namespace qm {

struct Endpoints {
  // The maker's website: every /api/v1/ request and the browser-login page.
  std::string site_base = "https://quillmarrow.ru";
  // The game maker's metadata service (version manifest).
  std::string game_meta_base = "https://piston-meta.mojang.com";
  // The game maker's asset object store.
  std::string asset_base = "https://resources.download.minecraft.net";
  // The loader's metadata service (loader profiles).
  std::string loader_meta_base = "https://meta.fabricmc.net";
  // The default repository root of the loader's libraries (ends with "/").
  std::string loader_maven_root = "https://maven.fabricmc.net/";
  // The Java runtime distribution service.
  std::string java_runtime_base = "https://api.adoptium.net";
  // The mod catalogue API.
  std::string catalogue_base = "https://api.modrinth.com";
  // Where the main mod is downloaded from when the manifest names no address. Over TLS: when the
  // manifest gives no digest either, the jar that the game will run is checked by nothing else.
  std::string default_mod_url = "https://dl.quillmarrow.ru/downloads/quillmarrow-1.1.4+1.21.11.jar";
};

}  // namespace qm
