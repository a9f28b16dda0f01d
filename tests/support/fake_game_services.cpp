/*
 * Builds a complete set of game-service files in the constructor: assets and their index, client
 * jar, game libraries and natives jars, version description, manifest, loader profile and
 * libraries, and the runtime archive. Each file is a File record whose SHA-1 is computed from its
 * bytes and embedded in the description that names it. Every body is registered by url path in
 * bodies_, which a single fallback handler serves, letting a matching failures_ entry override it
 * first. fail and serve change these maps at test time under the same mutex the handler takes on
 * server threads.
 */
#include "support/fake_game_services.hpp"

#include "platform/digest.hpp"
#include "support/archive_builder.hpp"

#include <cstdio>

namespace qm::test {

using json::Json;

namespace {

// Bytes that do not compress: a small xorshift stream seeded by the object's number.
std::string generated_bytes(std::size_t seed, std::size_t size) {
  std::string out(size, '\0');
  // Each byte is the low 8 bits of the state after one xorshift step (shifts 13, 7, 17); the same
  // seed and size always give the same bytes, so digests are stable across runs.
  std::uint64_t x = 0x9e3779b97f4a7c15ULL ^ (seed * 0xbf58476d1ce4e5b9ULL + 1);
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x & 0xff);
  }
  return out;
}

std::string numbered(const char* pattern, std::size_t i) {
  char buf[128];
  // pattern must take exactly one %zu; snprintf cuts results longer than 127 characters.
  std::snprintf(buf, sizeof buf, pattern, i);
  return buf;
}

FakeGameServices::File make_file(std::string url_path, std::string relative, std::string body) {
  // The digest is taken before body is moved into the File, so sha1 describes exactly the bytes
  // served.
  std::string sha1 = digest::sha1(body);
  return {std::move(url_path), std::move(relative), std::move(body), std::move(sha1)};
}

Json download_of(const FakeGameServices::File& f, const std::string& base, const std::string& path_key) {
  Json d = Json::object();
  // An empty path_key leaves the "path" key out, as the client download in the version description
  // does.
  if (!path_key.empty()) d["path"] = path_key;
  d["sha1"] = f.sha1;
  d["size"] = f.body.size();
  d["url"] = base + f.url_path;
  return d;
}

std::string natives_jar(const OsProfile& os, std::map<std::string, std::string>* natives) {
  const std::string suffix(os.native_suffix);
  const std::string dir(os.rule_os_name);
  const std::string a = "native library A for " + dir;
  const std::string b = "native library B for " + dir;
  // Only the two library entries are recorded, by bare file name, so a test expects the nested one
  // flattened and leaves out the META-INF entry, the readme and the folder named with the suffix.
  if (natives != nullptr) {
    (*natives)["liblwjgl" + suffix] = a;
    (*natives)["liblwjgl_opengl" + suffix] = b;
  }
  return build_zip({
      {.name = "META-INF/MANIFEST.MF", .data = "Manifest-Version: 1.0\n"},
      {.name = "META-INF/ignored" + suffix, .data = "not a native library"},
      {.name = dir + "/x64/org/lwjgl/liblwjgl" + suffix, .data = a},
      {.name = "liblwjgl_opengl" + suffix, .data = b},
      {.name = dir + "/x64/readme.txt", .data = "text"},
      {.name = "folder" + suffix + "/", .data = ""},
  });
}

}  // namespace

FakeGameServices::FakeGameServices(GameServicesOptions options) : options_(std::move(options)) {
  const OsProfile& os = options_.os != nullptr ? *options_.os : host_os_profile();
  const std::string base = server_.base();
  const std::string& mc = options_.game_version;
  const std::string& loader = options_.loader_version;

  // Asset objects and their index.
  Json objects = Json::object();
  // With max below min the span is 1, so every object gets min_asset_size bytes.
  const std::size_t span = options_.max_asset_size >= options_.min_asset_size
                               ? options_.max_asset_size - options_.min_asset_size + 1
                               : 1;
  for (std::size_t i = 0; i < options_.asset_count; ++i) {
    // With the defaults (16, 256) the span is 241: object 0 gets 16 bytes, and object 1 gets 16 +
    // 7919 % 241 = 16 + 207 = 223.
    const std::size_t size = options_.min_asset_size + (i * 7919) % span;
    std::string body = generated_bytes(i, size);
    std::string hash = digest::sha1(body);
    const std::string hh = hash.substr(0, 2);
    // Objects are served and stored below a folder of the first two hex characters of their SHA-1,
    // then under the full digest.
    assets_.push_back({"/assets/" + hh + "/" + hash, "assets/objects/" + hh + "/" + hash, std::move(body), hash});
    Json entry = {{"hash", hash}, {"size", size}};
    objects[numbered("minecraft/sounds/s%05zu.ogg", i)] = entry;
    // A duplicate name points at the same entry, so the index lists that object twice while
    // assets_ holds it once.
    if (i < options_.duplicate_names) objects[numbered("minecraft/copies/c%05zu.ogg", i)] = entry;
  }
  index_ = make_file("/meta/v1/indexes/" + options_.asset_index_id + ".json",
                     "assets/indexes/" + options_.asset_index_id + ".json", json::compact(Json{{"objects", objects}}));

  // Client jar and game libraries.
  client_ = make_file("/data/client/" + mc + ".jar", "versions/" + mc + "/" + mc + ".jar",
                      build_zip({{.name = "net/minecraft/client/Main.class", .data = "client " + mc}}));
  // A body from options_.library_bodies replaces the generated one before make_file hashes it, so
  // the descriptions carry the replacement's digest.
  auto own_body = [&](const std::string& path, std::string body) {
    auto it = options_.library_bodies.find(path);
    return it != options_.library_bodies.end() ? it->second : std::move(body);
  };
  auto library = [&](const std::string& path, const std::string& body) {
    return make_file("/libraries/" + path, "libraries/" + path, own_body(path, body));
  };
  File alpha = library("com/example/alpha/1.0/alpha-1.0.jar", build_zip({{.name = "a/A.class", .data = "alpha"}}));
  File beta = library("com/example/beta/2.0/beta-2.0.jar", build_zip({{.name = "b/B.class", .data = "beta"}}));
  // This library is still registered below, so a request for it is answered and shows up in
  // count().
  refused_library_ = library("com/example/elsewhere/1.0/elsewhere-1.0.jar", "never requested");
  File lwjgl = library("org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar", build_zip({{.name = "org/lwjgl/L.class", .data = "lwjgl"}}));
  const std::string own_natives_path = "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-" + std::string(os.natives_classifier) + ".jar";
  File own_natives = library(own_natives_path, natives_jar(os, &native_files_));
  const std::string win_natives_path = "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar";
  // On Windows both classifiers name the one jar. Elsewhere a separate Windows jar is built with
  // nullptr, so native_files_ keeps only the own OS's files.
  const bool own_is_windows = os.natives_classifier == windows_profile().natives_classifier;
  File win_natives = own_is_windows ? own_natives : library(win_natives_path, natives_jar(windows_profile(), nullptr));

  Json classifiers = Json::object();
  classifiers[std::string(os.natives_classifier)] = download_of(own_natives, base, own_natives_path);
  classifiers["natives-windows"] = download_of(win_natives, base, win_natives_path);
  // beta is disallowed on osx, and elsewhere is allowed only on osx; lwjgl carries both natives
  // jars under classifiers rather than as separate library entries.
  Json libraries = Json::array({
      {{"name", "com.example:alpha:1.0"},
       {"downloads", {{"artifact", download_of(alpha, base, "com/example/alpha/1.0/alpha-1.0.jar")}}}},
      {{"name", "com.example:beta:2.0"},
       {"downloads", {{"artifact", download_of(beta, base, "com/example/beta/2.0/beta-2.0.jar")}}},
       {"rules", Json::array({{{"action", "allow"}}, {{"action", "disallow"}, {"os", {{"name", "osx"}}}}})}},
      {{"name", "com.example:elsewhere:1.0"},
       {"downloads",
        {{"artifact", download_of(refused_library_, base, "com/example/elsewhere/1.0/elsewhere-1.0.jar")}}},
       {"rules", Json::array({{{"action", "allow"}, {"os", {{"name", "osx"}}}}})}},
      {{"name", "org.lwjgl:lwjgl:3.3.3"},
       {"downloads",
        {{"artifact", download_of(lwjgl, base, "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar")}, {"classifiers", classifiers}}}},
  });
  // The own natives jar is listed with the libraries; a separate Windows jar is not.
  libraries_ = {alpha, beta, lwjgl, own_natives};

  Json version = {
      {"id", mc},
      {"mainClass", "net.minecraft.client.main.Main"},
      {"assetIndex",
       {{"id", options_.asset_index_id},
        {"sha1", index_.sha1},
        {"size", index_.body.size()},
        {"url", base + index_.url_path}}},
      {"downloads", {{"client", download_of(client_, base, "")}}},
      {"libraries", libraries},
  };
  // The description embeds the index's digest and the manifest embeds this file's digest, so each
  // file must be built before the one that names it.
  version_ = make_file("/meta/v1/packages/" + mc + ".json", "versions/" + mc + "/" + mc + ".json", json::pretty(version));

  Json manifest = {
      {"latest", {{"release", mc}}},
      {"versions",
       Json::array({{{"id", "0.0.1-other"}, {"url", base + "/meta/v1/packages/other.json"}},
                    {{"id", mc}, {"sha1", version_.sha1}, {"type", "release"}, {"url", base + version_.url_path}}})},
  };
  // The empty relative path marks a file stored nowhere below the game folder, and game_files
  // leaves it out.
  manifest_ = make_file("/meta/mc/game/version_manifest_v2.json", "", json::compact(manifest));

  // Loader profile and libraries: one from the default root, one with the default root as its own
  // url, one from another repository named by its element.
  const std::string id = "fabric-loader-" + loader + "-" + mc;
  // The loader's jar holds the profile's main class, as the real one does.
  auto loader_library = [&](const std::string& root, const std::string& path, std::vector<ZipEntry> more = {}) {
    // Each jar starts with an entry named after its own path, so every loader jar differs in bytes
    // and digest.
    more.insert(more.begin(), ZipEntry{.name = "x/" + path, .data = path});
    return make_file(root + path, "libraries/" + path, own_body(path, build_zip(more)));
  };
  const std::string loader_path = "net/fabricmc/fabric-loader/" + loader + "/fabric-loader-" + loader + ".jar";
  const std::string inter_path = "net/fabricmc/intermediary/" + mc + "/intermediary-" + mc + ".jar";
  const std::string asm_path = "org/ow2/asm/asm/9.9/asm-9.9.jar";
  loader_libraries_ = {
      loader_library("/maven/", loader_path,
                     {{.name = "net/fabricmc/loader/impl/launch/knot/KnotClient.class", .data = "knot " + loader}}),
      loader_library("/maven2/", inter_path), loader_library("/maven/", asm_path)};
  // The loader names base/maven/ (the default root) as its url and intermediary names
  // base/maven2/. asm has no url, so it resolves against the loader_maven_root set by apply().
  Json profile_libraries = Json::array({{{"name", "net.fabricmc:fabric-loader:" + loader}, {"url", base + "/maven/"}},
                                          {{"name", "net.fabricmc:intermediary:" + mc}, {"url", base + "/maven2/"}},
                                          {{"name", "org.ow2.asm:asm:9.9"}}});
  if (options_.loader_library_digests) {
    // Element i of profile_libraries must describe loader_libraries_[i]; both are in the order
    // loader, intermediary, asm.
    for (std::size_t i = 0; i < loader_libraries_.size(); ++i) {
      profile_libraries[i]["sha1"] = loader_libraries_[i].sha1;
      profile_libraries[i]["size"] = loader_libraries_[i].body.size();
    }
  }
  Json profile = {
      {"id", id},
      {"inheritsFrom", mc},
      {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
      {"libraries", profile_libraries},
  };
  profile_ = make_file("/fabric-meta/v2/versions/loader/" + mc + "/" + loader + "/profile/json",
                       "versions/" + id + "/" + id + ".json", json::pretty(profile));

  // The Java runtime archive below one top folder, with a link that must not be created.
  const std::string java = fake_java_script(options_.runtime_java_record_dir, options_.runtime_java);
  const std::string top = "jdk-21.0.5+11-jre/";
  runtime_files_ = {
      {std::string(os.java_in_runtime), java}, {"lib/modules", "modules"}, {"release", "JAVA_VERSION=\"21.0.5\"\n"}};
  for (std::size_t i = 0; i < options_.runtime_filler_files; ++i) {
    runtime_files_[numbered("lib/filler/%05zu.bin", i)] = numbered("filler %zu\n", i);
  }
  std::string archive;
  // Only the tar.gz form carries the LICENSE file, the link to it and file modes: 0755 for the
  // java executable, 0644 for every other file.
  if (os.runtime_archive == ArchiveKind::tar_gz) {
    runtime_files_["legal/java.base/LICENSE"] = "license";
    std::vector<TarEntry> entries = {
        {.name = top, .kind = TarEntry::Kind::folder, .mode = 0755},
        {.name = top + "bin/", .kind = TarEntry::Kind::folder, .mode = 0755},
        {.name = top + "legal/java.desktop/LICENSE", .data = "../java.base/LICENSE", .kind = TarEntry::Kind::symlink},
    };
    for (const auto& [name, data] : runtime_files_) {
      entries.push_back({.name = top + name, .data = data, .mode = name == os.java_in_runtime ? 0755u : 0644u});
    }
    archive = build_tar_gz(entries);
  } else {
    std::vector<ZipEntry> entries = {{.name = top, .data = ""}};
    for (const auto& [name, data] : runtime_files_) entries.push_back({.name = top + name, .data = data});
    archive = build_zip(entries);
  }
  // Everything from '?' on is cut off, since httplib matches request paths without the query
  // string.
  runtime_ = make_file("/java" + java_runtime_path(os).substr(0, java_runtime_path(os).find('?')),
                       "runtime/" + std::string(os.runtime_archive_name), std::move(archive));

  add(manifest_);
  add(version_);
  add(client_);
  add(index_);
  add(profile_);
  add(runtime_);
  add(refused_library_);
  // On Windows win_natives is own_natives, which the libraries_ loop already registers.
  if (!own_is_windows) add(win_natives);
  for (const auto& f : libraries_) add(f);
  for (const auto& f : loader_libraries_) add(f);
  for (const auto& f : assets_) add(f);

  server_.fallback([this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // A failure entry wins over the body, for any method, while its count is above zero. A count
    // of max means forever and is never decremented.
    if (auto f = failures_.find(req.path); f != failures_.end() && f->second.second > 0) {
      res.status = f->second.first;
      res.set_content("", "text/plain");
      if (f->second.second != std::numeric_limits<std::size_t>::max()) --f->second.second;
      return;
    }
    auto it = bodies_.find(req.path);
    // Unknown paths, and any method other than GET, get 404 with an empty body.
    if (it == bodies_.end() || req.method != "GET") {
      res.status = 404;
      res.set_content("", "text/plain");
      return;
    }
    res.status = 200;
    res.set_content(it->second, "application/octet-stream");
  });
}

void FakeGameServices::add(const File& f) {
  std::lock_guard lock(mutex_);
  // A later add or serve of the same path replaces the body.
  bodies_[f.url_path] = f.body;
}

void FakeGameServices::apply(Endpoints& endpoints) const {
  const std::string base = server_.base();
  endpoints.game_meta_base = base + "/meta";
  endpoints.asset_base = base + "/assets";
  endpoints.loader_meta_base = base + "/fabric-meta";
  // Only the maven root keeps a trailing slash.
  endpoints.loader_maven_root = base + "/maven/";
  endpoints.java_runtime_base = base + "/java";
}

Endpoints FakeGameServices::endpoints() const {
  Endpoints e;
  // The fields this fake does not serve get loopback placeholder addresses.
  e.site_base = "http://127.0.0.1:9/unused-site";
  e.catalogue_base = "http://127.0.0.1:9/unused-catalogue";
  e.default_mod_url = "http://127.0.0.1:9/unused-mod.jar";
  apply(e);
  return e;
}

std::vector<FakeGameServices::File> FakeGameServices::game_files() const {
  // The manifest, the runtime archive, the refused library and a separate Windows natives jar are
  // left out as not part of a complete game folder.
  std::vector<File> out = {version_, client_, profile_, index_};
  out.insert(out.end(), libraries_.begin(), libraries_.end());
  out.insert(out.end(), loader_libraries_.begin(), loader_libraries_.end());
  out.insert(out.end(), assets_.begin(), assets_.end());
  return out;
}

std::size_t FakeGameServices::count(const std::string& url_path) const { return server_.count("GET", url_path); }

std::size_t FakeGameServices::asset_requests() const {
  std::size_t n = 0;
  // Requests of any method under /assets/ count here, including failed and 404 ones.
  for (const auto& r : server_.requests()) n += r.path.starts_with("/assets/") ? 1 : 0;
  return n;
}

void FakeGameServices::fail(const std::string& url_path, int status, std::size_t times) {
  std::lock_guard lock(mutex_);
  // An earlier failure for the path is replaced. times 0 turns failing off at once, since the
  // fallback needs a count above zero.
  failures_[url_path] = {status, times};
}

void FakeGameServices::serve(const std::string& url_path, std::string body) {
  std::lock_guard lock(mutex_);
  // The descriptions keep the old digest, so a client that checks it sees a mismatch.
  bodies_[url_path] = std::move(body);
}

}  // namespace qm::test
