// The download, verify and launch-time check stages against one loopback HTTP server, each beside a
// standard tool doing the same work in the same run, in pairs (ours, tool, ours, tool, ...):
//   install N    the asset index and N objects into an empty folder, beside
//                `curl --parallel --parallel-max 16` fetching the same addresses to the same files;
//   one file     a single 50 MiB file (the Java runtime archive's path), beside `curl -o`;
//   verify N     the verify pass over an intact installation (main mod, client jar, libraries,
//                asset index and objects), beside single-core `sha1sum` over the same files;
//   check N      the launch-time check of the same installation, beside `stat` of every file.
// Every run is a process of its own, timed from outside (wall time, user + system CPU time, peak
// resident set); our runs also time their stage alone (the launcher is already running when a
// stage begins) and give their resident set after it. Each row gives the medians over the pairs and
// the ratios ours/tool taken pair by pair.
//
// The asset objects follow the size mix of a real index: log-normal, median 3.6 KB, 100 B to 6 MB,
// about 715 MB per 4,000 objects; sizes and bytes come from fixed seeds, so every run serves the same
// set. The server (scripts/bench.sh starts nginx) serves the folder given as --root at --base.
//
//   qm_bench_asset_install --base http://127.0.0.1:PORT --root DIR --work DIR
//                          [--runs 5] [--warmup 1] [--sets 4000,16000]
//   QM_BENCH_ALLOCATOR=defaults|mapping runs our side with other allocator settings than the
//   launcher's (see platform/memory.hpp).
#include "mc/assets.hpp"
#include "mc/download.hpp"
#include "mc/game_files.hpp"
#include "mc/main_mod.hpp"
#include "platform/digest.hpp"
#include "platform/json.hpp"
#include "platform/memory.hpp"
#include "platform/page_call.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qm::json::Json;

constexpr const char* kGame = "1.21.11";
constexpr const char* kLoader = "0.18.4";
constexpr const char* kModName = "quillmarrow-1.1.4+1.21.11.jar";
constexpr std::size_t kSingleFileBytes = 50u << 20;

[[noreturn]] void die(const std::string& message) {
  std::cerr << "bench: " << message << "\n";
  std::exit(1);
}

// ---------------------------------------------------------------------------------------------
// The served set

// Bytes that do not compress, from a seed: xorshift64*.
std::string generated_bytes(std::uint64_t seed, std::size_t size) {
  std::string out(size, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ULL ^ (seed * 0xbf58476d1ce4e5b9ULL + 1);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    const std::uint64_t v = x * 0x2545f4914f6cdd1dULL;
    std::memcpy(out.data() + i, &v, 8);
  }
  for (; i < size; ++i) out[i] = static_cast<char>(i * 131 + seed);
  return out;
}

// The standard normal's quantile at p, by bisection of its distribution function.
double normal_quantile(double p) {
  double lo = -12, hi = 12;
  for (int i = 0; i < 100; ++i) {
    const double mid = (lo + hi) / 2;
    (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

// `n` object sizes: the quantiles of a log-normal mix with median 3,600 B, bounded to 100 B ..
// 6,000,000 B, whose spread is chosen so that the mean is 178,750 B (715 MB per 4,000); then put in a
// fixed shuffled order, so large and small objects alternate as in a real index.
std::vector<std::size_t> object_sizes(std::size_t n) {
  std::vector<double> z(n);
  for (std::size_t i = 0; i < n; ++i) z[i] = normal_quantile((static_cast<double>(i) + 0.5) / static_cast<double>(n));
  auto size_at = [](double sigma, double zi) {
    return std::clamp(3600.0 * std::exp(sigma * zi), 100.0, 6'000'000.0);
  };
  double lo = 0.5, hi = 6;
  for (int it = 0; it < 60; ++it) {
    const double sigma = (lo + hi) / 2;
    double total = 0;
    for (double zi : z) total += size_at(sigma, zi);
    (total / static_cast<double>(n) < 178'750.0 ? lo : hi) = sigma;
  }
  std::vector<std::size_t> sizes(n);
  for (std::size_t i = 0; i < n; ++i) sizes[i] = static_cast<std::size_t>(std::llround(size_at(lo, z[i])));
  std::uint64_t x = 0x243f6a8885a308d3ULL;
  for (std::size_t i = n; i > 1; --i) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    std::swap(sizes[i - 1], sizes[(x * 0x2545f4914f6cdd1dULL) % i]);
  }
  return sizes;
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) die("cannot write " + path.string());
}

struct ServedFile {
  std::string url;       // full address
  std::string relative;  // its place below the game folder
  std::string sha1;
  std::size_t size = 0;
};

// One generated file below the served root, at `served` (a path below the root, '/'-separated).
ServedFile serve_bytes(const fs::path& root, const std::string& base, const std::string& served, std::string relative,
                       const std::string& bytes) {
  write_bytes(root / served, bytes);
  return {base + "/" + served, std::move(relative), qm::digest::sha1(bytes), bytes.size()};
}

ServedFile serve_file(const fs::path& root, const std::string& base, const std::string& served,
                      std::string relative, std::uint64_t seed, std::size_t size) {
  return serve_bytes(root, base, served, std::move(relative), generated_bytes(seed, size));
}

std::uint32_t crc32_of(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A jar of about `size` generated bytes, as a real one is laid out: a stored entry per class file of
// a few KiB ("p/C00042.class"), `main_class_entry` among them (at the middle) when given.
std::string generated_jar(std::uint64_t seed, std::size_t size, const std::string& main_class_entry = "") {
  constexpr std::size_t kEntry = 4096;
  const std::string bytes = generated_bytes(seed, size);
  const std::size_t count = std::max<std::size_t>(1, (size + kEntry - 1) / kEntry);
  std::string out, directory;
  for (std::size_t i = 0; i < count; ++i) {
    char name_buf[64];
    std::snprintf(name_buf, sizeof name_buf, "bench/s%llu/C%06zu.class", static_cast<unsigned long long>(seed), i);
    const std::string name = !main_class_entry.empty() && i == count / 2 ? main_class_entry : std::string(name_buf);
    const std::string_view data = std::string_view(bytes).substr(std::min(bytes.size(), i * kEntry), kEntry);
    const std::uint32_t crc = crc32_of(data);
    const auto local_at = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50); put16(out, 20); put16(out, 0x0800); put16(out, 0); put32(out, 0);
    put32(out, crc); put32(out, static_cast<std::uint32_t>(data.size())); put32(out, static_cast<std::uint32_t>(data.size()));
    put16(out, static_cast<std::uint32_t>(name.size())); put16(out, 0);
    out += name;
    out += data;
    put32(directory, 0x02014b50); put16(directory, 20); put16(directory, 20); put16(directory, 0x0800); put16(directory, 0);
    put32(directory, 0); put32(directory, crc); put32(directory, static_cast<std::uint32_t>(data.size()));
    put32(directory, static_cast<std::uint32_t>(data.size())); put16(directory, static_cast<std::uint32_t>(name.size()));
    put16(directory, 0); put16(directory, 0); put16(directory, 0); put16(directory, 0); put32(directory, 0);
    put32(directory, local_at);
    directory += name;
  }
  const auto directory_at = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50); put16(out, 0); put16(out, 0);
  put16(out, static_cast<std::uint32_t>(count)); put16(out, static_cast<std::uint32_t>(count));
  put32(out, static_cast<std::uint32_t>(directory.size())); put32(out, directory_at); put16(out, 0);
  return out;
}

ServedFile serve_jar(const fs::path& root, const std::string& base, const std::string& served, std::string relative,
                     std::uint64_t seed, std::size_t size, const std::string& main_class_entry = "") {
  return serve_bytes(root, base, served, std::move(relative), generated_jar(seed, size, main_class_entry));
}

// A whole game for one set size: version description, client jar, libraries, loader profile and
// its libraries, asset index and objects, the main mod, and the launcher manifest naming them.
struct GameSet {
  std::size_t objects = 0;
  std::string base;       // the set's address (the server's base and "/set-N")
  fs::path served;        // the set's folder below the served root
  std::vector<ServedFile> assets;  // index first, then the objects
  std::vector<ServedFile> hashed;  // every file the verify pass hashes
  std::vector<std::string> all;    // every file of an intact installation, relative to the game folder
};

GameSet make_set(const fs::path& root, const std::string& server, std::size_t n) {
  GameSet set;
  set.objects = n;
  const std::string name = "set-" + std::to_string(n);
  set.base = server + "/" + name;
  set.served = root / name;
  const std::string& base = set.base;
  const fs::path& dir = set.served;

  // Asset objects and their index.
  Json objects = Json::object();
  std::vector<ServedFile> object_files;
  const auto sizes = object_sizes(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string bytes = generated_bytes(1'000'000 + n * 100'000 + i, sizes[i]);
    const std::string hash = qm::digest::sha1(bytes);
    const std::string hh = hash.substr(0, 2);
    write_bytes(dir / "objects" / hh / hash, bytes);
    object_files.push_back({base + "/objects/" + hh + "/" + hash, "assets/objects/" + hh + "/" + hash, hash, sizes[i]});
    char key[64];
    std::snprintf(key, sizeof key, "minecraft/sounds/s%06zu.ogg", i);
    objects[key] = Json{{"hash", hash}, {"size", sizes[i]}};
  }
  const std::string index_id = std::to_string(n);
  const std::string index_text = qm::json::compact(Json{{"objects", objects}});
  write_bytes(dir / "meta/v1/indexes" / (index_id + ".json"), index_text);
  const ServedFile index{base + "/meta/v1/indexes/" + index_id + ".json", "assets/indexes/" + index_id + ".json",
                         qm::digest::sha1(index_text), index_text.size()};
  set.assets.push_back(index);
  set.assets.insert(set.assets.end(), object_files.begin(), object_files.end());

  // Client jar and game libraries: sizes of a real game version (two large ones, a few of some
  // megabytes, many small ones).
  const ServedFile client = serve_jar(dir, base, "data/client.jar", std::string("versions/") + kGame + "/" + kGame + ".jar",
                                       7, 26'500'000);
  std::vector<std::size_t> library_sizes = {23'000'000, 14'000'000, 3'000'000, 2'500'000, 2'000'000, 2'000'000,
                                            1'500'000,  1'500'000,  1'500'000, 1'000'000, 1'000'000, 1'000'000,
                                            1'000'000,  1'000'000};
  for (std::size_t i = library_sizes.size(); i < 70; ++i) library_sizes.push_back(40'000 + (i * 7919 * 131) % 600'000);
  Json libraries = Json::array();
  std::vector<ServedFile> library_files;
  for (std::size_t i = 0; i < library_sizes.size(); ++i) {
    const std::string artifact = "lib" + std::to_string(i);
    const std::string path = "bench/game/" + artifact + "/1.0/" + artifact + "-1.0.jar";
    ServedFile f = serve_jar(dir, base, "libraries/" + path, "libraries/" + path, 100 + i, library_sizes[i]);
    libraries.push_back(Json{
        {"name", "bench.game:" + artifact + ":1.0"},
        {"downloads", {{"artifact", {{"path", path}, {"sha1", f.sha1}, {"size", f.size}, {"url", f.url}}}}}});
    library_files.push_back(std::move(f));
  }
  const Json version = {
      {"id", kGame},
      {"mainClass", "net.minecraft.client.main.Main"},
      {"assetIndex", {{"id", index_id}, {"sha1", index.sha1}, {"size", index.size}, {"url", index.url}}},
      {"downloads", {{"client", {{"sha1", client.sha1}, {"size", client.size}, {"url", client.url}}}}},
      {"libraries", libraries},
  };
  write_bytes(dir / "meta/v1/packages" / (std::string(kGame) + ".json"), qm::json::pretty(version));
  write_bytes(dir / "meta/mc/game/version_manifest_v2.json",
              qm::json::compact(Json{{"versions", Json::array({Json{
                                                      {"id", kGame},
                                                      {"url", base + "/meta/v1/packages/" + kGame + ".json"}}})}}));

  // Loader profile and its libraries (no digests).
  const std::string profile_id = std::string("fabric-loader-") + kLoader + "-" + kGame;
  Json loader_libraries = Json::array();
  std::vector<std::string> loader_files;
  const std::size_t loader_sizes[] = {1'400'000, 500'000, 150'000, 130'000, 120'000, 110'000, 100'000, 1'500'000};
  for (std::size_t i = 0; i < std::size(loader_sizes); ++i) {
    const std::string artifact = "loader" + std::to_string(i);
    const std::string path = "bench/loader/" + artifact + "/1.0/" + artifact + "-1.0.jar";
    // The loader's own jar (the first) holds the profile's main class.
    serve_jar(dir, base, "maven/" + path, "libraries/" + path, 200 + i, loader_sizes[i],
              i == 0 ? "net/fabricmc/loader/impl/launch/knot/KnotClient.class" : "");
    loader_libraries.push_back(Json{{"name", "bench.loader:" + artifact + ":1.0"}});
    loader_files.push_back("libraries/" + path);
  }
  write_bytes(dir / "fabric-meta/v2/versions/loader" / kGame / kLoader / "profile/json",
              qm::json::pretty(Json{{"id", profile_id},
                                    {"inheritsFrom", kGame},
                                    {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
                                    {"libraries", loader_libraries}}));

  // The main mod and the launcher manifest (read from disk by our side, never served).
  const std::string mod_bytes = generated_bytes(300, 1'200'000);
  write_bytes(dir / "mods" / kModName, mod_bytes);
  const ServedFile mod{base + "/mods/" + kModName, std::string("mods/") + kModName, qm::digest::sha1(mod_bytes),
                       mod_bytes.size()};
  write_bytes(dir / "launcher-manifest.json",
              qm::json::pretty(Json{{"mcVersion", kGame},
                                    {"fabricLoaderVersion", kLoader},
                                    {"modFileName", kModName},
                                    {"modSha256", qm::digest::sha256(mod_bytes)},
                                    {"modUrl", mod.url}}));

  set.hashed = {mod, client};
  set.hashed.insert(set.hashed.end(), library_files.begin(), library_files.end());
  set.hashed.insert(set.hashed.end(), set.assets.begin(), set.assets.end());
  for (const auto& f : set.hashed) set.all.push_back(f.relative);
  set.all.insert(set.all.end(), loader_files.begin(), loader_files.end());
  set.all.push_back(std::string("versions/") + kGame + "/" + kGame + ".json");
  set.all.push_back("versions/" + profile_id + "/" + profile_id + ".json");
  return set;
}

// ---------------------------------------------------------------------------------------------
// Our side: one stage per process

class StepLog final : public qm::EventSink {
 public:
  void emit(std::string_view, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    auto p = qm::json::parse(payload_json);
    if (p && p->contains("progress")) progress_.push_back((*p)["progress"].get<int>());
  }
  // A step of a download was sent (main mod 34, client jar 46, loader profile 52, index 64, objects 68+).
  bool fetched() {
    std::lock_guard lock(mutex_);
    return std::any_of(progress_.begin(), progress_.end(), [](int p) { return p == 34 || (p > 40 && p != 58); });
  }

 private:
  std::mutex mutex_;
  std::vector<int> progress_;
};

qm::Endpoints set_endpoints(const std::string& set_base) {
  qm::Endpoints e;
  e.site_base = "http://127.0.0.1:9/unused";
  e.catalogue_base = "http://127.0.0.1:9/unused";
  e.java_runtime_base = "http://127.0.0.1:9/unused";
  e.default_mod_url = "http://127.0.0.1:9/unused.jar";
  e.game_meta_base = set_base + "/meta";
  e.asset_base = set_base + "/objects";
  e.loader_meta_base = set_base + "/fabric-meta";
  e.loader_maven_root = set_base + "/maven/";
  return e;
}

Json read_json(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto j = qm::json::parse(ss.str());
  if (!j) die("cannot read " + path.string());
  return *j;
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// ours install|fetch|setup|verify|check SET_FOLDER SET_BASE GAME_FOLDER (fetch: SET_BASE is the
// file's address)
int run_ours(const std::vector<std::string>& a) {
  if (a.size() != 4) die("ours: wrong arguments");
  const std::string& what = a[0];
  const fs::path set_dir = a[1];
  const std::string& set_base = a[2];
  const fs::path game = a[3];
  const qm::Endpoints endpoints = set_endpoints(set_base);
  auto fail = [](const std::string& e) {
    std::cerr << e << "\n";
    return 1;
  };

  // The stage's own time, without the start of the process (the launcher is running when a stage
  // begins), and the resident set after it. A running launcher has long set up its HTTP and
  // digest libraries (its first request at sign-in did), so that is done before the clock starts.
  if (!qm::mc::download_client()) die("ours: the HTTP library could not be set up");
  (void)qm::digest::sha256("");
  const auto start = std::chrono::steady_clock::now();
  auto report = [&] {
    const double stage = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("stage %.6f\nafter %ld\n", stage, resident_kib());
    return 0;
  };
  if (what == "fetch") {
    if (auto r = qm::mc::download_to_file(set_base, game / "runtime.tar.gz"); !r) return fail(r.error());
    return report();
  }
  if (what == "install") {
    const Json version = read_json(set_dir / "meta/v1/packages" / (std::string(kGame) + ".json"));
    if (auto r = qm::mc::ensure_asset_stage({.endpoints = endpoints}, game, version); !r) return fail(r.error());
    return report();
  }
  const bool verify = what == "verify";
  if (!verify && what != "check" && what != "setup") die("ours: unknown stage " + what);
  auto log = std::make_shared<StepLog>();
  const Json manifest = read_json(set_dir / "launcher-manifest.json");
  const qm::mc::InstallContext ctx{
      .app = log, .endpoints = endpoints, .mode = verify ? qm::mc::InstallMode::verify : qm::mc::InstallMode::online};
  if (auto r = qm::mc::ensure_mod_integrity(ctx, game, manifest); !r) return fail(r.error());
  if (auto r = qm::mc::ensure_vanilla_and_fabric(ctx, game, kGame, kLoader); !r) return fail(r.error());
  if (what != "setup" && log->fetched()) return fail("the installation was not intact: files were fetched");
  return report();
}

// ---------------------------------------------------------------------------------------------
// Timing

struct Sample {
  double wall = 0;     // seconds
  double cpu = 0;      // user + system seconds
  double peak = 0;     // MiB
  double stage = -1;   // seconds of the stage itself, when the run said
  double after = -1;   // MiB after the stage, when the run said
  std::string out;     // what the run wrote to its standard output
};

std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

// Runs a command to its end and measures it from outside. Its standard output is kept in `out`.
Sample run_timed(const std::vector<std::string>& argv, const std::optional<fs::path>& cwd, const fs::path& scratch) {
  const fs::path out_file = scratch / "run.out", err_file = scratch / "run.err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (cwd) posix_spawn_file_actions_addchdir_np(&fa, cwd->c_str());
  std::vector<char*> args;
  for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) die("cannot start " + argv[0] + ": " + std::strerror(rc));
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) die("wait4 failed");
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::ifstream err(err_file), out(out_file);
  std::stringstream es, os;
  es << err.rdbuf();
  os << out.rdbuf();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(argv[0] + " " + argv[1] + " failed: " + es.str());
  Sample s;
  s.wall = wall;
  s.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  s.peak = static_cast<double>(ru.ru_maxrss) / 1024.0;
  s.out = os.str();
  std::istringstream words(s.out);
  std::string word;
  long kib = 0;
  while (words >> word) {
    if (word == "after" && words >> kib) s.after = static_cast<double>(kib) / 1024.0;
    if (word == "stage") words >> s.stage;
  }
  return s;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

struct Row {
  std::string name, tool;
  std::vector<Sample> ours, theirs;
};

void print_row(const Row& r) {
  std::vector<double> wr, sr, cr, ow, os, tw, oc, tc, op, tp, oa;
  for (std::size_t i = 0; i < r.ours.size(); ++i) {
    const Sample &a = r.ours[i], &b = r.theirs[i];
    wr.push_back(a.wall / b.wall);
    sr.push_back(a.stage / b.wall);
    cr.push_back(b.cpu > 0 ? a.cpu / b.cpu : 0);
    ow.push_back(a.wall), os.push_back(a.stage), tw.push_back(b.wall), oc.push_back(a.cpu), tc.push_back(b.cpu);
    op.push_back(a.peak), tp.push_back(b.peak), oa.push_back(a.after);
  }
  std::printf("%-14s %-8s %8.3f %8.3f %8.3f %6.2f %6.2f  %7.3f %7.3f %6.2f  %6.0f %6.0f %6.0f\n", r.name.c_str(),
              r.tool.c_str(), median(ow), median(os), median(tw), median(wr), median(sr), median(oc), median(tc),
              median(cr), median(op), median(tp), median(oa));
  std::fflush(stdout);
}

void print_header(std::size_t runs) {
  std::printf(
      "medians of %zu paired runs (ours, tool, ours, tool, ...); ratios ours/tool taken pair by pair\n"
      "wall: whole process; stage: our stage alone, without the process start; peak, after: resident MiB\n",
      runs);
  std::printf("%-14s %-8s %8s %8s %8s %6s %6s  %7s %7s %6s  %6s %6s %6s\n", "case", "tool", "wall", "stage",
              "tool", "wall/", "stage/", "cpu", "tool", "cpu/", "peak", "tool", "after");
  std::fflush(stdout);
}

// `runs` counted pairs after `warmup` uncounted ones; `clean` runs after each run, untimed.
template <typename Ours, typename Tool, typename Clean>
Row pairs(std::string name, std::string tool_name, int warmup, int runs, Ours ours, Tool tool, Clean clean) {
  Row row{std::move(name), std::move(tool_name), {}, {}};
  for (int i = 0; i < warmup + runs; ++i) {
    Sample a = ours();
    clean();
    Sample b = tool();
    clean();
    if (i >= warmup) {
      row.ours.push_back(a);
      row.theirs.push_back(b);
    }
  }
  print_row(row);
  return row;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

fs::path lists_dir(const fs::path& work, std::size_t n) { return work / "lists" / std::to_string(n); }

// generate ROOT SERVER WORK N...: fills the served folder and writes, for each set, what the tools
// are given (the curl configuration, the files sha1sum and stat read). A process of its own, so that
// the process that starts and times the runs stays small: a child's peak resident set can never be
// below its parent's at the moment it was started.
int run_generate(const std::vector<std::string>& a) {
  if (a.size() < 3) die("generate: wrong arguments");
  const fs::path root = a[0], work = a[2];
  const std::string& server = a[1];
  serve_file(root, server, "single/runtime.tar.gz", "runtime.tar.gz", 42, kSingleFileBytes);
  for (std::size_t i = 3; i < a.size(); ++i) {
    const GameSet s = make_set(root, server, std::stoul(a[i]));
    const fs::path lists = lists_dir(work, s.objects);
    fs::create_directories(lists);
    {
      std::ofstream cfg(lists / "curl.cfg", std::ios::trunc);
      for (const auto& f : s.assets) {
        cfg << "url = " << quoted(f.url) << "\noutput = " << quoted((work / "tool" / f.relative).string()) << "\n";
      }
    }
    std::ofstream hashed(lists / "hashed", std::ios::trunc), all(lists / "all", std::ios::trunc);
    for (const auto& f : s.hashed) hashed << f.relative << "\n";
    for (const auto& f : s.all) all << f << "\n";
    std::uint64_t total = 0;
    std::vector<double> sizes;
    for (std::size_t k = 1; k < s.assets.size(); ++k) {
      total += s.assets[k].size;
      sizes.push_back(static_cast<double>(s.assets[k].size));
    }
    std::printf("set %zu: objects %.1f MB, median %.0f B, largest %.0f B; files of the installation %zu\n", s.objects,
                static_cast<double>(total) / 1e6, median(sizes), *std::max_element(sizes.begin(), sizes.end()),
                s.all.size());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The allocator as the launcher sets it at start-up. QM_BENCH_ALLOCATOR measures what each of its
  // settings is worth (every run inherits the choice): "defaults" keeps the C library's, "mapping"
  // sets only the threshold from which blocks get their own mapping.
  const char* allocator = std::getenv("QM_BENCH_ALLOCATOR");
  const std::string_view chosen = allocator != nullptr ? allocator : "";
  if (chosen == "mapping") {
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(qm::memory::kOwnMappingFrom));
  } else if (chosen != "defaults") {
    qm::memory::tune_allocator();
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const char* name : {"ALL_PROXY", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "all_proxy", "http_proxy",
                           "https_proxy", "no_proxy"}) {
    unsetenv(name);
  }
  if (!args.empty() && args[0] == "ours") return run_ours({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "generate") return run_generate({args.begin() + 1, args.end()});

  std::string server;
  fs::path root, work;
  int runs = 5, warmup = 1;
  std::vector<std::string> set_sizes = {"4000", "16000"};
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const std::string& k = args[i];
    const std::string& v = args[i + 1];
    if (k == "--base") {
      server = v;
    } else if (k == "--root") {
      root = v;
    } else if (k == "--work") {
      work = v;
    } else if (k == "--runs") {
      runs = std::max(1, std::atoi(v.c_str()));
    } else if (k == "--warmup") {
      warmup = std::max(0, std::atoi(v.c_str()));
    } else if (k == "--sets") {
      set_sizes.clear();
      std::stringstream ss(v);
      for (std::string part; std::getline(ss, part, ',');) set_sizes.push_back(std::to_string(std::stoul(part)));
    } else {
      die("unknown option " + k);
    }
  }
  if (args.size() % 2 != 0 || server.empty() || root.empty() || work.empty()) {
    die("usage: qm_bench_asset_install --base URL --root DIR --work DIR [--runs N] [--warmup N] [--sets 4000,16000]");
  }
  fs::create_directories(work);
  const std::string self = self_exe();
  std::printf("machine: %u hardware threads\n", std::thread::hardware_concurrency());
  std::fflush(stdout);

  std::cerr << "generating the served files...\n";
  std::vector<std::string> generate = {self, "generate", root.string(), server, work.string()};
  generate.insert(generate.end(), set_sizes.begin(), set_sizes.end());
  const Sample generated = run_timed(generate, std::nullopt, work);
  std::fputs(generated.out.c_str(), stdout);
  std::printf("the timing process: %ld KiB resident (a floor of every peak below)\n", resident_kib());
  print_header(static_cast<std::size_t>(runs));

  const fs::path ours_dir = work / "ours", tool_dir = work / "tool";
  auto clean = [&] {
    fs::remove_all(ours_dir);
    fs::remove_all(tool_dir);
  };
  clean();

  const std::string single_url = server + "/single/runtime.tar.gz";
  pairs("one 50 MiB", "curl", warmup, runs,
        [&] {
          fs::create_directories(ours_dir);
          return run_timed({self, "ours", "fetch", root.string(), single_url, ours_dir.string()}, std::nullopt, work);
        },
        [&] {
          fs::create_directories(tool_dir);
          return run_timed({"curl", "--fail", "--silent", "--show-error", "--output",
                            (tool_dir / "runtime.tar.gz").string(), single_url},
                           std::nullopt, work);
        },
        clean);

  for (const std::string& n : set_sizes) {
    const fs::path served = root / ("set-" + n);
    const std::string base = server + "/set-" + n;
    const fs::path lists = lists_dir(work, std::stoul(n));
    pairs("install " + n, "curl", warmup, runs,
          [&] { return run_timed({self, "ours", "install", served.string(), base, ours_dir.string()}, std::nullopt, work); },
          [&] {
            return run_timed({"curl", "--parallel", "--parallel-max", "16", "--create-dirs", "--fail", "--silent",
                              "--show-error", "--config", (lists / "curl.cfg").string()},
                             std::nullopt, work);
          },
          clean);

    // One intact installation for the verify pass and the launch-time check.
    const fs::path game = work / "game";
    fs::remove_all(game);
    run_timed({self, "ours", "setup", served.string(), base, game.string()}, std::nullopt, work);
    std::vector<std::string> sha1sum = {"sha1sum"}, stat = {"stat", "--format=%s"};
    for (auto& f : read_lines(lists / "hashed")) sha1sum.push_back(std::move(f));
    for (auto& f : read_lines(lists / "all")) stat.push_back(std::move(f));
    auto none = [] {};
    pairs("verify " + n, "sha1sum", warmup, runs,
          [&] { return run_timed({self, "ours", "verify", served.string(), base, game.string()}, std::nullopt, work); },
          [&] { return run_timed(sha1sum, game, work); }, none);
    pairs("check " + n, "stat", warmup, runs,
          [&] { return run_timed({self, "ours", "check", served.string(), base, game.string()}, std::nullopt, work); },
          [&] { return run_timed(stat, game, work); }, none);
    fs::remove_all(game);
  }
  return 0;
}
