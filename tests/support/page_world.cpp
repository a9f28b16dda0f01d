// Starts the shared loopback fakes for the page tests, scripted from a JSON scenario, and prints
// their base addresses so that the tests can start the dispatch harness on them:
//   page_world [scenario.json]
// prints "SITE <base>", "CATALOGUE <base>", one "STATUS <n> <host:port>" per status server, with
// "game" one "BASE <harness option> <address>" per game service, "CONTROL <base>" and then "READY", and runs until its standard input is closed or it is stopped.
// The scenario (every key optional):
//   {"website": {"manifest": <any JSON>, "accounts": [{"username","password","role","mcNick","token"}],
//                "browserToken": "...", "storedConfigs": {"<token>": "<text>"},
//                "scripts": [{"method","path","status","body","contentType"}]},
//    "catalogue": {"hits": [<search hit>], "searchReply": {"status","body"},
//                  "projects": [{"id", "required": [ids], "files": [{"filename","content"}]}]},
//    "statusServers": [{"status": <status JSON value or text>, "after": "echo_pong" | "close" | "stall",
//                       "pongDelayMs": n}],
//    "game": {"assetCount": n, "javaRecordDir": "<absolute folder where the runtime's java records runs>"}}
// The control address answers, for checks and changes during a test:
//   GET  /website/requests             the website's request log as a JSON array
//   GET  /website/config?token=T       {"exists": bool, "text": "..."}: the cloud copy of one account
//   POST /website/script               {"method","path","status","body","contentType"}: replace one endpoint
//   POST /website/restore              {"method","path"}: put one endpoint's default behaviour back
// Test support only; never installed.
#include "support/fake_catalogue.hpp"
#include "support/fake_game_services.hpp"
#include "support/fake_status_server.hpp"
#include "support/fake_website.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <memory>
#include <thread>

namespace {

using nlohmann::json;
using qm::test::CatalogueFile;
using qm::test::CatalogueProject;
using qm::test::FakeAccount;
using qm::test::FakeCatalogue;
using qm::test::FakeGameServices;
using qm::test::GameServicesOptions;
using qm::test::FakeStatusServer;
using qm::test::StatusBehaviour;
using qm::test::FakeWebsite;
using qm::test::Reply;

Reply reply_from(const json& j) {
  Reply r;
  r.status = j.value("status", 200);
  if (auto b = j.find("body"); b != j.end()) r.body = b->is_string() ? b->get<std::string>() : b->dump();
  r.content_type = j.value("contentType", std::string("application/json"));
  return r;
}

void apply_website(FakeWebsite& site, const json& w) {
  if (auto m = w.find("manifest"); m != w.end()) site.set_manifest(*m);
  if (auto a = w.find("accounts"); a != w.end()) {
    for (const auto& acc : *a) {
      site.add_account(FakeAccount{.username = acc.value("username", ""),
                                   .password = acc.value("password", ""),
                                   .role = acc.value("role", "USER"),
                                   .mc_nick = acc.value("mcNick", ""),
                                   .token = acc.value("token", "")});
    }
  }
  if (auto t = w.find("browserToken"); t != w.end()) site.set_browser_token(t->get<std::string>());
  if (auto c = w.find("storedConfigs"); c != w.end()) {
    for (const auto& [token, text] : c->items()) site.set_stored_config(token, text.get<std::string>());
  }
  if (auto s = w.find("scripts"); s != w.end()) {
    for (const auto& one : *s) site.script(one.value("method", "GET"), one.value("path", "/"), reply_from(one));
  }
}

void apply_catalogue(FakeCatalogue& cat, const json& c) {
  if (auto h = c.find("hits"); h != c.end()) cat.set_search_hits(*h);
  if (auto r = c.find("searchReply"); r != c.end()) cat.set_search_reply(reply_from(*r));
  if (auto ps = c.find("projects"); ps != c.end()) {
    for (const auto& p : *ps) {
      CatalogueProject project{.id = p.value("id", ""), .files = {CatalogueFile{}}, .required = {}, .optional = {}};
      if (auto req = p.find("required"); req != p.end()) project.required = req->get<std::vector<std::string>>();
      if (auto fs = p.find("files"); fs != p.end()) {
        project.files.clear();
        for (const auto& f : *fs) {
          CatalogueFile file;
          if (f.contains("filename")) file.filename = f["filename"].get<std::string>();
          if (f.contains("content")) file.content = f["content"].get<std::string>();
          project.files.push_back(std::move(file));
        }
      }
      cat.add_project(project);
    }
  }
}

StatusBehaviour status_behaviour(const json& s) {
  StatusBehaviour b;
  if (auto st = s.find("status"); st != s.end()) {
    b.response = qm::test::status_response_bytes(st->is_string() ? st->get<std::string>() : st->dump());
  }
  const std::string after = s.value("after", std::string("echo_pong"));
  if (after == "close") b.after = StatusBehaviour::AfterStatus::close;
  if (after == "stall") b.after = StatusBehaviour::AfterStatus::stall;
  b.pong_delay = std::chrono::milliseconds(s.value("pongDelayMs", 0));
  return b;
}

json requests_json(const std::vector<qm::test::RecordedRequest>& log) {
  json out = json::array();
  for (const auto& r : log) {
    json headers = json::object();
    for (const auto& [k, v] : r.headers) headers[k] = v;
    out.push_back(json{{"method", r.method}, {"path", r.path}, {"target", r.target}, {"body", r.body},
                       {"headers", headers}});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  json scenario = json::object();
  if (argc > 1) {
    std::ifstream in(argv[1]);
    std::stringstream ss;
    ss << in.rdbuf();
    scenario = json::parse(ss.str(), nullptr, false);
    if (!in || scenario.is_discarded() || !scenario.is_object()) {
      std::cerr << "page world: cannot read the scenario " << argv[1] << "\n";
      return 2;
    }
  }

  FakeWebsite site;
  if (auto w = scenario.find("website"); w != scenario.end()) apply_website(site, *w);
  FakeCatalogue catalogue;
  if (auto c = scenario.find("catalogue"); c != scenario.end()) apply_catalogue(catalogue, *c);
  std::unique_ptr<FakeGameServices> game;
  if (auto g = scenario.find("game"); g != scenario.end()) {
    GameServicesOptions options;
    options.asset_count = g->value("assetCount", options.asset_count);
    options.runtime_java_record_dir = g->value("javaRecordDir", std::string());
    game = std::make_unique<FakeGameServices>(options);
  }
  std::vector<std::unique_ptr<FakeStatusServer>> status_servers;
  if (auto ss = scenario.find("statusServers"); ss != scenario.end()) {
    for (const auto& one : *ss) status_servers.push_back(std::make_unique<FakeStatusServer>(status_behaviour(one)));
  }

  httplib::Server control;
  control.Get("/website/requests", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(requests_json(site.requests()).dump(), "application/json");
  });
  control.Get("/website/config", [&](const httplib::Request& req, httplib::Response& res) {
    auto text = site.stored_config(req.get_param_value("token"));
    json out{{"exists", text.has_value()}, {"text", text.value_or("")}};
    res.set_content(out.dump(), "application/json");
  });
  control.Post("/website/script", [&](const httplib::Request& req, httplib::Response& res) {
    json j = json::parse(req.body, nullptr, false);
    if (!j.is_object()) {
      res.status = 400;
      return;
    }
    site.script(j.value("method", "GET"), j.value("path", "/"), reply_from(j));
    res.set_content("{}", "application/json");
  });
  control.Post("/website/restore", [&](const httplib::Request& req, httplib::Response& res) {
    json j = json::parse(req.body, nullptr, false);
    if (!j.is_object()) {
      res.status = 400;
      return;
    }
    site.restore_default(j.value("method", "GET"), j.value("path", "/"));
    res.set_content("{}", "application/json");
  });
  int port = control.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::cerr << "page world: cannot bind the control port\n";
    return 2;
  }
  std::thread serving([&] { control.listen_after_bind(); });

  std::printf("SITE %s\nCATALOGUE %s\n", site.base().c_str(), catalogue.base().c_str());
  for (std::size_t i = 0; i < status_servers.size(); ++i) {
    std::printf("STATUS %zu %s\n", i, status_servers[i]->address().c_str());
  }
  if (game) {
    qm::Endpoints e;
    game->apply(e);
    for (const auto& [option, value] : std::vector<std::pair<const char*, const std::string*>>{
             {"game-meta-base", &e.game_meta_base},
             {"asset-base", &e.asset_base},
             {"loader-meta-base", &e.loader_meta_base},
             {"loader-maven-root", &e.loader_maven_root},
             {"java-runtime-base", &e.java_runtime_base},
         }) {
      std::printf("BASE %s %s\n", option, value->c_str());
    }
  }
  std::printf("CONTROL http://127.0.0.1:%d\nREADY\n", port);
  std::fflush(stdout);

  // Runs until the test closes our standard input (or stops us).
  char buf[256];
  while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  control.stop();
  serving.join();
  return 0;
}
