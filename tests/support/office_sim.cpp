/*
 * Runs a simulated office as a child process and talks to its admin routes over HTTP. A
 * description becomes a file in a temporary folder, the program reads it, and it writes back a
 * ready file and a settings file, which start() parses and keeps. The admin calls and pcAddress()
 * work from the parsed ready data, so they need an object that start() returned. Failures come
 * back as Error, with the child's log added when it did not get ready.
 */
#include "support/office_sim.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <httplib.h>

#include "core/files.h"

using namespace std::chrono_literals;

namespace tvx::itest {

using json::Json;

Json officeWith(Json pcs, Json userBehaviour) {
  return Json{{"studio", "Studio Test"},
              {"users", Json::array({Json{{"email", "anna@studio.test"},
                                          {"password", "demo-password"},
                                          {"name", "Anna Rossi"},
                                          {"behaviour", userBehaviour}}})},
              {"coordinator", Json::object()},
              {"pcs", std::move(pcs)}};
}

Json onlinePC(const std::string& name, const std::string& address, Json extra) {
  Json pc = {{"name", name}, {"address", address}, {"online", true},
             {"presence", {{"state", "nobody"}, {"user", ""}}}};
  // Copied last, so `extra` wins: {"online": false} turns the PC off. A nested member such as
  // "presence" is replaced whole, not merged.
  for (auto it = extra.begin(); it != extra.end(); ++it) pc[it.key()] = it.value();
  return pc;
}

Result<std::unique_ptr<OfficeSim>> OfficeSim::start(const json::Json& description, const Options& options) {
  std::string sim = options.program;
  if (sim.empty()) {
    const char* fromEnv = std::getenv("TVX_OFFICE_SIM");
    if (!fromEnv || !*fromEnv) return Error("TVX_OFFICE_SIM is not set");
    sim = fromEnv;
  }
  // Held by a unique_ptr from here on, so each early return below also ends a started child and
  // removes the folder.
  std::unique_ptr<OfficeSim> o(new OfficeSim);
  std::string officeFile = o->dir_ / "office.json";
  if (Status st = files::write(officeFile, json::dump(description)); !st.ok()) return st.error();
  o->settingsPath_ = o->dir_ / "settings.json";
  std::string readyFile = o->dir_ / "ready.json";
  process::Launch launch;
  launch.argv = {sim, "--office", officeFile, "--settings-out", o->settingsPath_, "--ready-out", readyFile};
  launch.out = process::Output::File;
  launch.outFile = o->dir_ / "office.log";
  launch.errToOut = true;
  auto child = process::start(launch);
  if (!child) return child.error();
  o->child_ = std::move(child).value();
  // The ready file is looked for every 50 ms. A child that ends early is reported at once; when
  // the time runs out the loop just ends, and the failed read below becomes the error.
  for (auto until = std::chrono::steady_clock::now() + options.readyWithin;
       !files::exists(readyFile) && std::chrono::steady_clock::now() < until;) {
    if (!o->child_->running()) return Error("office-sim ended: " + o->logs());
    std::this_thread::sleep_for(50ms);
  }
  auto ready = files::read(readyFile);
  auto settings = files::read(o->settingsPath_);
  if (!ready || !settings) return Error("office-sim did not get ready: " + o->logs());
  auto r = json::parse(*ready);
  auto s = json::parse(*settings);
  if (!r || !s) return Error("office-sim wrote a broken ready or settings file");
  o->ready_ = *r;
  o->settings_ = *s;
  return o;
}

OfficeSim::~OfficeSim() {
  if (child_) {
    child_->signal(SIGTERM);
    // The child must be gone before dir_ is removed, which happens after this body. It gets 5
    // seconds to end by itself, then is killed and waited for.
    if (!child_->waitFor(5s)) {
      child_->signal(SIGKILL);
      child_->wait();
    }
  }
}

std::string OfficeSim::pcAddress(const std::string& pc) const {
  if (!ready_.contains("pcs")) return {};
  for (const auto& p : ready_["pcs"]) {
    if (p.value("name", "") == pc) return p.value("address", "");
  }
  return {};
}

Result<OfficeSim::Answer> OfficeSim::adminPost(const std::string& route, const json::Json& body) {
  httplib::Client c(ready_["service"]["url"].get<std::string>());
  c.set_connection_timeout(5, 0);
  c.set_read_timeout(10, 0);
  auto res = c.Post(route, json::dump(body), "application/json");
  // Only a request without an answer is an Error here; a 404 or 500 comes back as an Answer.
  if (!res) return Error("POST " + route + ": " + httplib::to_string(res.error()));
  return Answer{res->status, res->body};
}

Result<json::Json> OfficeSim::admin(const std::string& route, const json::Json& body) {
  auto res = adminPost(route, body);
  if (!res) return res.error();
  if (res->status >= 300) return Error("POST " + route + ": status " + std::to_string(res->status) + ": " + res->body);
  auto j = json::parse(res->body);
  // A body that is not JSON, an empty one for example, counts as an empty object here, while
  // adminGet() makes it an error.
  return j ? *j : json::Json::object();
}

Result<json::Json> OfficeSim::adminGet(const std::string& route) {
  httplib::Client c(ready_["service"]["url"].get<std::string>());
  c.set_connection_timeout(5, 0);
  c.set_read_timeout(10, 0);
  auto res = c.Get(route);
  if (!res) return Error("GET " + route + ": " + httplib::to_string(res.error()));
  if (res->status >= 300) return Error("GET " + route + ": status " + std::to_string(res->status));
  auto j = json::parse(res->body);
  if (!j) return Error("GET " + route + ": not JSON");
  return *j;
}

std::string OfficeSim::logs() const {
  auto t = files::read(dir_ / "office.log");
  return t ? *t : std::string();
}

}  // namespace tvx::itest
