// What every installation step takes: where its progress goes, the services it asks, its knobs and
// the mode of the game files.
#pragma once

#include "mc/install_options.hpp"
#include "platform/endpoints.hpp"
#include "platform/http.hpp"
#include "platform/page_call.hpp"

#include <memory>
#include <optional>

namespace qm::mc {

struct InstallContext {
  // The page's "launch-status" events; none sends nothing.
  std::shared_ptr<EventSink> app{};
  Endpoints endpoints{};
  InstallOptions options{};
  // How the game files and assets are treated. The Java and main mod steps do not look at it; the
  // play and verify commands set it themselves.
  InstallMode mode = InstallMode::online;
  // The client that the game-files stage and its asset stage share; none: the first of them makes
  // one with download_client(options). The Java runtime and the main mod are each downloaded with
  // a client of their own.
  std::optional<http::Client> client{};

  // The same context in another mode.
  InstallContext in_mode(InstallMode m) const {
    InstallContext c = *this;
    c.mode = m;
    return c;
  }
};

}  // namespace qm::mc
