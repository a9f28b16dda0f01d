// Java 21: found on the machine (custom path, the launcher's own runtime, JAVA_HOME, the program
// search path) or downloaded from the Java runtime service and unpacked into runtime/java21 in the
// launcher data folder.
#pragma once

#include "mc/install_context.hpp"
#include "mc/install_options.hpp"
#include "platform/endpoints.hpp"
#include "platform/os_profile.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qm::mc {

// runtime/java21 in the launcher data folder (options.data_dir, else api::launcher_data_dir()).
std::filesystem::path java_runtime_dir(const InstallOptions& options = {});

// The address of the Java 21 runtime archive for the options' system.
std::string java_runtime_url(const Endpoints& endpoints, const OsProfile& os);

// What is said of a Java program that did not answer "-version" in time: its path and the seconds.
inline constexpr std::string_view kJavaProbeTimedOut =
    "Java {} не ответила на запрос версии (-version) за {} с и была остановлена";
// The advice that ends an error of ensure_java21 after a candidate did not answer.
inline constexpr std::string_view kJavaChooseAnother = "Укажите в настройках другую Java";

// Runs `program` with the one argument "-version" (standard input closed, both outputs captured)
// and accepts Java 21, 22 or 23: the joined output holds "\"21.", " 21.", "\"22." or "\"23.". A
// program that cannot be started is refused; the exit status is not looked at. The answer is what
// the program wrote until it ended; a process it left behind holding its outputs open is not waited
// for. One that has not ended within `timeout` is killed with what it started, and the error names
// it (kJavaProbeTimedOut).
std::expected<bool, std::string> check_java_version(const std::string& program,
                                                    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The completion record of an unpacked runtime, a file inside it: written as the unpacking's last
// step, before the runtime is renamed into place, so that a runtime folder that holds it was
// unpacked whole. A runtime folder without it (an unpacking that was killed, or one of an earlier
// version) is not used and is unpacked again.
inline constexpr std::string_view kRuntimeCompleteRecord = ".quillmarrow-unpacked";

// Whether the runtime folder holds its completion record (a regular file with the record's text).
bool java_runtime_complete(const std::filesystem::path& runtime_dir);

// The Java executable to start the game with. Candidates, the first that exists and passes
// check_java_version wins: the trimmed custom path (when not blank), the runtime folder's
// bin/java when the runtime holds its completion record, $JAVA_HOME/bin/java, and the bare name
// `java` (found through PATH when started; no existence test). Without one, the runtime archive is
// downloaded (steps 14 and 22) and unpacked in place of the runtime folder, and its bin/java
// returned without a probe. Step 8 first.
//
// Every probe has the options' time-out. A candidate that does not answer in time is passed over
// like a refused one, with a line on standard error that names it; so is the launcher's own
// runtime, which is then downloaded and unpacked again.
//
// The launcher's own runtime is looked for under the runtime folder's lock (lock_install_folder),
// which holds across launcher processes, so that another command's or launcher's install is waited
// for and then found; its java is probed after the lock is let go. The install takes the lock again
// and first looks at the runtime once more, under the lock, for one that another install put in
// place meanwhile: a runtime whose java did not answer is not probed a second time unless its
// completion record was written anew. The custom, JAVA_HOME and PATH candidates are probed without
// the lock. An error names what failed and the path; after a candidate that did not answer, it
// goes on with ". " and kJavaProbeTimedOut for each such candidate and ends with ". " and
// kJavaChooseAnother.
std::expected<std::filesystem::path, std::string> ensure_java21(const InstallContext& ctx,
                                                                std::string_view custom_java_path);

// Unpacks a runtime archive below its one top folder into `runtime_dir`, which it replaces whole:
// the entries go into a staging folder of its own beside it ("java21.unpacking-<16 hex digits>"),
// which gets the completion record once every entry is on the disk and is then renamed to
// `runtime_dir`; the runtime that was there is first moved aside under a name of its own and then
// deleted. Staging folders and replaced runtimes that killed installs left beside `runtime_dir`
// are deleted first; the caller holds the runtime folder's lock, so none of them is in use.
// Entries without a safe name, at the top level, and links are skipped. Files keep their
// executable bits. The archive is deleted once the runtime is in place. Returns the path of the
// runtime's java; a runtime without it ends with "Не удалось найти {java} после распаковки Java
// 21", with the OS profile's name of the executable. Other failures name what was being done and
// the path ("Ошибка распаковки Java 21: не удалось ... {path}: {reason}") and leave the runtime
// folder and the archive as they were.
std::expected<std::filesystem::path, std::string> unpack_java_runtime(const std::filesystem::path& archive,
                                                                      const std::filesystem::path& runtime_dir,
                                                                      const OsProfile& os);

}  // namespace qm::mc
