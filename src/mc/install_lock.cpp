#include "mc/install_lock.hpp"

#include "mc/status.hpp"
#include "platform/text.hpp"

namespace qm::mc {

std::expected<locks::PathLock, std::string> lock_install_folder(const InstallContext& ctx,
                                                                const locks::LockPlace& place, std::uint8_t progress,
                                                                bool make_folder) {
  const std::string folder = text::path_text(place.guarded);
  return locks::acquire(place, {.wait = ctx.options.lock_wait,
                                .on_wait =
                                    [&](locks::Holder holder) {
                                      emit_status(ctx.app,
                                                  holder == locks::Holder::another_process
                                                      ? text::format(kStepWaitOtherLauncher, folder)
                                                      : text::format(kStepWaitOtherInstall, folder),
                                                  progress);
                                    },
                                .make_folder = make_folder});
}

}  // namespace qm::mc
