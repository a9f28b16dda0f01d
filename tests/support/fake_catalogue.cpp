/*
 * Fakes the mod catalogue on a FakeHttpServer. Each setter turns JSON or a Reply into a canned GET
 * reply on one path, and the query methods filter the server's request log by path. add_project
 * builds a version list with versions_json, whose file urls point back at file_path on this same
 * server. It then registers each file's bytes there, so a client that follows the list downloads
 * from the fake and file_downloads can count it.
 */
#include "support/fake_catalogue.hpp"

#include "platform/digest.hpp"

namespace qm::test {

namespace {

constexpr const char* kProjectPrefix = "/v2/project/";
constexpr const char* kVersionSuffix = "/version";

// For id "lib1" this gives "/v2/project/lib1/version", which is the shape is_version_request
// accepts and version_requests cuts apart.
std::string version_path(const std::string& project_id) { return kProjectPrefix + project_id + kVersionSuffix; }

bool is_version_request(const RecordedRequest& r) {
  // The length check keeps prefix and suffix from overlapping: "/v2/project/version" (19 chars)
  // matches both but is shorter than 12 + 8, so it is rejected and the substr in version_requests
  // cannot underflow.
  return r.method == "GET" && r.path.starts_with(kProjectPrefix) && r.path.ends_with(kVersionSuffix) &&
         r.path.size() >= std::string(kProjectPrefix).size() + std::string(kVersionSuffix).size();
}

}  // namespace

// An empty hit list is registered at once, so a search before any set_search_hits still gets a
// well-formed reply with total_hits 0.
FakeCatalogue::FakeCatalogue() { set_search_hits(nlohmann::json::array()); }

nlohmann::json FakeCatalogue::hit(const std::string& project_id, const std::string& slug, const std::string& title) {
  return {
      {"project_id", project_id},
      {"project_type", "mod"},
      {"slug", slug},
      {"author", "someone"},
      {"title", title},
      {"description", "Does things to " + title},
      {"categories", {"fabric", "optimization"}},
      {"versions", {"1.21.11"}},
      {"downloads", 1234},
      {"follows", 5},
      {"icon_url", "https://cdn.example/" + slug + ".png"},
      {"client_side", "required"},
      {"server_side", "optional"},
  };
}

void FakeCatalogue::set_search_hits(const nlohmann::json& hits) {
  // total_hits follows the list's own length, while offset and limit stay fixed whatever the
  // number of hits.
  nlohmann::json body{{"hits", hits}, {"offset", 0}, {"limit", 15}, {"total_hits", hits.size()}};
  set_search_reply(Reply{.body = body.dump()});
}

void FakeCatalogue::set_search_reply(Reply r) { http_.reply("GET", "/v2/search", std::move(r)); }

std::vector<RecordedRequest> FakeCatalogue::search_requests() const {
  std::vector<RecordedRequest> out;
  for (auto& r : http_.requests()) {
    if (r.path == "/v2/search") out.push_back(std::move(r));
  }
  return out;
}

// .at throws std::out_of_range on a bad index, and files without a filename all fall back to the
// same "<id>.jar".
std::string FakeCatalogue::file_name(const CatalogueProject& project, std::size_t index) {
  const auto& f = project.files.at(index);
  return f.filename.value_or(project.id + ".jar");
}

Handler FakeCatalogue::cut_reply(int status) {
  return [status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    // On its first call (offset 0) the provider writes 9 bytes and returns true; the next call
    // comes at offset 9 and returns false, so httplib ends the connection well short of the 100
    // announced bytes.
    res.set_content_provider(100, "application/json", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset == 0) sink.write("{\"hits\":[", 9);
      return offset == 0;
    });
  };
}

std::string FakeCatalogue::file_path(const std::string& project_id, std::size_t index) const {
  return "/files/" + project_id + "/" + std::to_string(index);
}

nlohmann::json FakeCatalogue::versions_json(const CatalogueProject& project) const {
  nlohmann::json files = nlohmann::json::array();
  for (std::size_t i = 0; i < project.files.size(); ++i) {
    const auto& f = project.files[i];
    nlohmann::json file{
        {"url", f.url_override.value_or(file_url(project.id, i))},
        {"primary", f.primary},
        {"size", f.content.size()},
        {"file_type", nullptr},
    };
    if (!f.omit_filename) file["filename"] = file_name(project, i);
    if (f.with_hashes) {
      // sha1 is always the content's real digest; only sha512 can be replaced.
      file["hashes"] = {{"sha1", digest::sha1(f.content)},
                        {"sha512", f.sha512_override.value_or(digest::sha512(f.content))}};
    }
    files.push_back(std::move(file));
  }
  // Required dependencies come before optional ones, each group in its vector's order, with no
  // version or file pinned.
  nlohmann::json deps = nlohmann::json::array();
  for (const auto& id : project.required) {
    deps.push_back({{"version_id", nullptr}, {"project_id", id}, {"file_name", nullptr}, {"dependency_type", "required"}});
  }
  for (const auto& id : project.optional) {
    deps.push_back({{"version_id", nullptr}, {"project_id", id}, {"file_name", nullptr}, {"dependency_type", "optional"}});
  }
  nlohmann::json version{
      {"id", project.id + "-v1"},
      {"project_id", project.id},
      {"name", project.id + " 1.0.0"},
      {"version_number", "1.0.0"},
      {"game_versions", {"1.21.11"}},
      {"version_type", "release"},
      {"loaders", {"fabric"}},
      {"files", std::move(files)},
      {"dependencies", std::move(deps)},
  };
  return nlohmann::json::array({std::move(version)});
}

void FakeCatalogue::add_project(const CatalogueProject& project) {
  set_versions(project.id, versions_json(project));
  for (std::size_t i = 0; i < project.files.size(); ++i) {
    http_.reply("GET", file_path(project.id, i),
                Reply{.body = project.files[i].content, .content_type = "application/java-archive"});
  }
}

void FakeCatalogue::set_versions(const std::string& project_id, const nlohmann::json& versions) {
  set_versions_reply(project_id, Reply{.body = versions.dump()});
}

void FakeCatalogue::set_versions_reply(const std::string& project_id, Reply r) {
  http_.reply("GET", version_path(project_id), std::move(r));
}

std::size_t FakeCatalogue::file_downloads(const std::string& project_id, std::size_t index) const {
  return http_.count("GET", file_path(project_id, index));
}

std::vector<std::string> FakeCatalogue::version_requests() const {
  std::vector<std::string> out;
  for (const auto& r : version_request_log()) {
    // "/v2/project/lib1/version" has 24 chars, so this takes substr(12, 24 - 12 - 8) = "lib1".
    out.push_back(r.path.substr(std::string(kProjectPrefix).size(),
                                r.path.size() - std::string(kProjectPrefix).size() - std::string(kVersionSuffix).size()));
  }
  return out;
}

std::vector<RecordedRequest> FakeCatalogue::version_request_log() const {
  std::vector<RecordedRequest> out;
  for (auto& r : http_.requests()) {
    if (is_version_request(r)) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace qm::test
