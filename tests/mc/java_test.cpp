// Java 21: the probe, the candidates in order, the runtime download and its unpacking.
#include "mc/java.hpp"

#include "support/archive_builder.hpp"
#include "support/fake_game_services.hpp"
#include "support/fake_java.hpp"
#include "support/status_recorder.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

namespace qm::mc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeJava;
using test::FakeJavaOptions;

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Every case: its own folders, JAVA_HOME unset and a PATH holding only the test's own programs, so
// the machine's Java is never found.
struct JavaWorld {
  JavaWorld() { test::hide_machine_java(env); }
  fs::path runtime_dir() const { return env.data_dir() / "runtime/java21"; }
  fs::path runtime_java() const { return runtime_dir() / "bin/java"; }
  // The completion record that a finished unpacking leaves in the runtime folder.
  void mark_runtime_complete() const {
    test::spit(runtime_dir() / std::string(kRuntimeCompleteRecord), "unpacked whole\n");
  }
  std::vector<std::string> beside_runtime() const { return names_in(runtime_dir().parent_path()); }
  std::expected<fs::path, std::string> ensure(std::string_view custom = "") {
    return ensure_java21({.app = sink, .endpoints = fake.endpoints(), .options = {.retry_step = 1ms}}, custom);
  }
  test::IsolatedEnv env;
  test::FakeGameServices fake{test::GameServicesOptions{.asset_count = 0}};
  std::shared_ptr<test::StatusRecorder> sink = std::make_shared<test::StatusRecorder>();
};

FakeJavaOptions says(std::string text) { return FakeJavaOptions{.version_text = std::move(text)}; }

TEST(JavaProbe, VersionOutputTable) {
  test::TempDir dir;
  struct Case {
    FakeJavaOptions options;
    bool accepted;
  };
  const Case cases[] = {
      {says("openjdk version \"21.0.5\" 2024-10-15 LTS"), true},
      {says("java version \"17.0.2\" 2022-01-18 LTS"), false},
      {says("openjdk version \"22.0.1\" 2024-04-16"), true},
      {says("openjdk version \"23.0.1\" 2024-10-15"), true},
      {says("openjdk version \"24.0.1\" 2025-04-15"), false},
      {says("openjdk version \"21\" 2023-09-19"), false},
      {says("something else mentions 21.0 somewhere"), true},
      {FakeJavaOptions{.version_text = "openjdk 21.0.5 2024-10-15", .version_on_stdout = true}, true},
      {FakeJavaOptions{.version_text = "openjdk version \"21.0.5\"", .version_exit_code = 1}, true},
      {FakeJavaOptions{.version_text = "no version here", .version_exit_code = 0}, false},
  };
  int i = 0;
  for (const auto& c : cases) {
    FakeJava java(dir / ("java" + std::to_string(i++)), c.options);
    EXPECT_EQ(check_java_version(java.program().string()).value(), c.accepted) << c.options.version_text;
    EXPECT_EQ(java.probe_count(), 1u);
  }
  EXPECT_FALSE(check_java_version((dir / "missing").string()).value());
  fs::create_directories(dir / "a-folder");
  EXPECT_FALSE(check_java_version((dir / "a-folder").string()).value());
  test::spit(dir / "not-executable", "#!/bin/sh\necho '\"21.0.1\"'\n");
  EXPECT_FALSE(check_java_version((dir / "not-executable").string()).value());
}

// A Java that never answers "-version": killed at the time-out, and the error names it.
TEST(JavaProbe, AProbeThatDoesNotEndIsKilledAndNamed) {
  test::TempDir dir;
  const fs::path hanging = dir / "hanging java";
  test::spit(hanging, "#!/bin/sh\n/bin/sleep 1000\n");
  fs::permissions(hanging, fs::perms::owner_all);
  auto r = check_java_version(hanging.string(), 300ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Java " + hanging.string() + " не ответила на запрос версии (-version) за 1 с и была остановлена");
}

// A Java that answers at once and leaves a helper holding its outputs open (as a wrapper script
// may): its answer counts as soon as it has ended, long before the helper ends or the time-out.
TEST(JavaProbe, AHelperThatHoldsTheOutputsOpenIsNotWaitedFor) {
  test::TempDir dir;
  for (const bool on_stdout : {false, true}) {
    FakeJava java(dir / (on_stdout ? "stdout/java" : "stderr/java"),
                  FakeJavaOptions{.version_on_stdout = on_stdout, .version_helper_holds_output = 20s});
    auto r = check_java_version(java.program().string(), 2s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r) << "on standard output: " << on_stdout;
  }
}

// Until `done` holds, looking again every few milliseconds for at most a minute.
template <typename Done>
bool eventually(Done done) {
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// No probe runs under the runtime folder's lock: a custom Java that hangs holds up no other call,
// two calls probe the launcher's own runtime at the same time, and a hanging probe that ends with
// a refusal lets its call go on to the next candidate.
TEST(JavaCandidates, AHangingProbeHoldsUpNoOtherCall) {
  JavaWorld w;
  const fs::path custom_answers = w.env.root() / "the custom java may answer";
  FakeJava hanging(w.env.root() / "broken/java",
                   FakeJavaOptions{.version_text = "java version \"17.0.2\"", .version_gate = custom_answers});
  FakeJava good(w.env.root() / "good/java");
  const InstallContext patient{.app = w.sink, .endpoints = w.fake.endpoints(),
                               .options = {.retry_step = 1ms, .java_probe_timeout = 10min}};
  auto first = std::async(std::launch::async, [&] { return ensure_java21(patient, hanging.program().string()); });
  ASSERT_TRUE(eventually([&] { return hanging.probe_count() == 1; }));
  // Meanwhile another command with a working custom Java.
  auto second = w.ensure(good.program().string());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, good.program());

  // The launcher's own runtime, whose java answers only when let: two calls probe it at once.
  const fs::path own_answers = w.env.root() / "the own runtime may answer";
  FakeJava own(w.runtime_java(), FakeJavaOptions{.version_gate = own_answers}, w.env.root() / "own-runs");
  w.mark_runtime_complete();
  auto third = std::async(std::launch::async, [&] { return ensure_java21(patient, ""); });
  auto fourth = std::async(std::launch::async, [&] { return ensure_java21(patient, ""); });
  EXPECT_TRUE(eventually([&] { return own.probe_count() == 2; })) << "one call waited for the other's probe";
  test::spit(own_answers, "");
  for (auto* call : {&third, &fourth}) {
    auto found = call->get();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, w.runtime_java());
  }
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "the first is still waiting for its probe";

  // The hanging custom Java answers with a version that is refused: the first call goes on and
  // finds the launcher's own runtime.
  test::spit(custom_answers, "");
  auto went_on = first.get();
  ASSERT_TRUE(went_on) << went_on.error();
  EXPECT_EQ(*went_on, w.runtime_java());
  EXPECT_EQ(w.fake.count(w.fake.runtime_archive().url_path), 0u);
}

// A candidate that does not answer "-version" within the time-out, wherever it is found, is passed
// over with one line on standard error that names it, down to the download; the launcher's own
// runtime whose java does not answer is downloaded and unpacked again, its java probed only once.
TEST(JavaCandidates, ACandidateThatDoesNotAnswerIsPassedOverDownToTheDownload) {
  enum class Where { custom, own_runtime, java_home, path };
  struct Case {
    Where where;
    std::chrono::milliseconds answers_after;
  };
  const Case cases[] = {{Where::custom, 1h},    {Where::own_runtime, 1h}, {Where::java_home, 3s},
                        {Where::java_home, 1h}, {Where::path, 3s},        {Where::path, 1h}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << static_cast<int>(c.where) << ", " << c.answers_after.count() << " ms");
    JavaWorld w;
    const FakeJavaOptions late{.version_delay = c.answers_after};
    const fs::path runs = w.env.root() / "silent-runs";
    std::string custom;
    std::string named;
    std::optional<FakeJava> silent;
    switch (c.where) {
      case Where::custom:
        silent.emplace(w.env.root() / "custom jdk/bin/java", late, runs);
        custom = silent->program().string();
        named = custom;
        break;
      case Where::own_runtime:
        silent.emplace(w.runtime_java(), late, runs);
        w.mark_runtime_complete();
        named = w.runtime_java().string();
        break;
      case Where::java_home:
        silent.emplace(w.env.root() / "jdk/bin/java", late, runs);
        w.env.env().set("JAVA_HOME", (w.env.root() / "jdk").string());
        named = silent->program().string();
        break;
      case Where::path:
        silent.emplace(w.env.bin() / "java", late, runs);
        named = "java";
        break;
    }
    testing::internal::CaptureStderr();
    auto r = ensure_java21({.app = w.sink, .endpoints = w.fake.endpoints(),
                            .options = {.retry_step = 1ms, .java_probe_timeout = 1s}},
                           custom);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, w.runtime_java());
    EXPECT_EQ(said, "QuillMarrow Launcher: Java " + named +
                        " не ответила на запрос версии (-version) за 1 с и была остановлена; она пропущена\n");
    EXPECT_EQ(silent->probe_count(), 1u);
    EXPECT_EQ(w.fake.count(w.fake.runtime_archive().url_path), 1u);
    EXPECT_EQ(w.sink->percents(), (std::vector<int>{8, 14, 22}));
    EXPECT_TRUE(java_runtime_complete(w.runtime_dir()));
    for (const auto& [name, data] : w.fake.runtime_files()) {
      EXPECT_EQ(test::slurp(w.runtime_dir() / name), data) << name;
    }
  }
}

// When the download fails too, the error goes on to name every Java that did not answer.
TEST(JavaCandidates, AFailedDownloadAfterJavasThatDidNotAnswerNamesThem) {
  JavaWorld w;
  FakeJava custom(w.env.root() / "custom/java", FakeJavaOptions{.version_delay = 1h});
  FakeJava on_path(w.env.bin() / "java", FakeJavaOptions{.version_delay = 1h});
  w.fake.fail(w.fake.runtime_archive().url_path, 404);
  auto r = ensure_java21({.app = w.sink, .endpoints = w.fake.endpoints(),
                          .options = {.retry_step = 1ms, .java_probe_timeout = 1s}},
                         custom.program().string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "HTTP 404 Not Found при скачивании " + java_runtime_url(w.fake.endpoints(), host_os_profile()) +
                           ". Java " + custom.program().string() +
                           " не ответила на запрос версии (-version) за 1 с и была остановлена. Java java не ответила "
                           "на запрос версии (-version) за 1 с и была остановлена. Укажите в настройках другую Java");
}

TEST(JavaCandidates, CustomPathIsTrimmedAndWinsFirst) {
  JavaWorld w;
  FakeJava custom(w.env.root() / "custom/java");
  FakeJava own(w.runtime_java());
  auto r = w.ensure("  \t" + custom.program().string() + " \n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, custom.program());
  EXPECT_EQ(own.probe_count(), 0u);
  EXPECT_EQ(w.sink->percents(), std::vector<int>{8});
  EXPECT_EQ(w.sink->steps()[0], "Проверка Java 21...");
}

TEST(JavaCandidates, RefusedOrMissingCandidatesArePassedOverInOrder) {
  JavaWorld w;
  FakeJava custom17(w.env.root() / "custom/java", says("java version \"17.0.2\""));
  FakeJava own(w.runtime_java(), says("openjdk version \"11.0.1\""));
  w.mark_runtime_complete();
  FakeJava home(w.env.root() / "jdk/bin/java", says("openjdk version \"22.0.1\""));
  w.env.env().set("JAVA_HOME", (w.env.root() / "jdk").string());
  auto r = w.ensure(custom17.program().string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, home.program());
  EXPECT_EQ(custom17.probe_count(), 1u);
  EXPECT_EQ(own.probe_count(), 1u);
}

TEST(JavaCandidates, AFolderAsCustomPathAndTheSearchPath) {
  JavaWorld w;
  fs::create_directories(w.env.root() / "a-folder");
  FakeJava on_path(w.env.bin() / "java", says("openjdk version \"23.0.1\""));
  w.env.env().set("JAVA_HOME", (w.env.root() / "no-jdk-here").string());
  auto r = w.ensure((w.env.root() / "a-folder").string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, fs::path("java")) << "the bare name, found through PATH when started";
  EXPECT_EQ(on_path.probe_count(), 1u);
  EXPECT_EQ(w.fake.count(w.fake.runtime_archive().url_path), 0u);
}

TEST(JavaRuntime, DownloadsAndUnpacksWhenNothingIsAccepted) {
  JavaWorld w;
  FakeJava old_on_path(w.env.bin() / "java", says("java version \"1.8.0_392\""));
  auto r = w.ensure("   ");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, w.runtime_java());
  EXPECT_EQ(w.sink->percents(), (std::vector<int>{8, 14, 22}));
  EXPECT_EQ(w.sink->steps()[1], "Скачивание Eclipse Temurin Java 21 JRE...");
  EXPECT_EQ(w.sink->steps()[2], "Распаковка Java 21...");
  ASSERT_EQ(w.fake.count(w.fake.runtime_archive().url_path), 1u);
  bool query_ok = false;
  for (const auto& q : w.fake.server().requests()) {
    if (q.path == w.fake.runtime_archive().url_path) query_ok = q.target.ends_with("?project=jdk");
  }
  EXPECT_TRUE(query_ok);

  const fs::path runtime = w.env.data_dir() / "runtime/java21";
  struct stat st{};
  ASSERT_EQ(::stat(w.runtime_java().c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u) << "the runtime's java keeps its executable bit";
  EXPECT_EQ(test::slurp(runtime / "lib/modules"), "modules");
  EXPECT_EQ(test::slurp(runtime / "release"), "JAVA_VERSION=\"21.0.5\"\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(runtime / "legal/java.desktop/LICENSE"))) << "links are never created";
  EXPECT_FALSE(fs::exists(w.env.data_dir() / "runtime/java21.tar.gz")) << "the archive is deleted after unpacking";
  EXPECT_TRUE(java_runtime_complete(runtime));
  EXPECT_EQ(test::slurp(runtime / std::string(kRuntimeCompleteRecord)), "unpacked whole\n");
  EXPECT_EQ(w.beside_runtime(), (std::vector<std::string>{"java21", "java21.lock"}))
      << "no staging folder is left, and the archive is gone";

  // The next call finds the unpacked runtime (its java answers as Java 21) and downloads nothing.
  w.fake.server().clear_log();
  w.sink->clear();
  auto again = w.ensure();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, w.runtime_java());
  EXPECT_TRUE(w.fake.server().requests().empty());
  EXPECT_EQ(w.sink->percents(), std::vector<int>{8});
}

TEST(JavaRuntime, AFailedDownloadLeavesTheRuntimeFolderAlone) {
  JavaWorld w;
  test::spit(w.env.data_dir() / "runtime/java21/old-file", "old");
  w.fake.fail(w.fake.runtime_archive().url_path, 404);
  auto r = w.ensure();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "HTTP 404 Not Found при скачивании " + java_runtime_url(w.fake.endpoints(), host_os_profile()));
  EXPECT_EQ(test::slurp(w.env.data_dir() / "runtime/java21/old-file"), "old");
  EXPECT_EQ(w.sink->percents(), (std::vector<int>{8, 14}));
}

TEST(JavaRuntime, ADamagedArchiveKeepsTheOldFolderAndTheArchive) {
  JavaWorld w;
  test::spit(w.env.data_dir() / "runtime/java21/old-file", "old");
  std::string archive = w.fake.runtime_archive().body;
  archive.resize(archive.size() / 2);
  w.fake.serve(w.fake.runtime_archive().url_path, archive);
  auto r = w.ensure();
  ASSERT_FALSE(r);
  EXPECT_EQ(test::slurp(w.env.data_dir() / "runtime/java21/old-file"), "old");
  EXPECT_TRUE(fs::exists(w.env.data_dir() / "runtime/java21.tar.gz"));
  EXPECT_FALSE(fs::exists(w.env.data_dir() / "runtime/java21.unpacking"));
}

TEST(JavaRuntime, FilesAtTheTopLevelUnpackToNothing) {
  JavaWorld w;
  w.fake.serve(w.fake.runtime_archive().url_path,
               test::build_tar_gz({{.name = "java", .data = "x", .mode = 0755}, {.name = "release", .data = "r"}}));
  test::spit(w.env.data_dir() / "runtime/java21/old-file", "old");
  auto r = w.ensure();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Не удалось найти java после распаковки Java 21") << "the name this build looks for";
  EXPECT_EQ(names_in(w.runtime_dir()), std::vector<std::string>{std::string(kRuntimeCompleteRecord)})
      << "the folder is replaced whole";
  EXPECT_FALSE(fs::exists(w.env.data_dir() / "runtime/java21.tar.gz"));
}

TEST(JavaRuntime, WindowsArchiveWithBackslashesAndHostileNames) {
  test::TempDir dir;
  const fs::path archive = dir / "java21.zip";
  test::spit(archive, test::build_zip({
                          {.name = "jdk-21\\bin\\java.exe", .data = "exe"},
                          {.name = "jdk-21/lib/", .data = ""},
                          {.name = "jdk-21/../../evil.txt", .data = "evil"},
                          {.name = "..\\evil2.txt", .data = "evil"},
                          {.name = "top-level.txt", .data = "skipped"},
                      }));
  const fs::path runtime = dir / "runtime" / "java21";
  auto r = unpack_java_runtime(archive, runtime, windows_profile());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, runtime / "bin" / "java.exe");
  EXPECT_EQ(test::slurp(runtime / "bin/java.exe"), "exe");
  EXPECT_TRUE(fs::is_directory(runtime / "lib"));
  EXPECT_FALSE(fs::exists(runtime / "top-level.txt"));
  EXPECT_FALSE(fs::exists(dir / "evil.txt"));
  EXPECT_FALSE(fs::exists(dir / "runtime" / "evil2.txt"));
  EXPECT_FALSE(fs::exists(archive));
}

// What an unpacking that was killed, or ran beside another one, leaves: a java that answers, and
// not every file. It is never used; the runtime is downloaded and unpacked again.
TEST(JavaRuntime, ARuntimeWithoutItsCompletionRecordIsUnpackedAgain) {
  JavaWorld w;
  FakeJava partial(w.runtime_java(), {}, w.env.root() / "partial-runs");
  test::spit(w.runtime_dir() / "lib/a-third-of-the-files", "partial");
  auto r = w.ensure();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, w.runtime_java());
  EXPECT_EQ(partial.probe_count(), 0u) << "not even probed";
  EXPECT_EQ(w.fake.count(w.fake.runtime_archive().url_path), 1u);
  EXPECT_EQ(w.sink->percents(), (std::vector<int>{8, 14, 22}));
  EXPECT_TRUE(java_runtime_complete(w.runtime_dir()));
  EXPECT_FALSE(fs::exists(w.runtime_dir() / "lib/a-third-of-the-files")) << "replaced whole";
  for (const auto& [name, data] : w.fake.runtime_files()) EXPECT_EQ(test::slurp(w.runtime_dir() / name), data) << name;
}

TEST(JavaRuntime, OnlyARegularRecordWithItsTextCompletesARuntime) {
  test::TempDir dir;
  const fs::path runtime = dir / "java21";
  const fs::path record = runtime / std::string(kRuntimeCompleteRecord);
  EXPECT_FALSE(java_runtime_complete(runtime)) << "no folder";
  fs::create_directories(record);
  EXPECT_FALSE(java_runtime_complete(runtime)) << "a folder of the record's name";
  fs::remove(record);
  test::spit(dir / "elsewhere", "unpacked whole\n");
  fs::create_symlink(dir / "elsewhere", record);
  EXPECT_FALSE(java_runtime_complete(runtime)) << "a link";
  fs::remove(record);
  test::spit(record, "");
  EXPECT_FALSE(java_runtime_complete(runtime)) << "empty";
  test::spit(record, "unpacked whole\n");
  EXPECT_TRUE(java_runtime_complete(runtime));
}

// Under the runtime folder's lock no other install is running: what killed installs left beside the
// runtime is deleted, and only that.
TEST(JavaRuntime, LeftoversOfKilledInstallsAreDeleted) {
  JavaWorld w;
  const fs::path runtime_parent = w.runtime_dir().parent_path();
  test::spit(runtime_parent / "java21.unpacking-0123456789abcdef/bin/java", "half");
  test::spit(runtime_parent / "java21.unpacking/lib/modules", "an earlier version's staging");
  test::spit(runtime_parent / "java21.replaced-fedcba9876543210/release", "replaced");
  test::spit(runtime_parent / "notes.txt", "the player's");
  auto r = w.ensure();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(w.beside_runtime(), (std::vector<std::string>{"java21", "java21.lock", "notes.txt"}));
}

TEST(JavaRuntime, UnpackFailuresNameWhatFailedAndKeepTheRuntimeInPlace) {
  JavaWorld w;
  // A whole runtime of an earlier install that its java no longer accepts.
  FakeJava old_java(w.runtime_java(), says("openjdk version \"17.0.2\""), w.env.root() / "old-runs");
  w.mark_runtime_complete();
  // A file stands where the archive has a folder.
  const std::string top = "jdk-21.0.5+11-jre/";
  w.fake.serve(w.fake.runtime_archive().url_path,
               test::build_tar_gz({{.name = top + "bin", .data = "a file"},
                                   {.name = top + "bin/java", .data = "java", .mode = 0755}}));
  auto r = w.ensure();
  ASSERT_FALSE(r);
  const std::string prefix =
      "Ошибка распаковки Java 21: не удалось создать папку " + w.runtime_dir().string() + ".unpacking-";
  EXPECT_TRUE(r.error().starts_with(prefix)) << r.error();
  EXPECT_TRUE(r.error().find("/bin: ") != std::string::npos) << r.error();
  EXPECT_TRUE(java_runtime_complete(w.runtime_dir()));
  EXPECT_TRUE(fs::exists(old_java.program()));
  EXPECT_EQ(w.beside_runtime(), (std::vector<std::string>{"java21", "java21.lock", "java21.tar.gz"}))
      << "the archive stays for a look, the staging folder goes";

  // A damaged archive: the archive is named.
  std::string half = w.fake.runtime_archive().body;
  half.resize(half.size() / 2);
  w.fake.serve(w.fake.runtime_archive().url_path, half);
  auto damaged = w.ensure();
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().find("Ошибка распаковки Java 21: не удалось открыть архив " +
                                 (w.runtime_dir().parent_path() / "java21.tar.gz").string() + ": "),
            0u)
      << damaged.error();
  EXPECT_TRUE(java_runtime_complete(w.runtime_dir()));
}

TEST(JavaRuntime, WindowsRowNamesItsOwnExecutable) {
  test::TempDir dir;
  const fs::path archive = dir / "java21.zip";
  test::spit(archive, test::build_zip({{.name = "jdk-21/release", .data = "r"}}));
  auto r = unpack_java_runtime(archive, dir / "runtime/java21", windows_profile());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Не удалось найти java.exe после распаковки Java 21");
  EXPECT_TRUE(java_runtime_complete(dir / "runtime/java21")) << "the unpacking itself finished";
}

}  // namespace
}  // namespace qm::mc
