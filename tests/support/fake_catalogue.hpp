// A loopback mod catalogue: the search endpoint, the version list of each published project and the
// files those versions name, shaped like the real API's replies. Point Endpoints::catalogue_base
// (or the harness option "catalogue-base") at base().
//
//   FakeCatalogue cat;
//   cat.set_search_hits(nlohmann::json::array({FakeCatalogue::hit("AANobbMI", "sodium", "Sodium")}));
//   cat.add_project({.id = "P7dR8mSH", .required = {"lib1"}});   // one version, one file P7dR8mSH.jar
//   cat.add_project({.id = "lib1"});
#pragma once

#include "support/fake_http.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace qm::test {

// One file of a project's version.
struct CatalogueFile {
  // Written as `filename`; "<project id>.jar" when not set.
  std::optional<std::string> filename;
  // Leaves the `filename` key out.
  bool omit_filename = false;
  std::string content = "PK\x03\x04 fake jar";
  bool primary = true;
  // `hashes.sha512`: the content's own digest unless replaced; no `hashes` key when false.
  bool with_hashes = true;
  std::optional<std::string> sha512_override;
  // Replaces the download address (otherwise a file of this fake).
  std::optional<std::string> url_override;
};

// A published project with one version for Fabric and the launcher's game version.
struct CatalogueProject {
  std::string id;
  std::vector<CatalogueFile> files{CatalogueFile{}};
  std::vector<std::string> required;  // dependencies of type "required", in this order
  std::vector<std::string> optional;  // dependencies of type "optional"
};

class FakeCatalogue {
 public:
  FakeCatalogue();

  // "http://127.0.0.1:<port>"
  std::string base() const { return http_.base(); }
  FakeHttpServer& http() { return http_; }

  // --- search ---
  // A search hit as the catalogue writes it (with the usual extra keys).
  static nlohmann::json hit(const std::string& project_id, const std::string& slug, const std::string& title = "A mod");
  // GET /v2/search answers {"hits": hits, "offset": 0, "limit": 15, "total_hits": n}. Build the list
  // with nlohmann::json::array(...): braces around a single hit would make a copy, not a list.
  void set_search_hits(const nlohmann::json& hits);
  // GET /v2/search answers with exactly this.
  void set_search_reply(Reply r);
  std::vector<RecordedRequest> search_requests() const;

  // --- projects and files ---
  // Serves the project's version list and every file of it. Replaces an earlier one of that id.
  void add_project(const CatalogueProject& project);
  // The version list add_project serves for this project (to tweak and serve with set_versions).
  nlohmann::json versions_json(const CatalogueProject& project) const;
  // Serves any version list (or any reply) for the project id.
  void set_versions(const std::string& project_id, const nlohmann::json& versions);
  void set_versions_reply(const std::string& project_id, Reply r);
  // Where add_project serves file `index` of the project, and how often it was fetched.
  std::string file_path(const std::string& project_id, std::size_t index) const;
  std::string file_url(const std::string& project_id, std::size_t index) const { return base() + file_path(project_id, index); }
  std::size_t file_downloads(const std::string& project_id, std::size_t index) const;
  // The project ids whose version list was asked for, in the order of the requests.
  std::vector<std::string> version_requests() const;
  // The version-list requests as received (query pairs and headers).
  std::vector<RecordedRequest> version_request_log() const;

  // The file name add_project gives a file of the project.
  static std::string file_name(const CatalogueProject& project, std::size_t index);

  // A reply whose head (with `status`) arrives and whose body is cut off: it promises 100 bytes
  // and the connection closes after a few. Serve it with http().handle(...).
  static Handler cut_reply(int status);

 private:
  FakeHttpServer http_;
};

}  // namespace qm::test
