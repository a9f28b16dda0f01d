// Java 21: found on the machine (custom path, the launcher's own runtime, JAVA_HOME, the program
// search path) or downloaded from the Java runtime service and unpacked into runtime/java21 in the
// launcher data folder.
#pragma once

#include "mc/install_context.hpp"
#include "mc/install_options.hpp"
#include "platform/endpoints.hpp"
#include "platform/os_profile.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qm::mc {

// runtime/java21 in the launcher data folder (options.data_dir, else api::launcher_data_dir()).
std::filesystem::path java_runtime_dir(const InstallOptions& options = {});

// The address of the Java 21 runtime archive for the options' system.
std::string java_runtime_url(const Endpoints& endpoints, const OsProfile& os);

// Runs `program` with the one argument "-version" (standard input closed, both outputs captured)
// and accepts Java 21, 22 or 23: the joined output holds "\"21.", " 21.", "\"22." or "\"23.". A
// program that cannot be started is refused; the exit status is not looked at.
bool check_java_version(const std::string& program);

// The Java executable to start the game with. Candidates, the first that exists and passes
// check_java_version wins: the trimmed custom path (when not blank), the runtime folder's
// bin/java, $JAVA_HOME/bin/java, and the bare name `java` (found through PATH when started; no
// existence test). Without one, the runtime archive is downloaded (steps 14 and 22) and unpacked
// in place of the runtime folder, and its bin/java returned without a probe. Step 8 first. The
// search and install run under the runtime folder's lock: a second call waits for the first one's
// install and then finds it among the candidates.
std::expected<std::filesystem::path, std::string> ensure_java21(const InstallContext& ctx,
                                                                std::string_view custom_java_path);

// Unpacks a runtime archive below its one top folder into `runtime_dir`, which it replaces whole:
// the entries go into a fresh sibling folder first, which is renamed to `runtime_dir` once every
// entry is written. Entries without a safe name, at the top level, and links are skipped. Files
// keep their executable bits. Returns the path of the runtime's java.
std::expected<std::filesystem::path, std::string> unpack_java_runtime(const std::filesystem::path& archive,
                                                                      const std::filesystem::path& runtime_dir,
                                                                      const OsProfile& os);

}  // namespace qm::mc
