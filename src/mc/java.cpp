#include "mc/java.hpp"

#include "api/settings.hpp"
#include "mc/download.hpp"
#include "mc/install_lock.hpp"
#include "mc/status.hpp"
#include "platform/archive.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/product.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "platform/uuid.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <vector>

namespace qm::mc {

namespace fs = std::filesystem;

namespace {

// The completion record's content.
constexpr std::string_view kRuntimeCompleteText = "unpacked whole\n";

fs::path runtime_folder(const InstallOptions& options) {
  return (options.data_dir ? *options.data_dir : api::launcher_data_dir()) / "runtime";
}

// An unpacking failure: what was being done, with which path, and why.
std::unexpected<std::string> unpack_failure(std::string_view doing, const fs::path& path, std::string_view why) {
  return std::unexpected(
      text::format("Ошибка распаковки Java 21: не удалось {} {}: {}", doing, text::path_text(path), why));
}

std::expected<void, std::string> unpack_entries(archive::Reader& reader, const fs::path& archive_path,
                                                const fs::path& into) {
  for (;;) {
    auto entry = reader.next();
    if (!entry) return unpack_failure("прочитать архив", archive_path, entry.error());
    if (!*entry) return {};
    const archive::Entry& e = **entry;
    if (!e.safe_name) continue;
    // The safe name already reads backslashes as separators and joins with '/'.
    const std::string name = text::lossy_utf8(*e.safe_name);
    const auto slash = name.find('/');
    if (slash == std::string::npos || slash + 1 == name.size()) continue;  // top level, or the top folder
    auto dest = files::safe_join_relative(into, name.substr(slash + 1));
    if (!dest) continue;
    if (e.kind == archive::EntryKind::folder || archive::names_folder(e.name)) {
      if (auto made = files::create_dirs(*dest); !made) return unpack_failure("создать папку", *dest, made.error());
      continue;
    }
    // Links are never created from an archive; other special entries carry nothing to write.
    if (e.kind != archive::EntryKind::file) continue;
    if (auto made = files::create_dirs(dest->parent_path()); !made) {
      return unpack_failure("создать папку", dest->parent_path(), made.error());
    }
    const mode_t mode = (e.mode & 0111) != 0 ? 0755 : 0644;
    if (auto written = reader.write_to_file(*dest, mode); !written) {
      return unpack_failure("записать файл", *dest, written.error());
    }
  }
}

// A name beside `runtime_dir` that no other writer uses: "<name>.<role>-<16 hex digits>".
fs::path unique_sibling(const fs::path& runtime_dir, std::string_view role) {
  fs::path candidate = runtime_dir;
  candidate += text::format(".{}-{}", role, uuid_v4_simple().substr(0, 16));
  return candidate;
}

// A new staging folder beside `runtime_dir`.
std::expected<fs::path, std::string> make_staging(const fs::path& runtime_dir) {
  for (int attempt = 0;; ++attempt) {
    fs::path candidate = unique_sibling(runtime_dir, "unpacking");
    auto made = files::make_new_dir(candidate);
    if (!made) return unpack_failure("создать папку", candidate, made.error());
    if (*made) return candidate;
    if (attempt == 8) return unpack_failure("создать папку", candidate, files::errno_text(EEXIST));
  }
}

// Removes what killed installs left beside `runtime_dir`: staging folders and replaced runtimes
// (and the staging folder of the fixed name that earlier versions used). Only called under the
// runtime folder's lock, so none of them belongs to a running install.
void remove_leftovers(const fs::path& runtime_dir) {
  const std::string name = runtime_dir.filename().string();
  std::error_code ec;
  for (auto it = fs::directory_iterator(runtime_dir.parent_path(), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.starts_with(name + ".unpacking") || entry.starts_with(name + ".replaced-")) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

// Flushes everything written on the file system that holds `dir` to its disk (syncfs), the files
// unpacked below `dir` among them: the completion record is written only over files that a power
// cut cannot take back.
std::expected<void, std::string> sync_folder(const fs::path& dir) {
  if (auto synced = files::sync_file_system(dir); !synced) return unpack_failure("сохранить на диск", dir, synced.error());
  return {};
}

// Puts the filled `staging` folder in the place of `runtime_dir`: a runtime there first goes to a
// name of its own in one step (so that no half-deleted runtime is ever left under the runtime
// name), then the staging folder is renamed into place and the old runtime deleted.
std::expected<void, std::string> move_into_place(const fs::path& staging, const fs::path& runtime_dir) {
  std::optional<fs::path> replaced;
  if (files::entry_kind(runtime_dir) != files::EntryKind::none) {
    fs::path aside = unique_sibling(runtime_dir, "replaced");
    if (auto moved = files::rename_path(runtime_dir, aside); !moved) {
      return unpack_failure("убрать прежнюю папку", runtime_dir, moved.error());
    }
    replaced = std::move(aside);
  }
  if (auto moved = files::rename_path(staging, runtime_dir); !moved) {
    if (replaced) (void)files::rename_path(*replaced, runtime_dir);
    return unpack_failure("переместить папку " + text::path_text(staging) + " в", runtime_dir, moved.error());
  }
  std::error_code ignored;  // what stays is removed by the next install
  if (replaced) fs::remove_all(*replaced, ignored);
  return {};
}

// How a candidate answered its probe.
enum class Probe { accepted, refused, not_answered };

// Says on standard error that a Java that did not answer in time is passed over.
void say_passed_over(std::string_view not_answered) {
  const std::string line = text::format("{}: {}; она пропущена\n", kProductName, not_answered);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// When the completion record of the runtime in `runtime_dir` was written; none when it cannot be told.
std::optional<fs::file_time_type> record_written(const fs::path& runtime_dir) {
  std::error_code ec;
  const auto written = fs::last_write_time(runtime_dir / std::string(kRuntimeCompleteRecord), ec);
  if (ec) return std::nullopt;
  return written;
}

}  // namespace

fs::path java_runtime_dir(const InstallOptions& options) { return runtime_folder(options) / "java21"; }

std::string java_runtime_url(const Endpoints& endpoints, const OsProfile& os) {
  return endpoints.java_runtime_base + java_runtime_path(os);
}

std::expected<bool, std::string> check_java_version(const std::string& program, std::chrono::milliseconds timeout) {
  auto out = process::run_capture(process::SpawnSpec{.program = program, .args = {"-version"}, .cwd = std::nullopt},
                                  timeout);
  if (!out) return false;
  if (out->timed_out) {
    const auto seconds = std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(timeout).count());
    return std::unexpected(text::format(kJavaProbeTimedOut, text::lossy_utf8(program), seconds));
  }
  const std::string joined = text::lossy_utf8(out->out) + "\n" + text::lossy_utf8(out->err);
  for (std::string_view marker : {"\"21.", " 21.", "\"22.", "\"23."}) {
    if (joined.find(marker) != std::string::npos) return true;
  }
  return false;
}

bool java_runtime_complete(const fs::path& runtime_dir) {
  const fs::path record = runtime_dir / std::string(kRuntimeCompleteRecord);
  if (files::entry_kind(record) != files::EntryKind::file) return false;
  auto content = files::read_file(record);
  return content && *content == kRuntimeCompleteText;
}

std::expected<fs::path, std::string> unpack_java_runtime(const fs::path& archive_path, const fs::path& runtime_dir,
                                                         const OsProfile& os) {
  if (auto made = files::create_dirs(runtime_dir.parent_path()); !made) {
    return unpack_failure("создать папку", runtime_dir.parent_path(), made.error());
  }
  remove_leftovers(runtime_dir);
  auto staging = make_staging(runtime_dir);
  if (!staging) return std::unexpected(staging.error());

  auto filled = [&]() -> std::expected<void, std::string> {
    auto reader = archive::Reader::open(archive_path);
    if (!reader) return unpack_failure("открыть архив", archive_path, reader.error());
    if (auto r = unpack_entries(*reader, archive_path, *staging); !r) return r;
    // The completion record goes last, over files already on the disk.
    if (auto r = sync_folder(*staging); !r) return r;
    const fs::path record = *staging / std::string(kRuntimeCompleteRecord);
    if (auto r = files::replace_file(record, kRuntimeCompleteText, {.sync = true}); !r) {
      return unpack_failure("записать файл", record, r.error());
    }
    return move_into_place(*staging, runtime_dir);
  }();
  if (!filled) {
    std::error_code ignored;
    fs::remove_all(*staging, ignored);
    return std::unexpected(filled.error());
  }
  files::remove_file(archive_path);  // result ignored

  auto java = files::safe_join_relative(runtime_dir, os.java_in_runtime);
  if (!java || !files::exists(*java)) {
    return std::unexpected(text::format("Не удалось найти {} после распаковки Java 21", os.java_name));
  }
  return *java;
}

std::expected<fs::path, std::string> ensure_java21(const InstallContext& ctx, std::string_view custom_java_path) {
  const InstallOptions& options = ctx.options;
  const OsProfile& os = options.os_profile();
  emit_status(ctx.app, kStepCheckJava, 8);

  // The candidates that did not answer "-version" in time: each is passed over like a refused one,
  // said on standard error, and named in the error should the search end in one.
  std::vector<std::string> not_answered;
  const auto probe = [&](const fs::path& program) -> Probe {
    auto fits = check_java_version(program.string(), options.java_probe_timeout);
    if (fits) return *fits ? Probe::accepted : Probe::refused;
    say_passed_over(fits.error());
    not_answered.push_back(fits.error());
    return Probe::not_answered;
  };

  // The player's own Java and the machine's are looked at without the runtime folder's lock, which
  // guards only the launcher's own runtime.
  const std::string_view custom = text::trim(custom_java_path);
  if (!custom.empty()) {
    // A text that names no file (it holds NUL) is passed over like a missing file.
    if (auto candidate = files::path_from_text(custom);
        candidate && files::exists(*candidate) && probe(*candidate) == Probe::accepted) {
      return *candidate;
    }
  }

  // The launcher's own runtime counts only when its unpacking finished. It is looked for under its
  // lock, so that an install by another command or launcher is waited for and then found, and is
  // probed once the lock is let go, so that its probe holds up no other command.
  const fs::path runtime_dir = java_runtime_dir(options);
  struct OwnRuntime {
    fs::path java;
    std::optional<fs::file_time_type> written;  // when its completion record was written
  };
  const auto finished_runtime = [&]() -> std::optional<OwnRuntime> {
    auto own = files::safe_join_relative(runtime_dir, os.java_in_runtime);
    if (!own || !files::exists(*own) || !java_runtime_complete(runtime_dir)) return std::nullopt;
    return OwnRuntime{.java = *own, .written = record_written(runtime_dir)};
  };
  // A runtime whose java did not answer is not probed again in this call unless another install
  // has replaced it meanwhile (its completion record was written anew): it is downloaded and
  // unpacked again.
  std::optional<fs::file_time_type> silent_record;
  const auto own_fits = [&](const OwnRuntime& own) {
    if (silent_record && own.written == silent_record) return false;
    const Probe answer = probe(own.java);
    if (answer == Probe::not_answered) silent_record = own.written;
    return answer == Probe::accepted;
  };
  {
    std::optional<OwnRuntime> own;
    {
      const auto runtime_lock = lock_install_folder(ctx, locks::beside_lock(runtime_dir), 8);
      if (!runtime_lock) return std::unexpected(runtime_lock.error());
      own = finished_runtime();
    }
    if (own && own_fits(*own)) return own->java;
  }

  if (auto home = folders::env_utf8("JAVA_HOME")) {
    if (auto from_home = files::safe_join_relative(fs::path(*home), os.java_in_runtime);
        from_home && files::exists(*from_home) && probe(*from_home) == Probe::accepted) {
      return *from_home;
    }
  }
  if (const fs::path bare{std::string(os.java_name)}; probe(bare) == Probe::accepted) return bare;

  // One install of the runtime at a time: a second command waits here and then finds the runtime
  // that the first one unpacked.
  auto installed = [&]() -> std::expected<fs::path, std::string> {
    const auto runtime_lock = lock_install_folder(ctx, locks::beside_lock(runtime_dir), 8);
    if (!runtime_lock) return std::unexpected(runtime_lock.error());
    if (auto own = finished_runtime(); own && own_fits(*own)) return own->java;
    emit_status(ctx.app, kStepDownloadJava, 14);
    const fs::path archive_path = runtime_folder(options) / std::string(os.runtime_archive_name);
    if (auto r = download_to_file(java_runtime_url(ctx.endpoints, os), archive_path, options); !r) {
      return std::unexpected(r.error());
    }
    emit_status(ctx.app, kStepUnpackJava, 22);
    return unpack_java_runtime(archive_path, runtime_dir, os);
  }();
  if (!installed && !not_answered.empty()) {
    std::string error = installed.error();
    for (const auto& note : not_answered) error += ". " + note;
    error += ". ";
    error += kJavaChooseAnother;
    return std::unexpected(std::move(error));
  }
  return installed;
}

}  // namespace qm::mc
