#include "mc/game_files.hpp"

#include "mc/assets.hpp"
#include "mc/download.hpp"
#include "mc/install_lock.hpp"
#include "mc/status.hpp"
#include "platform/json.hpp"
#include "platform/archive.hpp"
#include "platform/files.hpp"
#include "platform/tasks.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <set>

namespace qm::mc {

using json::member;
using json::text_at;
using json::value_at;

namespace fs = std::filesystem;
using json::Json;

namespace {

// A description file read from disk: UTF-8 text holding one JSON value.
std::expected<Json, std::string> read_description(const fs::path& path) {
  auto bytes = files::read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (!text::is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return json::parse(*bytes);
}

// Which description a file or a reply must be: the game's version description or the loader
// profile, with the `id` it must carry.
struct DescriptionKind {
  enum class Of { version, loader_profile } of;
  std::string id;

  std::optional<std::string> fault(const Json& value) const {
    return of == Of::version ? version_description_fault(value, id) : loader_profile_fault(value, id);
  }
  // How the offline error names the file ("Профиль Minecraft", "Профиль Fabric Loader").
  std::string_view title() const { return of == Of::version ? "Профиль Minecraft" : "Профиль Fabric Loader"; }
};

// Why a description's text cannot be used: not UTF-8, not JSON, or JSON but not the description.
std::optional<std::string> description_fault(std::string_view bytes, const DescriptionKind& kind) {
  if (!text::is_valid_utf8(bytes)) return std::string("stream did not contain valid UTF-8");
  auto value = json::parse(bytes);
  if (!value) return value.error();
  return kind.fault(*value);
}

// A present description that can be used as it is. None when the file is missing or is not the
// description (a reply that was not the description, a damaged file).
std::optional<Json> usable_description(const fs::path& path, const DescriptionKind& kind) {
  if (!files::exists(path)) return std::nullopt;
  auto value = read_description(path);
  if (!value || kind.fault(*value)) return std::nullopt;
  return std::move(*value);
}

// Offline, the present description as it is when it is the description; otherwise an error that
// names the file and why it cannot be used (nothing can be fetched to mend it).
std::expected<Json, std::string> offline_description(const fs::path& path, const DescriptionKind& kind) {
  auto value = read_description(path);
  std::optional<std::string> fault = value ? kind.fault(*value) : std::optional<std::string>(value.error());
  if (!fault) return std::move(*value);
  return std::unexpected(text::format("{} повреждён: {} ({}). Запустите игру онлайн или нажмите «Починить»",
                                      kind.title(), text::path_text(path), *fault));
}

// A downloaded description is written only when it is the description: a maintenance page, a
// captive portal's answer or a service's JSON error object with status 200 is dropped like a body
// that fails its digest.
BodyCheck description_body(std::string url, DescriptionKind kind) {
  return [url = std::move(url), kind = std::move(kind)](std::string_view body) -> std::optional<std::string> {
    auto fault = description_fault(body, kind);
    if (!fault) return std::nullopt;
    return text::format("Ошибка скачивания {}: {}", url, *fault);
  };
}

// The helpers below that reach the network take the call's context with its client set.

// A description downloaded to `path` (its digest checked when given, its content as the kind's),
// then read.
std::expected<Json, std::string> fetch_description(const InstallContext& ctx, const std::string& url,
                                                   std::optional<std::string_view> sha1, const fs::path& path,
                                                   const DescriptionKind& kind) {
  if (auto r = download_to_file_verified(*ctx.client, url, path, sha1, ctx.options, description_body(url, kind)); !r) {
    return std::unexpected(r.error());
  }
  auto value = read_description(path);
  if (!value) return value;
  if (auto fault = kind.fault(*value)) {  // the file changed after it was written
    return std::unexpected(text::format("{}: {}", text::path_text(path), *fault));
  }
  return value;
}

// What the game maker's version manifest says about one version.
struct ManifestEntry {
  std::string url;                  // the address of the version description
  std::optional<std::string> sha1;  // the description's SHA-1, when the manifest gives one
};

// The entry of the game version in the game maker's version manifest.
std::expected<ManifestEntry, std::string> find_version_entry(const InstallContext& ctx, std::string_view game_version) {
  http::Request request;
  request.url = ctx.endpoints.game_meta_base + "/mc/game/version_manifest_v2.json";
  request.stop = ctx.options.stop;
  auto reply = ctx.client->send(request);
  if (!reply) return std::unexpected(reply.error().message);
  // The status is not looked at: an error reply with a JSON body is read like any other.
  auto manifest = json::parse(reply->body);
  if (!manifest) return std::unexpected(manifest.error());
  const Json* versions = member(&*manifest, "versions");
  if (versions != nullptr && versions->is_array()) {
    for (const Json& v : *versions) {
      auto id = text_at(v, {"id"});
      if (!id || *id != game_version) continue;
      if (auto url = text_at(v, {"url"})) return ManifestEntry{.url = *url, .sha1 = text_at(v, {"sha1"})};
      break;  // only the first entry with the id counts
    }
  }
  return std::unexpected(text::format("Версия Minecraft {} не найдена в Mojang API", game_version));
}

// The version description. Offline: the present file when it is the description, else an error
// naming it. Online: a present description is used without asking the network; a missing one, or
// one that is not the description, is fetched again through the manifest, with the manifest's
// digest. Verify: a present description is also compared with the manifest's digest and fetched
// again when it differs; when the manifest cannot be had, a present description stands.
std::expected<Json, std::string> ensure_version_description(const InstallContext& ctx, const fs::path& path,
                                                            std::string_view game_version) {
  const DescriptionKind kind{.of = DescriptionKind::Of::version, .id = std::string(game_version)};
  if (ctx.mode == InstallMode::offline) {
    if (!files::exists(path)) {
      return std::unexpected(std::string("Профиль Minecraft не найден локально (нужен первый запуск онлайн)"));
    }
    return offline_description(path, kind);
  }
  std::optional<Json> present = usable_description(path, kind);
  if (present && ctx.mode != InstallMode::verify) return std::move(*present);
  auto entry = find_version_entry(ctx, game_version);
  if (!entry) {
    if (present) return std::move(*present);
    return std::unexpected(entry.error());
  }
  const std::optional<std::string>& sha1 = entry->sha1;
  if (present) {
    if (!sha1 || sha1->empty()) return std::move(*present);
    auto digest = sha1_file(path);
    if (digest && *digest == text::to_lower(*sha1)) return std::move(*present);
  }
  return fetch_description(ctx, entry->url, sha1, path, kind);
}

// How a jar of the install stands.
enum class JarState {
  missing,  // absent, empty or no file: fetched online, passed over offline (a library)
  damaged,  // present but not a whole ZIP archive, or (verifying) not the described bytes
  good,
};

// A jar's state, with what archive::zip_end_fault found in a jar that is not whole (offline, the
// error names it; a jar whose digest differs is only found when verifying, which fetches it again).
struct JarTest {
  JarState state = JarState::missing;
  std::string fault;
};

bool digest_given(const std::optional<std::string>& sha1) { return sha1.has_value() && !sha1->empty(); }

// A present jar is good when it is a whole ZIP archive, in every mode, so that what a verify run
// confirms a launch never refuses; when verifying with a digest, its bytes must match the digest
// as well.
JarTest jar_state(const fs::path& path, const std::optional<std::string>& sha1, InstallMode mode) {
  if (!file_matches_sha1(path, std::nullopt, InstallMode::online)) return {};
  if (auto fault = archive::zip_end_fault(path)) return {.state = JarState::damaged, .fault = std::move(*fault)};
  if (mode == InstallMode::verify && digest_given(sha1) && !file_matches_sha1(path, *sha1, mode)) {
    return {.state = JarState::damaged};
  }
  return {.state = JarState::good};
}

// Offline, a present jar that is not whole cannot be mended: the error names it and the fault.
std::string damaged_jar_text(const fs::path& path, std::string_view fault) {
  return text::format("Файл {} не читается или повреждён ({}). Запустите игру онлайн или нажмите «Починить»",
                      text::path_text(path), fault);
}

// A downloaded jar is written only when it is a whole ZIP archive: a body cut short where the
// transfer could not tell (a Content-Length shorter than the file) is dropped like one that fails
// its digest.
BodyCheck whole_jar_body(std::string url) {
  return [url = std::move(url)](std::string_view body) -> std::optional<std::string> {
    auto fault = archive::zip_end_fault(body);
    if (!fault) return std::nullopt;
    return text::format("Ошибка скачивания {}: {}", url, *fault);
  };
}

// A jar downloaded to its place: digest checked when given, content as a whole ZIP archive.
std::expected<void, std::string> download_jar(const InstallContext& ctx, const std::string& url, const fs::path& target,
                                              const std::optional<std::string>& sha1) {
  std::optional<std::string_view> expected;
  if (sha1) expected = *sha1;
  return download_to_file_verified(*ctx.client, url, target, expected, ctx.options, whole_jar_body(url));
}

// A jar that the version description names by an object with `path`, `url` and `sha1`.
struct DescribedJar {
  std::expected<fs::path, std::string> target;  // its place, or why its path was refused
  std::string url;
  std::optional<std::string> sha1;
  JarTest test;  // the result of jar_state for it
};

// Nothing when the object or its `path` or `url` is missing.
std::optional<DescribedJar> described_jar(const Json* download, const fs::path& libraries) {
  if (download == nullptr || !download->is_object()) return std::nullopt;
  auto path = text_at(*download, {"path"});
  auto url = text_at(*download, {"url"});
  if (!path || !url) return std::nullopt;
  return DescribedJar{files::safe_join_relative(libraries, *path), std::move(*url), text_at(*download, {"sha1"})};
}

struct LibraryJars {
  std::optional<DescribedJar> jar, natives;
};

// A library jar (or natives jar) in its turn: fetched when its test failed, unless offline. A jar
// that an earlier step of this call wrote is tested again: the test ran before that write.
std::expected<std::optional<fs::path>, std::string> ensure_library_file(const InstallContext& ctx,
                                                                        std::optional<DescribedJar>& jar,
                                                                        std::set<fs::path>& written) {
  if (!jar) return std::optional<fs::path>();
  if (!jar->target) return std::unexpected(jar->target.error());
  const fs::path& target = *jar->target;
  if (ctx.mode == InstallMode::offline) {
    if (jar->test.state == JarState::damaged) return std::unexpected(damaged_jar_text(target, jar->test.fault));
    return std::optional<fs::path>(target);
  }
  if (written.contains(target)) jar->test = jar_state(target, jar->sha1, ctx.mode);
  if (jar->test.state != JarState::good) {
    if (auto r = download_jar(ctx, jar->url, target, jar->sha1); !r) return std::unexpected(r.error());
    written.insert(target);
  }
  return std::optional<fs::path>(target);
}

// The loader profile's libraries in their turn: a good one (jar_state, with the digest that the
// element may give) is used as it is; online and when verifying, the others are fetched from the
// element's `url` (else the default repository root) followed by the library's path; offline,
// missing ones are passed over and damaged ones end the call.
std::expected<void, std::string> ensure_loader_libraries(const InstallContext& ctx, const Json& profile,
                                                         const fs::path& libraries, std::set<fs::path>& written) {
  const Json* libs = member(&profile, "libraries");
  if (libs == nullptr || !libs->is_array()) return {};
  for (const Json& lib : *libs) {
    auto name = text_at(lib, {"name"});
    if (!name) continue;
    auto relative = maven_to_path(*name);
    if (!relative) continue;
    auto target = files::safe_join_relative(libraries, *relative);
    if (!target) return std::unexpected(target.error());
    const std::optional<std::string> sha1 = text_at(lib, {"sha1"});
    const JarTest test = jar_state(*target, sha1, ctx.mode);
    if (ctx.mode == InstallMode::offline) {
      if (test.state == JarState::damaged) return std::unexpected(damaged_jar_text(*target, test.fault));
      continue;
    }
    if (test.state == JarState::good) continue;
    const std::string root = text_at(lib, {"url"}).value_or(ctx.endpoints.loader_maven_root);
    if (auto r = download_jar(ctx, root + *relative, *target, sha1); !r) return std::unexpected(r.error());
    written.insert(*target);
  }
  return {};
}

}  // namespace

std::expected<VersionPaths, std::string> version_paths(const fs::path& game_dir, std::string_view game_version) {
  auto dir = files::safe_join(game_dir / "versions", game_version);
  if (!dir) return std::unexpected(dir.error());
  const std::string name(game_version);
  return VersionPaths{
      .version_dir = *dir,
      .version_json = *dir / (name + ".json"),
      .client_jar = *dir / (name + ".jar"),
      .natives_dir = *dir / "natives",
  };
}

std::string loader_profile_id(std::string_view loader_version, std::string_view game_version) {
  return text::format("fabric-loader-{}-{}", loader_version, game_version);
}

fs::path libraries_dir(const fs::path& game_dir) { return game_dir / "libraries"; }

namespace {

// What every description that starts the game carries: the expected `id`, a text `mainClass` and a
// `libraries` list.
std::optional<std::string> launch_description_fault(const Json& value, std::string_view id) {
  if (!value.is_object()) return json::invalid_type(value, "a map");
  const auto found = text_at(value, {"id"});
  if (!found) return std::string("нет текстового поля id");
  if (*found != id) return text::format("поле id «{}» вместо «{}»", *found, id);
  if (!text_at(value, {"mainClass"})) return std::string("нет текстового поля mainClass");
  const Json* libraries = member(&value, "libraries");
  if (libraries == nullptr || !libraries->is_array()) return std::string("нет списка libraries");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> version_description_fault(const Json& value, std::string_view game_version) {
  if (auto fault = launch_description_fault(value, game_version)) return fault;
  const Json* client = value_at(value, {"downloads", "client"});
  if (client == nullptr || !client->is_object()) return std::string("нет объекта downloads.client");
  return std::nullopt;
}

std::optional<std::string> loader_profile_fault(const Json& value, std::string_view profile_id) {
  if (auto fault = launch_description_fault(value, profile_id)) return fault;
  if (text::is_blank(*text_at(value, {"mainClass"}))) return std::string("пустое поле mainClass");
  if (member(&value, "libraries")->empty()) return std::string("пустой список libraries");
  return std::nullopt;
}

std::optional<std::string> maven_identity(std::string_view coordinate) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto colon = coordinate.find(':', start);
    parts.push_back(coordinate.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 3 || parts.size() > 4) return std::nullopt;
  if (parts.size() == 4) parts[3] = parts[3].substr(0, parts[3].find('@'));
  for (std::string_view part : parts) {
    if (part.empty()) return std::nullopt;
  }
  std::string identity = text::format("{}:{}", parts[0], parts[1]);
  if (parts.size() == 4) identity += text::format(":{}", parts[3]);
  return identity;
}

std::vector<fs::path> classpath_jars(const Json& version, const Json& loader_profile, const fs::path& game_dir,
                                     const VersionPaths& paths, const OsProfile& os) {
  const fs::path libraries = libraries_dir(game_dir);
  std::vector<fs::path> jars;
  std::set<fs::path> taken_paths;
  std::set<std::string> taken_identities;
  auto take = [&](std::string_view relative, const std::optional<std::string>& name) {
    auto path = files::safe_join_relative(libraries, relative);
    if (!path) return;
    const std::optional<std::string> identity = name ? maven_identity(*name) : std::nullopt;
    if (taken_paths.contains(*path) || (identity && taken_identities.contains(*identity))) return;
    taken_paths.insert(*path);
    if (identity) taken_identities.insert(*identity);
    jars.push_back(std::move(*path));
  };
  if (const Json* libs = member(&loader_profile, "libraries"); libs != nullptr && libs->is_array()) {
    for (const Json& lib : *libs) {
      auto name = text_at(lib, {"name"});
      if (!name) continue;
      if (auto relative = maven_to_path(*name)) take(*relative, name);
    }
  }
  if (const Json* libs = member(&version, "libraries"); libs != nullptr && libs->is_array()) {
    for (const Json& lib : *libs) {
      if (!rule_allows_os(lib, os)) continue;
      if (auto relative = text_at(lib, {"downloads", "artifact", "path"})) take(*relative, text_at(lib, {"name"}));
    }
  }
  jars.push_back(paths.client_jar);
  return jars;
}

std::string class_entry_name(std::string_view main_class) {
  std::string entry(main_class);
  std::replace(entry.begin(), entry.end(), '.', '/');
  return entry + ".class";
}

bool main_class_on_classpath(const Json& version, const Json& loader_profile, const fs::path& game_dir,
                             const VersionPaths& paths, const OsProfile& os) {
  auto main_class = text_at(loader_profile, {"mainClass"});
  if (!main_class || text::is_blank(*main_class)) return false;
  const std::string entry = class_entry_name(*main_class);
  for (const fs::path& jar : classpath_jars(version, loader_profile, game_dir, paths, os)) {
    auto found = archive::zip_has_entry(jar, entry);
    if (found && *found) return true;
  }
  return false;
}

std::expected<VersionFiles, std::string> ensure_vanilla_and_fabric(const InstallContext& ctx, const fs::path& game_dir,
                                                                   std::string_view game_version,
                                                                   std::string_view loader_version) {
  const OsProfile& os = ctx.options.os_profile();
  const bool offline = ctx.mode == InstallMode::offline;
  emit_status(ctx.app, kStepCheckProfiles, 40);
  // The game folder's install work runs one command at a time: a second command waits here and then
  // finds the files that the first one finished.
  // Offline nothing is installed, and a missing game folder is not made for the lock.
  const auto game_lock = lock_install_folder(ctx, locks::folder_lock(game_dir), 40, !offline);
  if (!game_lock) return std::unexpected(game_lock.error());

  auto paths = version_paths(game_dir, game_version);
  if (!paths) return std::unexpected(paths.error());
  if (auto made = files::create_dirs(paths->natives_dir); !made) return std::unexpected(made.error());

  // Every download of the call goes through one client.
  auto shared = with_shared_client(ctx);
  if (!shared) return std::unexpected(shared.error());
  const InstallContext& step = *shared;

  auto version = ensure_version_description(step, paths->version_json, game_version);
  if (!version) return std::unexpected(version.error());

  // The client jar and the game's libraries are tested side by side before the steps below take
  // them in order: each jar is looked at, and when verifying every jar with a digest is hashed.
  const fs::path libraries = libraries_dir(game_dir);
  auto client_sha1 = text_at(*version, {"downloads", "client", "sha1"});
  std::vector<LibraryJars> game_libraries;
  if (const Json* libs = member(&*version, "libraries"); libs != nullptr && libs->is_array()) {
    for (const Json& lib : *libs) {
      if (!rule_allows_os(lib, os)) continue;
      game_libraries.push_back({described_jar(value_at(lib, {"downloads", "artifact"}), libraries),
                                described_jar(value_at(lib, {"downloads", "classifiers", os.natives_classifier}),
                                              libraries)});
    }
  }
  JarTest client_test;
  {
    struct Test {
      const fs::path* path;
      const std::optional<std::string>* sha1;
      JarTest* result;
    };
    // Offline too: a library that is there must be whole, though a missing one is passed over.
    std::vector<Test> tests = {{&paths->client_jar, &client_sha1, &client_test}};
    for (LibraryJars& lib : game_libraries) {
      for (std::optional<DescribedJar>* jar : {&lib.jar, &lib.natives}) {
        if (*jar && (*jar)->target) tests.push_back({&*(*jar)->target, &(*jar)->sha1, &(*jar)->test});
      }
    }
    std::vector<JarTest> results(tests.size());
    const std::size_t workers = step.mode == InstallMode::verify ? tasks::file_workers() : 1;
    tasks::parallel_for(tests.size(), workers,
                        [&](std::size_t i) { results[i] = jar_state(*tests[i].path, *tests[i].sha1, step.mode); });
    for (std::size_t i = 0; i < tests.size(); ++i) *tests[i].result = std::move(results[i]);
  }
  std::set<fs::path> written;  // what this call downloaded, so far

  // Client jar.
  if (client_test.state != JarState::good) {
    if (offline) return std::unexpected(std::string("Файл client.jar повреждён или отсутствует (нужен онлайн)"));
    emit_status(step.app, kStepDownloadClient, 46);
    auto url = text_at(*version, {"downloads", "client", "url"});
    if (!url) return std::unexpected(std::string("Не найден URL client.jar"));
    if (auto r = download_jar(step, *url, paths->client_jar, client_sha1); !r) return std::unexpected(r.error());
    written.insert(paths->client_jar);
  }

  // Loader profile: a present one that is the profile is used as it is; online and when verifying, a
  // missing one or one that is not the profile is fetched again; offline, it is an error that names
  // the file.
  const std::string profile_id = loader_profile_id(loader_version, game_version);
  const DescriptionKind profile_kind{.of = DescriptionKind::Of::loader_profile, .id = profile_id};
  auto profile_dir = files::safe_join(game_dir / "versions", profile_id);
  if (!profile_dir) return std::unexpected(profile_dir.error());
  const fs::path profile_path = *profile_dir / (profile_id + ".json");
  std::expected<Json, std::string> profile = std::unexpected(std::string());
  auto fetch_profile = [&] {
    emit_status(step.app, kStepDownloadLoader, 52);
    const std::string url = text::format("{}/v2/versions/loader/{}/{}/profile/json", step.endpoints.loader_meta_base,
                                         http::percent_encode(game_version), http::percent_encode(loader_version));
    return fetch_description(step, url, std::nullopt, profile_path, profile_kind);
  };
  bool profile_fetched = false;  // in this call
  if (offline) {
    if (!files::exists(profile_path)) return std::unexpected(std::string("Профиль Fabric Loader не найден локально"));
    profile = offline_description(profile_path, profile_kind);
  } else if (auto present = usable_description(profile_path, profile_kind)) {
    profile = std::move(*present);
  } else {
    profile = fetch_profile();
    profile_fetched = true;
  }
  if (!profile) return std::unexpected(profile.error());

  emit_status(step.app, kStepCheckLibraries, 58);

  // Game libraries and their natives.
  for (LibraryJars& lib : game_libraries) {
    auto jar = ensure_library_file(step, lib.jar, written);
    if (!jar) return std::unexpected(jar.error());
    auto natives = ensure_library_file(step, lib.natives, written);
    if (!natives) return std::unexpected(natives.error());
    if (*natives && files::exists(**natives)) extract_natives(**natives, paths->natives_dir, os);
  }

  // Loader libraries, then the main class: it must be in a jar of the classpath, or the game
  // cannot start. A profile that names a class found in none is fetched again (online and when
  // verifying), once.
  if (auto r = ensure_loader_libraries(step, *profile, libraries, written); !r) return std::unexpected(r.error());
  const auto main_class_found = [&] { return main_class_on_classpath(*version, *profile, game_dir, *paths, os); };
  if (!main_class_found()) {
    if (!offline && !profile_fetched) {
      profile = fetch_profile();
      if (!profile) return std::unexpected(profile.error());
      if (auto r = ensure_loader_libraries(step, *profile, libraries, written); !r) return std::unexpected(r.error());
    }
    if (!main_class_found()) {
      const std::string main_class = text_at(*profile, {"mainClass"}).value_or("");
      if (offline) {
        return std::unexpected(
            text::format("Главный класс {} из профиля Fabric Loader {} не найден ни в одной библиотеке игры. "
                         "Запустите игру онлайн или нажмите «Починить»",
                         main_class, text::path_text(profile_path)));
      }
      return std::unexpected(text::format(
          "Главный класс {} из профиля Fabric Loader {} не найден ни в одной библиотеке игры: игра не запустится",
          main_class, text::path_text(profile_path)));
    }
  }

  if (auto r = ensure_asset_stage(step, game_dir, *version); !r) {
    return std::unexpected(r.error());
  }
  return VersionFiles{.version = std::move(*version), .loader_profile = std::move(*profile)};
}

std::optional<std::string> maven_to_path(std::string_view coordinate) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto colon = coordinate.find(':', start);
    parts.push_back(coordinate.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 3) return std::nullopt;
  std::string group(parts[0]);
  for (char& c : group) {
    if (c == '.') c = '/';
  }
  return text::format("{}/{}/{}/{}-{}.jar", group, parts[1], parts[2], parts[1], parts[2]);
}

bool rule_allows_os(const Json& library, const OsProfile& os) {
  const Json* rules = member(&library, "rules");
  if (rules == nullptr || !rules->is_array()) return true;
  if (rules->empty()) return false;
  bool allowed = false;
  for (const Json& rule : *rules) {
    const std::string action = text_at(rule, {"action"}).value_or("allow");
    auto os_name = text_at(rule, {"os", "name"});
    if (!os_name || *os_name == os.rule_os_name) allowed = action == "allow";
  }
  return allowed;
}

void extract_natives(const fs::path& jar, const fs::path& natives_dir, const OsProfile& os) {
  auto reader = archive::Reader::open(jar);
  if (!reader) return;
  for (;;) {
    auto entry = reader->next();
    if (!entry || !*entry) return;  // a damaged directory ends the walk
    const archive::Entry& e = **entry;
    if (!e.safe_name || e.kind != archive::EntryKind::file || archive::names_folder(e.name)) continue;
    const std::string name = text::lossy_utf8(*e.safe_name);
    if (name.starts_with("META-INF") || !name.ends_with(os.native_suffix)) continue;
    const auto slash = name.rfind('/');
    auto dest = files::safe_join(natives_dir, slash == std::string::npos ? name : name.substr(slash + 1));
    if (!dest || files::exists(*dest)) continue;  // a native library is never overwritten
    (void)reader->write_to_file(*dest, 0644);
  }
}

}  // namespace qm::mc
