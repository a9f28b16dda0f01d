#include "mc/java.hpp"

#include "api/settings.hpp"
#include "mc/download.hpp"
#include "mc/status.hpp"
#include "platform/archive.hpp"
#include "platform/files.hpp"
#include "platform/path_lock.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

#include <system_error>

namespace qm::mc {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJavaMissingAfterUnpack = "Не удалось найти java.exe после распаковки Java 21";

fs::path runtime_folder(const InstallOptions& options) {
  return (options.data_dir ? *options.data_dir : api::launcher_data_dir()) / "runtime";
}

std::expected<void, std::string> unpack_entries(archive::Reader& reader, const fs::path& into) {
  for (;;) {
    auto entry = reader.next();
    if (!entry) return std::unexpected(entry.error());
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
      if (auto made = files::create_dirs(*dest); !made) return made;
      continue;
    }
    // Links are never created from an archive; other special entries carry nothing to write.
    if (e.kind != archive::EntryKind::file) continue;
    if (auto made = files::create_dirs(dest->parent_path()); !made) return made;
    const mode_t mode = (e.mode & 0111) != 0 ? 0755 : 0644;
    if (auto written = reader.write_to_file(*dest, mode); !written) return written;
  }
}

}  // namespace

fs::path java_runtime_dir(const InstallOptions& options) { return runtime_folder(options) / "java21"; }

std::string java_runtime_url(const Endpoints& endpoints, const OsProfile& os) {
  return endpoints.java_runtime_base + java_runtime_path(os);
}

bool check_java_version(const std::string& program) {
  auto out = process::run_capture(process::SpawnSpec{.program = program, .args = {"-version"}, .cwd = std::nullopt});
  if (!out) return false;
  const std::string joined = text::lossy_utf8(out->out) + "\n" + text::lossy_utf8(out->err);
  for (std::string_view marker : {"\"21.", " 21.", "\"22.", "\"23."}) {
    if (joined.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::expected<fs::path, std::string> unpack_java_runtime(const fs::path& archive_path, const fs::path& runtime_dir,
                                                         const OsProfile& os) {
  std::error_code ec;
  fs::path staging = runtime_dir;
  staging += ".unpacking";
  fs::remove_all(staging, ec);
  if (auto made = files::create_dirs(staging); !made) return std::unexpected(made.error());

  auto filled = [&]() -> std::expected<void, std::string> {
    auto reader = archive::Reader::open(archive_path);
    if (!reader) return std::unexpected(reader.error());
    return unpack_entries(*reader, staging);
  }();
  if (!filled) {
    fs::remove_all(staging, ec);
    return std::unexpected(filled.error());
  }

  fs::remove_all(runtime_dir, ec);  // a failure shows in the rename below
  fs::rename(staging, runtime_dir, ec);
  if (ec) {
    const std::string message = ec.message();
    fs::remove_all(staging, ec);
    return std::unexpected(message);
  }
  files::remove_file(archive_path);  // result ignored

  auto java = files::safe_join_relative(runtime_dir, os.java_in_runtime);
  if (!java || !files::exists(*java)) return std::unexpected(std::string(kJavaMissingAfterUnpack));
  return *java;
}

std::expected<fs::path, std::string> ensure_java21(const InstallContext& ctx, std::string_view custom_java_path) {
  const InstallOptions& options = ctx.options;
  const OsProfile& os = options.os_profile();
  emit_status(ctx.app, kStepCheckJava, 8);
  // One install of the runtime at a time: a second command waits here and then finds the runtime
  // that the first one unpacked among its candidates.
  const fs::path runtime_dir = java_runtime_dir(options);
  const locks::PathLock runtime_lock(runtime_dir);

  const std::string_view custom = text::trim(custom_java_path);
  if (!custom.empty()) {
    // A text that names no file (it holds NUL) is passed over like a missing file.
    auto candidate = files::path_from_text(custom);
    if (candidate && files::exists(*candidate) && check_java_version(candidate->string())) return *candidate;
  }
  if (auto own = files::safe_join_relative(runtime_dir, os.java_in_runtime);
      own && files::exists(*own) && check_java_version(own->string())) {
    return *own;
  }
  if (auto home = folders::env_utf8("JAVA_HOME")) {
    if (auto from_home = files::safe_join_relative(fs::path(*home), os.java_in_runtime);
        from_home && files::exists(*from_home) && check_java_version(from_home->string())) {
      return *from_home;
    }
  }
  if (check_java_version(std::string(os.java_name))) return fs::path(std::string(os.java_name));

  emit_status(ctx.app, kStepDownloadJava, 14);
  const fs::path archive_path = runtime_folder(options) / std::string(os.runtime_archive_name);
  if (auto r = download_to_file(java_runtime_url(ctx.endpoints, os), archive_path, options); !r) {
    return std::unexpected(r.error());
  }
  emit_status(ctx.app, kStepUnpackJava, 22);
  return unpack_java_runtime(archive_path, runtime_dir, os);
}

}  // namespace qm::mc
