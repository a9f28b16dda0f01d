// The asset stage against the loopback game services: fresh install, re-runs, wrong sizes, verify,
// duplicate hashes, failures among many objects, offline, and odd index entries.
#include "mc/assets.hpp"

#include "mc/download.hpp"
#include "platform/digest.hpp"
#include "support/fake_game_services.hpp"
#include "support/status_recorder.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

namespace qm::mc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Json;
using test::FakeGameServices;
using test::GameServicesOptions;
using test::StatusRecorder;
using test::TempDir;

// Sets only retry_step, to 1 ms, and leaves every other option at its default. Each run in this
// file uses these options unless the test passes its own.
InstallOptions quick() { return InstallOptions{.retry_step = 1ms}; }

// Each AssetWorld holds one client made from download_client(), so all runs in one world go
// through the same http::Client.
http::Client client() { return *download_client(); }

// Members are initialised in declaration order: fake, endpoints, version, dir, sink, http. The
// endpoints initialiser reads fake, so fake must stay declared first.
struct AssetWorld {
  explicit AssetWorld(GameServicesOptions o = {}) : fake(std::move(o)), endpoints(fake.endpoints()) {
    // The version description comes from the fake's own version JSON, so its assetIndex points at
    // the fake index. Some tests later overwrite version to feed the stage other descriptions.
    version = *json::parse(fake.version_json().body);
  }
  // A call in `mode` over the world's client.
  InstallContext context(InstallMode mode = InstallMode::online, InstallOptions o = quick()) const {
    // A new context is built for every call. Progress events go to the shared StatusRecorder,
    // which tests read and clear between runs.
    return {.app = sink, .endpoints = endpoints, .options = std::move(o), .mode = mode, .client = http};
  }
  // Runs the whole stage. It reads assetIndex from version, makes sure the index file exists, then
  // makes sure every object it lists exists, all under dir.
  std::expected<void, std::string> run(InstallMode mode = InstallMode::online, InstallOptions o = quick()) {
    return ensure_asset_stage(context(mode, std::move(o)), dir.path(), version);
  }
  fs::path path_of(const FakeGameServices::File& f) const { return dir.path() / f.relative; }
  // True only when every asset and the index file on disk match the fake's bodies byte for byte. A
  // missing file fails the comparison.
  bool all_assets_intact() const {
    for (const auto& a : fake.assets()) {
      if (test::slurp(path_of(a)) != a.body) return false;
    }
    return test::slurp(path_of(fake.asset_index())) == fake.asset_index().body;
  }

  FakeGameServices fake;
  Endpoints endpoints;
  Json version;
  TempDir dir;
  std::shared_ptr<StatusRecorder> sink = std::make_shared<StatusRecorder>();
  http::Client http = client();
};

// With 45 objects the expected figures fit 68 + 20·done/total, rounded down. At 20 done that is 68
// + 400/45 = 76, at 40 it is 85, and at 45 it is 88. Counters are reported every 20 objects and at
// the end.
TEST(Assets, FreshInstallThenNothingMore) {
  AssetWorld w(GameServicesOptions{.asset_count = 45});
  ASSERT_TRUE(w.run());
  EXPECT_TRUE(w.all_assets_intact());
  EXPECT_EQ(w.fake.asset_requests(), 45u);
  EXPECT_EQ(w.fake.count(w.fake.asset_index().url_path), 1u);

  auto events = w.sink->events();
  // The five events are: the index step, the 0/45 counter, and three counter updates.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].progress, 64);
  EXPECT_EQ(events[0].step, "Скачивание индекса ассетов...");
  EXPECT_EQ(events[1].progress, 68);
  EXPECT_EQ(events[1].step, "Скачивание ассетов Minecraft (0/45)...");
  // The three progress steps may arrive in any order; their set is fixed.
  std::set<std::pair<int, std::string>> progress;
  // Workers report from several threads, so events after the first two are compared as a set
  // rather than in order.
  for (std::size_t i = 2; i < events.size(); ++i) progress.emplace(events[i].progress, events[i].step);
  EXPECT_EQ(progress, (std::set<std::pair<int, std::string>>{{76, "Скачивание ассетов Minecraft (20/45)..."},
                                                             {85, "Скачивание ассетов Minecraft (40/45)..."},
                                                             {88, "Скачивание ассетов Minecraft (45/45)..."}}));

  // The second run starts from a clean log and an empty recorder. It must find everything in place
  // locally: no request and no progress event.
  w.fake.server().clear_log();
  w.sink->clear();
  ASSERT_TRUE(w.run());
  EXPECT_TRUE(w.fake.server().requests().empty()) << "a complete set makes no request";
  EXPECT_TRUE(w.sink->events().empty());
}

// A single object never reaches the 20-object report point, so only the final 1/1 counter follows
// 0/1.
TEST(Assets, OneObjectGivesZeroOfOneThenOneOfOne) {
  AssetWorld w(GameServicesOptions{.asset_count = 1});
  ASSERT_TRUE(w.run());
  EXPECT_EQ(w.sink->percents(), (std::vector<int>{64, 68, 88}));
  EXPECT_EQ(w.sink->steps()[2], "Скачивание ассетов Minecraft (1/1)...");
}

// Appending bytes changes the file's size. A plain run notices the size mismatch and fetches just
// that one object again.
TEST(Assets, WrongSizeIsFetchedAgainWithoutVerify) {
  AssetWorld w(GameServicesOptions{.asset_count = 6});
  ASSERT_TRUE(w.run());
  const auto& victim = w.fake.assets()[3];
  test::spit(w.path_of(victim), victim.body + "extra");
  w.fake.server().clear_log();
  ASSERT_TRUE(w.run());
  EXPECT_EQ(w.fake.asset_requests(), 1u);
  EXPECT_EQ(w.fake.count(victim.url_path), 1u);
  EXPECT_TRUE(w.all_assets_intact());
}

// XOR on the first byte changes the content but keeps the size. Only a verify run compares digests
// and catches it.
TEST(Assets, CorruptObjectOfRightSizeIsKeptUnlessVerifying) {
  AssetWorld w(GameServicesOptions{.asset_count = 6});
  ASSERT_TRUE(w.run());
  const auto& victim = w.fake.assets()[2];
  std::string bad = victim.body;
  bad[0] = static_cast<char>(bad[0] ^ 0x55);
  test::spit(w.path_of(victim), bad);
  w.fake.server().clear_log();

  ASSERT_TRUE(w.run());
  EXPECT_EQ(w.fake.asset_requests(), 0u) << "without verify a present object of the right size stays";
  EXPECT_EQ(test::slurp(w.path_of(victim)), bad);

  ASSERT_TRUE(w.run(InstallMode::verify));
  // The request counter runs from the clear_log above. The plain run made none, so this single
  // request is the verify run's.
  EXPECT_EQ(w.fake.asset_requests(), 1u);
  EXPECT_EQ(w.fake.count(victim.url_path), 1u);
  EXPECT_TRUE(w.all_assets_intact());
  // The counter's total is the number of objects to fetch, here the single damaged one, not the
  // whole index.
  EXPECT_EQ(w.sink->steps().back(), "Скачивание ассетов Minecraft (1/1)...");
}

// The last brace becomes a space and a new brace is appended. The file still parses as the same
// JSON, but its bytes differ from the served index.
TEST(Assets, VerifyRepairsACorruptIndex) {
  AssetWorld w(GameServicesOptions{.asset_count = 3});
  ASSERT_TRUE(w.run());
  std::string index = w.fake.asset_index().body;
  index.back() = ' ';  // still the same size, another digest
  test::spit(w.path_of(w.fake.asset_index()), index + "}");
  w.fake.server().clear_log();
  ASSERT_TRUE(w.run());
  EXPECT_EQ(w.fake.count(w.fake.asset_index().url_path), 0u) << "present and not empty is enough without verify";
  ASSERT_TRUE(w.run(InstallMode::verify));
  EXPECT_EQ(w.fake.count(w.fake.asset_index().url_path), 1u);
  EXPECT_TRUE(w.all_assets_intact());
}

// Every hash appears under extra names. Requests are still 30, one per hash, and the counter total
// is 30. With 30 objects the formula gives 68 + 400/30 = 81 at 20 done.
TEST(Assets, EachHashIsFetchedOnceWhateverItsNames) {
  AssetWorld w(GameServicesOptions{.asset_count = 30, .duplicate_names = 30});
  ASSERT_TRUE(w.run());
  EXPECT_EQ(w.fake.asset_requests(), 30u);
  for (const auto& a : w.fake.assets()) EXPECT_EQ(w.fake.count(a.url_path), 1u);
  EXPECT_TRUE(w.all_assets_intact());
  EXPECT_EQ(w.sink->steps()[1], "Скачивание ассетов Minecraft (0/30)...");
  auto percents = w.sink->percents();
  std::sort(percents.begin(), percents.end());
  EXPECT_EQ(percents, (std::vector<int>{64, 68, 81, 88}));
}

// Object files sit in per-hash folders. Removing the parent folders of objects 10 and 700 loses
// every object that shares one of those folders.
TEST(Assets, TestsSideBySideGiveTheDownloadListInIndexOrder) {
  // Enough objects for the tests to run on several threads, with missing and damaged ones
  // scattered among them, and two whole object folders gone; one download at a time shows the
  // list's order in the requests.
  AssetWorld w(GameServicesOptions{.asset_count = 1500});
  ASSERT_TRUE(w.run());
  const std::set<fs::path> gone_folders = {w.path_of(w.fake.assets()[10]).parent_path(),
                                           w.path_of(w.fake.assets()[700]).parent_path()};
  // Both lists are filled in index order. The else-if gives missing precedence when an index
  // matches both rules.
  std::vector<std::string> missing, damaged;
  for (std::size_t i = 0; i < w.fake.assets().size(); ++i) {
    const auto& a = w.fake.assets()[i];
    if (gone_folders.contains(w.path_of(a).parent_path())) {
      missing.push_back(a.url_path);
    } else if (i % 97 == 5) {
      fs::remove(w.path_of(a));
      missing.push_back(a.url_path);
    } else if (i % 131 == 50) {
      std::string bad = a.body;
      // Flipping the low bit of the middle byte keeps the size, so only a verify run can tell the
      // object is damaged.
      bad[bad.size() / 2] = static_cast<char>(bad[bad.size() / 2] ^ 1);
      test::spit(w.path_of(a), bad);
      damaged.push_back(a.url_path);
    }
  }
  // The folders are removed only after the loop, because the loop only compares paths and the
  // files inside them are counted as missing anyway.
  for (const fs::path& folder : gone_folders) fs::remove_all(folder);
  // Keeps only requests under /assets/, in the order the server logged them, so the order can be
  // compared with the lists above.
  const auto asset_requests = [&] {
    std::vector<std::string> paths;
    for (const auto& r : w.fake.server().requests()) {
      if (r.path.starts_with("/assets/")) paths.push_back(r.path);
    }
    return paths;
  };
  // With one download at a time, the request order is the order of the stage's download list.
  InstallOptions one_at_a_time = quick();
  one_at_a_time.max_asset_downloads = 1;

  w.fake.server().clear_log();
  ASSERT_TRUE(w.run(InstallMode::online, one_at_a_time));
  EXPECT_EQ(asset_requests(), missing) << "without verify only the missing objects";
  w.fake.server().clear_log();
  w.sink->clear();
  ASSERT_TRUE(w.run(InstallMode::verify, one_at_a_time));
  EXPECT_EQ(asset_requests(), damaged) << "verifying finds the damaged ones";
  // The index is intact, so the first step is already the counter, and its total counts only the
  // damaged objects.
  EXPECT_EQ(w.sink->steps().at(0), "Скачивание ассетов Minecraft (0/" + std::to_string(damaged.size()) + ")...");
  EXPECT_TRUE(w.all_assets_intact());
}

// Four workers are allowed. The index is written beforehand so the stage begins with objects at
// once.
TEST(Assets, OneFailingObjectEndsTheStageAndStopsTheOthers) {
  AssetWorld w(GameServicesOptions{.asset_count = 400});
  // Object 0 is tested first and always fails; every other object is served slowly, so the
  // failure is known long before the others could all be fetched.
  const auto& failing = w.fake.assets()[0];
  w.fake.fail(failing.url_path, 500);
  for (std::size_t i = 1; i < w.fake.assets().size(); ++i) {
    const auto body = w.fake.assets()[i].body;
    w.fake.server().handle("GET", w.fake.assets()[i].url_path,
                           [body](const httplib::Request&, httplib::Response& res) {
                             std::this_thread::sleep_for(20ms);
                             res.set_content(body, "application/octet-stream");
                           });
  }
  InstallOptions o = quick();
  o.max_asset_downloads = 4;
  test::spit(w.path_of(w.fake.asset_index()), w.fake.asset_index().body);
  auto r = w.run(InstallMode::online, o);
  ASSERT_FALSE(r);
  // The error names the object URL as asset_base, then the first two hex digits of the hash, then
  // the full hash.
  EXPECT_EQ(r.error(), "HTTP 500 Internal Server Error при скачивании " + w.endpoints.asset_base + "/" +
                           failing.sha1.substr(0, 2) + "/" + failing.sha1);
  // Three requests for the failing object, which fits three attempts before the stage gives up.
  EXPECT_EQ(w.fake.count(failing.url_path), 3u);
  // Fewer than 400 requests shows the remaining downloads were stopped rather than finished.
  EXPECT_LT(w.fake.asset_requests(), 400u);
  // Whatever finished before the failure stays in place, complete.
  for (std::size_t i = 1; i < w.fake.assets().size(); ++i) {
    const auto& a = w.fake.assets()[i];
    if (fs::exists(w.path_of(a))) {
      EXPECT_EQ(test::slurp(w.path_of(a)), a.body);
    }
  }
}

// Serves every object after `delay`; the result holds the most requests that were in progress at once.
std::shared_ptr<std::atomic<int>> serve_counting_the_peak(AssetWorld& w, std::chrono::milliseconds delay) {
  struct Counts {
    std::atomic<int> now{0};
    std::atomic<int> peak{0};
  };
  auto counts = std::make_shared<Counts>();
  for (const auto& a : w.fake.assets()) {
    const auto body = a.body;
    w.fake.server().handle("GET", a.url_path, [counts, body, delay](const httplib::Request&, httplib::Response& res) {
      int n = ++counts->now;
      // compare_exchange_weak reloads p on failure. The loop ends once another thread has set a
      // peak of at least n, or this thread stores n.
      for (int p = counts->peak.load(); n > p && !counts->peak.compare_exchange_weak(p, n);) {
      }
      std::this_thread::sleep_for(delay);
      --counts->now;
      res.set_content(body, "application/octet-stream");
    });
  }
  // The aliasing constructor shares ownership of the whole Counts block while pointing only at
  // peak.
  return {counts, &counts->peak};
}

// 64 objects, each held 5 ms, with a limit of 5 workers. Any moment with more than 5 handlers
// running would push peak above 5.
TEST(Assets, NeverMoreDownloadsAtOnceThanAllowed) {
  AssetWorld w(GameServicesOptions{.asset_count = 64});
  const auto peak = serve_counting_the_peak(w, 5ms);
  InstallOptions o = quick();
  o.max_asset_downloads = 5;
  ASSERT_TRUE(w.run(InstallMode::online, o));
  EXPECT_LE(peak->load(), 5);
  EXPECT_TRUE(w.all_assets_intact());
}

// Objects the index lists from 1 MiB up share a few buffers: however many workers there are, only
// that many large bodies are in memory at once, and every object still arrives whole.
TEST(Assets, LargeObjectsAreFetchedAFewAtATime) {
  // Every object is between 1 MiB + 1 byte and 2 MiB. Sixteen workers may run, yet the server may
  // see at most 4 at once.
  AssetWorld w(GameServicesOptions{.asset_count = 16, .min_asset_size = (1 << 20) + 1, .max_asset_size = 2 << 20});
  const auto peak = serve_counting_the_peak(w, 20ms);
  InstallOptions o = quick();
  o.max_asset_downloads = 16;
  ASSERT_TRUE(w.run(InstallMode::online, o));
  EXPECT_GE(peak->load(), 1);
  EXPECT_LE(peak->load(), 4);
  EXPECT_TRUE(w.all_assets_intact());
}

// Offline, one object is deleted. Neither the stage nor ensure_assets on the index may fetch it or
// make any request.
TEST(Assets, OfflineTestsNoObject) {
  AssetWorld w(GameServicesOptions{.asset_count = 4});
  ASSERT_TRUE(w.run());
  fs::remove(w.path_of(w.fake.assets()[0]));
  w.fake.server().clear_log();
  w.sink->clear();
  ASSERT_TRUE(w.run(InstallMode::offline));
  ASSERT_TRUE(ensure_assets(w.context(InstallMode::offline), w.dir.path(), w.path_of(w.fake.asset_index())));
  EXPECT_TRUE(w.fake.server().requests().empty());
  EXPECT_FALSE(fs::exists(w.path_of(w.fake.assets()[0])));
  fs::remove(w.path_of(w.fake.asset_index()));
  // Removing the index as well still succeeds offline, and it emits no progress event.
  ASSERT_TRUE(w.run(InstallMode::offline)) << "a missing index offline is no error";
  EXPECT_TRUE(w.fake.server().requests().empty());
  EXPECT_TRUE(w.sink->events().empty());
}

// Four descriptions: none, a string, an id without a url, and a numeric id with a url. In verify
// mode each one succeeds without a request.
TEST(Assets, DescriptionWithoutAUsableAssetIndexHandlesNothing) {
  AssetWorld w;
  for (Json v : {Json::object(), Json{{"assetIndex", "29"}}, Json{{"assetIndex", {{"id", "29"}}}},
                 Json{{"assetIndex", {{"id", 29}, {"url", "x"}}}}}) {
    w.version = v;
    ASSERT_TRUE(w.run(InstallMode::verify));
  }
  EXPECT_TRUE(w.fake.server().requests().empty());
}

// Runs ensure_assets over an index written by the test.
std::expected<void, std::string> run_index(AssetWorld& w, const std::string& index_text,
                                           InstallMode mode = InstallMode::online) {
  // Writes the test's index text at a fixed path inside the world's folder, then calls
  // ensure_assets on that path.
  const fs::path index = w.dir / "assets/indexes/t.json";
  test::spit(index, index_text);
  return ensure_assets(w.context(mode), w.dir.path(), index);
}

// An empty object, an empty objects map, and an objects array all succeed with no event.
TEST(Assets, IndexEdgeCases) {
  AssetWorld w;
  EXPECT_TRUE(run_index(w, "{}"));
  EXPECT_TRUE(run_index(w, R"({"objects":{}})"));
  EXPECT_TRUE(run_index(w, R"({"objects":[1,2]})"));
  EXPECT_TRUE(w.sink->events().empty()) << "no step at 68 without objects to fetch";

  auto bad = run_index(w, "{not json");
  ASSERT_FALSE(bad);
  // Unparsable JSON fails with the reader's message alone. A missing file instead gets the fixed
  // prefix followed by the system's error text.
  EXPECT_FALSE(bad.error().starts_with("Ошибка чтения assetIndex")) << "the JSON reader's message comes alone";

  auto missing = ensure_assets(w.context(), w.dir.path(), w.dir / "assets/indexes/none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Ошибка чтения assetIndex: No such file or directory");
}

// Duplicate keys behave as last one wins, at every level. Objects are fetched in the parsed map's
// key order, so a comes before b. A size that is not a whole number counts as no size.
TEST(Assets, RepeatedNamesAndKeysCountAsInTheParsedIndex) {
  // A and B stand for two objects' hashes, S for A's size; then whether A is on disk already, and the
  // objects fetched, in order.
  struct Case {
    const char* index;
    bool a_present;
    std::vector<char> fetched;
  };
  const Case cases[] = {
      {R"({"objects":{"x":{"hash":"A"},"x":{"hash":"B"}}})", false, {'B'}},
      {R"({"objects":{"x":{"hash":"A"},"x":5}})", false, {}},
      {R"({"objects":{"x":{"hash":"A"}},"objects":{"y":{"hash":"B"}}})", false, {'B'}},
      {R"({"objects":{"x":{"hash":"A"}},"objects":[]})", false, {}},
      {R"({"objects":{"x":{"hash":"A","hash":7}}})", false, {}},
      {R"({"objects":{"x":{"hash":7,"hash":"A"}}})", false, {'A'}},
      {R"({"objects":{"x":{"hash":{"hash":"B"}}}})", false, {}},
      {R"({"objects":{"x":{"more":{"hash":"B"},"hash":"A","list":[{"hash":"B"}]}}})", false, {'A'}},
      {R"([{"objects":{"x":{"hash":"A"}}}])", false, {}},
      {R"({"other":{"objects":{"x":{"hash":"A"}}},"objects":{"y":{"hash":"B"}}})", false, {'B'}},
      {R"({"objects":{"b":{"hash":"B"},"a":{"hash":"A"}}})", false, {'A', 'B'}},
      {R"({"objects":{"x":{"hash":"A","size":1,"size":S}}})", true, {}},
      {R"({"objects":{"x":{"hash":"A","size":S,"size":1}}})", true, {'A'}},
      {R"({"objects":{"x":{"hash":"A","size":1,"size":-1}}})", true, {}},
  };
  for (const Case& c : cases) {
    AssetWorld w(GameServicesOptions{.asset_count = 2});
    const auto& a = w.fake.assets()[0];
    const auto& b = w.fake.assets()[1];
    if (c.a_present) test::spit(w.path_of(a), a.body);
    std::string text = c.index;
    // Placeholders are upper-case letters, which never occur in a lower-case hex hash or in the
    // keys. The search resumes after each inserted text.
    for (auto [from, to] : {std::pair<char, std::string>{'A', a.sha1}, {'B', b.sha1}, {'S', std::to_string(a.body.size())}}) {
      for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, 1, to);
      }
    }
    InstallOptions one_at_a_time = quick();
    one_at_a_time.max_asset_downloads = 1;
    const fs::path index = w.dir / "assets/indexes/t.json";
    test::spit(index, text);
    // Each case has its own world, so the server log holds only this run's requests.
    ASSERT_TRUE(ensure_assets(w.context(InstallMode::online, one_at_a_time), w.dir.path(), index)) << c.index;
    std::vector<std::string> wanted, fetched;
    for (char f : c.fetched) wanted.push_back((f == 'A' ? a : b).url_path);
    for (const auto& r : w.fake.server().requests()) fetched.push_back(r.path);
    EXPECT_EQ(fetched, wanted) << c.index;
  }
}

// The upper-case hash is lowered and fetched once. A size of -5 counts as no size. The short,
// path-like, numeric and missing hashes are all skipped.
TEST(Assets, OddHashesAreSkippedAndUpperCaseIsOneObject) {
  AssetWorld w(GameServicesOptions{.asset_count = 2});
  const auto& a = w.fake.assets()[0];
  const auto& b = w.fake.assets()[1];
  std::string upper = b.sha1;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Json objects = {
      {"a", {{"hash", a.sha1}, {"size", a.body.size()}}},
      {"b-upper", {{"hash", upper}, {"size", -5}}},
      {"c-short", {{"hash", "a"}}},
      {"d-escape", {{"hash", "../../../../evil"}}},
      {"e-number", {{"hash", 12}}},
      {"f-nohash", {{"size", 3}}},
  };
  ASSERT_TRUE(run_index(w, json::compact(Json{{"objects", objects}})));
  EXPECT_EQ(w.fake.asset_requests(), 2u);
  EXPECT_EQ(test::slurp(w.path_of(a)), a.body);
  EXPECT_EQ(test::slurp(w.path_of(b)), b.body) << "stored under the lower-case hash";
  // The path-like hash must not create anything outside the world's folder.
  EXPECT_FALSE(fs::exists(w.dir.path().parent_path() / "evil"));
  w.fake.server().clear_log();
  ASSERT_TRUE(run_index(w, json::compact(Json{{"objects", objects}})));
  EXPECT_EQ(w.fake.asset_requests(), 0u) << "the upper-case entry finds its object on the next run";
}

// An empty file is present for each of four sizes: -1, 1.5, the string "12", and none. Without a
// usable size and without verify, the file stays.
TEST(Assets, SizeThatIsNotAWholeNumberMeansNoSize) {
  AssetWorld w(GameServicesOptions{.asset_count = 1});
  const auto& a = w.fake.assets()[0];
  test::spit(w.path_of(a), "");  // present but empty
  for (Json size : {Json(-1), Json(1.5), Json("12"), Json()}) {
    Json entry = {{"hash", a.sha1}};
    if (!size.is_null()) entry["size"] = size;
    ASSERT_TRUE(run_index(w, json::compact(Json{{"objects", {{"x", entry}}}})));
  }
  EXPECT_EQ(w.fake.asset_requests(), 0u) << "without a size and without verify a present file stays";
  // Verify compares the digest, which the empty file fails, so the file is fetched once.
  ASSERT_TRUE(run_index(w, json::compact(Json{{"objects", {{"x", {{"hash", a.sha1}}}}}}), InstallMode::verify));
  EXPECT_EQ(w.fake.asset_requests(), 1u);
}

TEST(Assets, AnIndexDownloadFailureEndsTheStage) {
  AssetWorld w;
  w.fake.fail(w.fake.asset_index().url_path, 404);
  auto r = w.run();
  ASSERT_FALSE(r);
  // The index URL is the fake's base followed by the index's own path. No object is requested
  // after the failure.
  EXPECT_EQ(r.error(), "HTTP 404 Not Found при скачивании " + w.fake.base() + w.fake.asset_index().url_path);
  EXPECT_EQ(w.fake.asset_requests(), 0u);
}

// Each object answers 503 after 300 ms. The canceller requests the stop as soon as the first
// object request arrives.
void stop_while_serving_slowly(GameServicesOptions options) {
  AssetWorld w(std::move(options));
  for (const auto& a : w.fake.assets()) {
    w.fake.server().handle("GET", a.url_path, [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(300ms);
      res.status = 503;
    });
  }
  test::spit(w.path_of(w.fake.asset_index()), w.fake.asset_index().body);
  std::stop_source stop;
  InstallOptions o = quick();
  o.stop = stop.get_token();
  std::jthread canceller([&] {
    while (w.fake.asset_requests() == 0) std::this_thread::sleep_for(1ms);
    stop.request_stop();
  });
  auto r = w.run(InstallMode::online, o);
  ASSERT_FALSE(r);
  // 150 is 50 objects times three attempts. Staying under it shows the stop cut the retries short.
  EXPECT_LT(w.fake.asset_requests(), 150u);
}

TEST(Assets, AnOutsideStopEndsTheStageWithoutHanging) {
  // Small objects, and large ones whose workers also wait for a shared buffer.
  for (const std::size_t size : {std::size_t{256}, std::size_t{(1 << 20) + 1}}) {
    SCOPED_TRACE(size);
    stop_while_serving_slowly(GameServicesOptions{.asset_count = 50, .min_asset_size = size, .max_asset_size = size});
  }
}

}  // namespace
}  // namespace qm::mc
