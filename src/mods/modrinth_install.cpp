#include "mods/modrinth_install.hpp"

#include "platform/digest.hpp"
#include "platform/files.hpp"
#include "platform/product.hpp"
#include "platform/text.hpp"

#include <set>
#include <utility>

namespace qm::mods {

namespace {

constexpr std::string_view kBadProjectId = "Некорректный идентификатор проекта Modrinth: {}";
constexpr std::string_view kVersionFailed = "Ошибка загрузки версии {}: {}";
constexpr std::string_view kHttpStatus = "Modrinth вернул HTTP {} для {}";
constexpr std::string_view kNoVersion = "Нет версии мода {} под Fabric 1.21.11";
constexpr std::string_view kNoFiles = "У версии отсутствуют файлы";
constexpr std::string_view kNoJar = "Не найден .jar файл";
constexpr std::string_view kNoUrl = "Не найден URL файла";
constexpr std::string_view kReadFailed = "Ошибка чтения потока {}: {}";
constexpr std::string_view kDigestMismatch = "Несовпадение SHA-512 при скачивании {}";
constexpr std::string_view kDefaultFileName = "mod.jar";

using json::member;

std::string text_member(const json::Json& v, std::string_view key, std::string_view fallback) {
  return json::text_at(v, {key}).value_or(std::string(fallback));
}

bool is_success(long status) { return status >= 200 && status <= 299; }

struct Entry {
  std::string project_id;
  unsigned depth;
};

// The first version of the project for Fabric and the game version.
std::expected<json::Json, std::string> first_version(const http::Client& client, const Catalogue& catalogue,
                                                     const std::string& id) {
  // The id goes into the path as one segment: anything that could reshape the request is
  // percent-encoded, and dot segments (which would climb the path) are refused.
  if (id.empty() || id == "." || id == "..") return std::unexpected(text::format(kBadProjectId, id));
  http::Request request;
  request.url = catalogue.base + "/v2/project/" + http::percent_encode(id) + "/version";
  request.query = {
      {"game_versions", text::format(R"(["{}"])", kGameVersion)},
      {"loaders", R"(["fabric"])"},
  };
  auto response = client.send(request);
  if (!response) {
    const auto& f = response.error();
    if (f.stage == http::Stage::send) return std::unexpected(text::format(kVersionFailed, id, f.message));
    // The head arrived: its status is judged before the body that was lost.
    if (!is_success(f.status)) return std::unexpected(text::format(kHttpStatus, http::status_text(f.status), id));
    return std::unexpected(f.message);
  }
  if (!is_success(response->status)) {
    return std::unexpected(text::format(kHttpStatus, http::status_text(response->status), id));
  }
  auto versions = decode_catalogue_body(response->body);
  if (!versions) return std::unexpected(versions.error());
  if (!versions->is_array()) {
    return std::unexpected("error decoding response body: " + json::invalid_type(*versions, "a sequence"));
  }
  if (versions->empty()) return std::unexpected(text::format(kNoVersion, id));
  return std::move(versions->front());
}

// Downloads one file whole and checks it against the expected SHA-512 (when there is one). A reply
// that does not hold the file's bytes whole is refused with a text that names the address.
std::expected<std::string, std::string> fetch_file(const http::Client& client, const std::string& url,
                                                   const std::string& name, const std::string& expected_sha512) {
  http::Request request;
  request.url = url;
  auto response = client.send(request);
  if (!response) {
    const auto& f = response.error();
    if (f.stage != http::Stage::read || f.compressed) return std::unexpected(f.message);
    if (f.status != 0 && !http::carries_whole_body(f.status)) {
      return std::unexpected(text::format(kHttpStatus, http::status_text(f.status), url));
    }
    return std::unexpected(text::format(kReadFailed, url, f.message));
  }
  // Only a 200 or 203 reply holds the whole file: an error page, a part (206) or no content is
  // never saved as a mod.
  if (!http::carries_whole_body(response->status)) {
    return std::unexpected(text::format(kHttpStatus, http::status_text(response->status), url));
  }
  if (!expected_sha512.empty() && digest::sha512(response->body) != text::to_lower(expected_sha512)) {
    return std::unexpected(text::format(kDigestMismatch, name));
  }
  return std::move(response->body);
}

}  // namespace

std::expected<std::vector<std::string>, std::string> modrinth_install(
    const Catalogue& catalogue, const std::optional<std::filesystem::path>& game_dir, std::string_view project_id) {
  auto client = modrinth_client(catalogue.timeout);
  if (!client) return std::unexpected(client.error());
  if (!game_dir) return std::unexpected(std::string(files::kNoGameDirText));
  const auto mods_dir = *game_dir / "mods";
  if (auto made = files::create_dirs(mods_dir); !made) return std::unexpected(made.error());

  std::vector<std::string> written;
  std::set<std::string> visited;
  std::vector<Entry> stack{{std::string(project_id), 0}};
  while (!stack.empty()) {
    Entry entry = std::move(stack.back());
    stack.pop_back();
    // Marked before the depth test: a project first met too deep is not installed later either.
    if (!visited.insert(entry.project_id).second || entry.depth > kMaxDependencyDepth) continue;

    auto version = first_version(*client, catalogue, entry.project_id);
    if (!version) return std::unexpected(version.error());

    const json::Json* list = member(*version, "files");
    if (list == nullptr || !list->is_array()) return std::unexpected(std::string(kNoFiles));
    if (list->empty()) return std::unexpected(std::string(kNoJar));
    const json::Json* file = &list->front();
    for (const auto& f : *list) {
      const json::Json* primary = member(f, "primary");
      if (primary != nullptr && primary->is_boolean() && primary->get<bool>()) {
        file = &f;
        break;
      }
    }
    const json::Json* url = member(*file, "url");
    if (url == nullptr || !url->is_string()) return std::unexpected(std::string(kNoUrl));
    const std::string name = text_member(*file, "filename", kDefaultFileName);
    const json::Json* hashes = member(*file, "hashes");
    const std::string expected = hashes != nullptr ? text_member(*hashes, "sha512", "") : std::string();

    // The name comes from the catalogue: one plain file name inside the mods folder, or nothing.
    auto target = files::safe_join(mods_dir, name);
    if (!target) return std::unexpected(target.error());

    if (!files::exists(*target)) {
      auto body = fetch_file(*client, url->get<std::string>(), name, expected);
      if (!body) return std::unexpected(body.error());
      // Written beside the target under a name of its own and renamed over it, so that installs
      // running at once each move a whole file into place and nothing half-written is left; the
      // temporary name is short, so every name the folder can hold can be installed.
      if (auto w = files::replace_file(*target, *body); !w) return std::unexpected(w.error());
      written.push_back(name);
    }

    if (const json::Json* deps = member(*version, "dependencies"); deps != nullptr && deps->is_array()) {
      for (const auto& d : *deps) {
        const json::Json* type = member(d, "dependency_type");
        const json::Json* id = member(d, "project_id");
        if (type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "required" &&
            id != nullptr && id->is_string()) {
          stack.push_back({id->get<std::string>(), entry.depth + 1});
        }
      }
    }
  }
  return written;
}

}  // namespace qm::mods
