#include "mods/modrinth.hpp"

#include "mods/installed_mods.hpp"
#include "platform/product.hpp"
#include "platform/text.hpp"

namespace qm::mods {

namespace {

constexpr std::string_view kApiFailed = "Ошибка Modrinth API: {}";
constexpr std::string_view kApiStatus = "Modrinth API вернул HTTP {}";

std::string text_or_empty(const json::Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::uint64_t unsigned_or_zero(const json::Json& object, const char* key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  return it != object.end() && it->is_number_unsigned() ? it->get<json::Json::number_unsigned_t>() : 0;
}

// The lower-cased file names of the installed mods; none when the folder cannot be listed.
std::vector<std::string> installed_names(const std::optional<std::filesystem::path>& game_dir) {
  std::vector<std::string> names;
  auto mods = list_mods(game_dir);
  if (!mods) return names;
  names.reserve(mods->size());
  for (const auto& m : *mods) names.push_back(text::to_lower(m.file_name));
  return names;
}

}  // namespace

std::string catalogue_user_agent() {
  return text::format("QuillMarrow-Launcher/{} ({})", kLauncherVersion, kCatalogueContact);
}

std::expected<http::Client, std::string> modrinth_client(std::chrono::milliseconds timeout) {
  return http::make_client(http::ClientConfig{
      .user_agent = catalogue_user_agent(),
      .timeout = timeout,
      .max_redirects = 10,
  });
}

std::expected<json::Json, std::string> decode_catalogue_body(std::string_view body) {
  auto v = json::parse(body);
  if (!v) return std::unexpected("error decoding response body: " + v.error());
  return v;
}

// The keys the page reads, in the order they are written.
constexpr auto kFields = std::to_array<json::Field<ModrinthHit>>({
    json::field<&ModrinthHit::project_id>("projectId"),
    json::field<&ModrinthHit::slug>("slug"),
    json::field<&ModrinthHit::title>("title"),
    json::field<&ModrinthHit::description>("description"),
    json::field<&ModrinthHit::author>("author"),
    json::field<&ModrinthHit::downloads>("downloads"),
    json::field<&ModrinthHit::icon_url>("iconUrl"),
    json::field<&ModrinthHit::installed>("installed"),
});

json::OrderedJson to_json(const ModrinthHit& hit) { return json::write_record(hit, kFields); }

json::OrderedJson to_json(const std::vector<ModrinthHit>& hits) { return json::write_records(hits, kFields); }

ModrinthHit hit_from_json(const json::Json& hit) {
  return ModrinthHit{
      .project_id = text_or_empty(hit, "project_id"),
      .slug = text_or_empty(hit, "slug"),
      .title = text_or_empty(hit, "title"),
      .description = text_or_empty(hit, "description"),
      .author = text_or_empty(hit, "author"),
      .downloads = unsigned_or_zero(hit, "downloads"),
      .icon_url = text_or_empty(hit, "icon_url"),
      .installed = false,
  };
}

bool is_installed(std::string_view slug, std::span<const std::string> installed_names) {
  const std::string key = text::to_lower(slug);
  if (key.empty()) return false;
  std::string bare = key;
  std::erase(bare, '-');
  for (const auto& name : installed_names) {
    if (name.find(key) != std::string::npos || name.find(bare) != std::string::npos) return true;
  }
  return false;
}

std::expected<std::vector<ModrinthHit>, std::string> modrinth_search(
    const Catalogue& catalogue, const std::optional<std::filesystem::path>& game_dir, std::string_view query,
    std::uint32_t offset) {
  auto client = modrinth_client(catalogue.timeout);
  if (!client) return std::unexpected(client.error());
  const auto installed = installed_names(game_dir);

  http::Request request;
  request.url = catalogue.base + "/v2/search";
  request.query = {
      {"query", std::string(text::trim(query))},
      {"facets", text::format(kSearchFacets, kGameVersion)},
      {"limit", std::string(kSearchLimit)},
      {"offset", std::to_string(offset)},
  };
  auto response = client->send(request);
  if (!response) {
    const auto& f = response.error();
    if (f.stage == http::Stage::send) return std::unexpected(text::format(kApiFailed, f.message));
    // The head arrived: its status is judged before the body that was lost.
    if (f.status < 200 || f.status > 299) return std::unexpected(text::format(kApiStatus, http::status_text(f.status)));
    return std::unexpected(f.message);
  }
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(text::format(kApiStatus, http::status_text(response->status)));
  }
  auto body = decode_catalogue_body(response->body);
  if (!body) return std::unexpected(body.error());

  std::vector<ModrinthHit> hits;
  if (!body->is_object()) return hits;
  auto list = body->find("hits");
  if (list == body->end() || !list->is_array()) return hits;
  hits.reserve(list->size());
  for (const auto& h : *list) {
    ModrinthHit hit = hit_from_json(h);
    hit.installed = is_installed(hit.slug, installed);
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace qm::mods
