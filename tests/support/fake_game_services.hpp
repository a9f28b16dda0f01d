// A loopback fake of the game services on one FakeHttpServer: the game maker's version manifest,
// version description, client jar, libraries (with natives jars), asset index and asset objects;
// the loader's profile and libraries; the Java runtime archive for an OS profile. Every file is a
// small generated body whose SHA-1 the fake computes and puts into the descriptions, so a test can
// compare the game folder with what was served.
//
// Served paths (all below base()):
//   /meta/mc/game/version_manifest_v2.json                  the version manifest
//   /meta/v1/packages/{mc}.json, /meta/v1/indexes/{id}.json version description, asset index
//   /data/client/{mc}.jar                                    client jar
//   /libraries/{path}                                        game libraries and natives jars
//   /assets/{hh}/{hash}                                      asset objects
//   /fabric-meta/v2/versions/loader/{mc}/{loader}/profile/json   loader profile
//   /maven/{path}, /maven2/{path}                            loader libraries (default root, own url)
//   /java/v3/binary/latest/21/ga/{os}/x64/jre/hotspot/normal/eclipse   runtime archive
#pragma once

#include "platform/endpoints.hpp"
#include "platform/json.hpp"
#include "platform/os_profile.hpp"
#include "support/fake_http.hpp"
#include "support/fake_java.hpp"

#include <cstddef>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm::test {

struct GameServicesOptions {
  std::string game_version = "1.21.11";
  std::string loader_version = "0.18.4";
  std::string asset_index_id = "29";
  // Asset objects, with sizes spread evenly (and deterministically) between the two bounds.
  std::size_t asset_count = 8;
  std::size_t min_asset_size = 16;
  std::size_t max_asset_size = 256;
  // The first `duplicate_names` objects are listed a second time under another name.
  std::size_t duplicate_names = 0;
  // The system whose natives classifier the description carries besides Windows, and whose runtime
  // archive is served; none means this build's.
  const OsProfile* os = nullptr;
  // The `java` inside the runtime archive (a fake_java_script) and where it records its runs
  // (nothing recorded when empty).
  FakeJavaOptions runtime_java{};
  std::filesystem::path runtime_java_record_dir{};
  // The loader profile's library elements give each jar's `sha1` and `size`, as the loader
  // service's profiles do for newer loaders.
  bool loader_library_digests = false;
  // Small files added to the runtime archive besides its own few (lib/filler/NNNNN.bin), so that
  // its unpacking takes a while.
  std::size_t runtime_filler_files = 0;
  // Bytes served in place of the generated ones for these jars, by their path below the libraries
  // folder (a game library or a loader library); the descriptions give their digests as they give
  // the generated ones'. The loader's own jar must then hold the main class itself.
  std::map<std::string, std::string> library_bodies{};
};

class FakeGameServices {
 public:
  explicit FakeGameServices(GameServicesOptions options = {});

  // One served file: its address path, its place below the game folder (or below the data folder
  // for the runtime archive), its bytes and their SHA-1.
  struct File {
    std::string url_path;
    std::string relative;  // e.g. "versions/1.21.11/1.21.11.jar", "libraries/com/...", "assets/objects/ab/ab..."
    std::string body;
    std::string sha1;
  };

  FakeHttpServer& server() { return server_; }
  std::string base() const { return server_.base(); }
  const GameServicesOptions& options() const { return options_; }

  // Points the game-service fields of `endpoints` (metadata, assets, loader metadata, loader
  // libraries, Java runtime) at this fake; the website and the catalogue stay as they are.
  void apply(Endpoints& endpoints) const;
  Endpoints endpoints() const;

  const File& version_manifest() const { return manifest_; }
  const File& version_json() const { return version_; }
  const File& client_jar() const { return client_; }
  const File& asset_index() const { return index_; }
  const File& loader_profile() const { return profile_; }
  const File& runtime_archive() const { return runtime_; }
  // The regular files that an unpacked runtime holds, by their '/'-separated path inside the
  // runtime folder, with their bytes (the link in the archive is never created, so not listed).
  const std::map<std::string, std::string>& runtime_files() const { return runtime_files_; }
  // Game libraries that apply to the OS, their natives jar included (in description order).
  const std::vector<File>& libraries() const { return libraries_; }
  // A game library that the rules refuse on every supported OS: never to be requested.
  const File& refused_library() const { return refused_library_; }
  const std::vector<File>& loader_libraries() const { return loader_libraries_; }
  // One entry per distinct object (duplicate names share an entry).
  const std::vector<File>& assets() const { return assets_; }
  // Every file that a complete installation holds below the game folder.
  std::vector<File> game_files() const;
  // The file names the OS's natives jar yields in versions/{mc}/natives, and their bytes.
  const std::map<std::string, std::string>& native_files() const { return native_files_; }

  // GET requests so far for one path; for every asset object together.
  std::size_t count(const std::string& url_path) const;
  std::size_t asset_requests() const;

  // The next `times` requests of the path get `status` with an empty body; then it is served again.
  void fail(const std::string& url_path, int status, std::size_t times = std::numeric_limits<std::size_t>::max());
  // Serves other bytes at the path from now on (the descriptions keep the old digest).
  void serve(const std::string& url_path, std::string body);

 private:
  void add(const File& f);

  GameServicesOptions options_;
  FakeHttpServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, std::pair<int, std::size_t>> failures_;
  File manifest_, version_, client_, index_, profile_, runtime_, refused_library_;
  std::vector<File> libraries_, loader_libraries_, assets_;
  std::map<std::string, std::string> native_files_;
  std::map<std::string, std::string> runtime_files_;
};

}  // namespace qm::test
