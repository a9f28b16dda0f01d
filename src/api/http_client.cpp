#include "api/http_client.hpp"

#include "platform/product.hpp"

namespace qm::api {

std::expected<http::Client, std::string> http_client() {
  return http::make_client(http::ClientConfig{
      .user_agent = "QuillMarrowLauncher/" + std::string(kLauncherVersion),
      .timeout = kWebsiteTimeout,
      .max_redirects = 10,
  });
}

}  // namespace qm::api
