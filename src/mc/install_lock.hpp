// The locks of the install folders (the game folder, the Java runtime folder) as the install steps
// take them: another install of the same folder, in this launcher or in another launcher process,
// is waited for as long as InstallOptions::lock_wait allows, and the progress line says so.
#pragma once

#include "mc/install_context.hpp"
#include "platform/path_lock.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qm::mc {

// The progress lines of a wait, with the folder waited for.
inline constexpr std::string_view kStepWaitOtherLauncher = "Ожидание другого окна лаунчера: оно устанавливает файлы в {}...";
inline constexpr std::string_view kStepWaitOtherInstall = "Ожидание другой установки в {}...";

// Takes the lock of `place`; while another holder makes it wait, sends the wait's line with
// `progress`. The error is the lock's (the wait ran out, or the lock file is refused).
std::expected<locks::PathLock, std::string> lock_install_folder(const InstallContext& ctx,
                                                                const locks::LockPlace& place, std::uint8_t progress,
                                                                bool make_folder = true);

}  // namespace qm::mc
