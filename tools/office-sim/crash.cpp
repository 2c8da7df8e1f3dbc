// The office's crash-report receiver: POST /api/crash on the web service's address, the way the
// Tavrix service takes the app's crash and hang reports.
//
// A report is a JSON object of eight text members: platform, version, device, os, email, kind,
// when, text. Anything else is answered 400 and not kept.
//
// Admin routes (on the web service's address, loopback only):
//   GET  /_sim/crashes  {"reports": [...]}: every report the office took, oldest first, each with
//                       the User-Agent and Content-Type it came with and the status it was
//                       answered; "attempts" counts every request, also the refused ones.
//   POST /_sim/crash    {"status": 200|500|...} the answer from now on;
//                       {"answers": [500, 200]} the answers of the next requests, one each, before
//                       "status" applies again; {"hang": true} holds each request, unanswered,
//                       until the mode changes (at most 120 s); {"clear": true} forgets the reports.
//
// Description: "crash": {"status": 200}.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "office.h"

namespace office {
namespace {

constexpr auto longestHang = std::chrono::seconds(120);
constexpr const char* members[] = {"platform", "version", "device", "os", "email", "kind", "when", "text"};

bool wellFormed(const Json& body) {
  if (!body.is_object() || body.size() != std::size(members)) return false;
  std::size_t i = 0;
  for (auto it = body.begin(); it != body.end(); ++it, ++i) {
    if (it.key() != members[i] || !it.value().is_string()) return false;
  }
  return true;
}

class CrashReceiver {
 public:
  explicit CrashReceiver(const Json& description) {
    if (auto c = description.find("crash"); c != description.end()) take(*c, "status", status_);
  }

  void routes(httplib::Server& s) {
    s.Post("/api/crash", [this](const httplib::Request& q, httplib::Response& r) { receive(q, r); });
    s.Get("/_sim/crashes", [this](const httplib::Request&, httplib::Response& r) { list(r); });
    s.Post("/_sim/crash", [this](const httplib::Request& q, httplib::Response& r) { change(q, r); });
  }

 private:
  static void answer(httplib::Response& r, int status, const Json& body) {
    r.status = status;
    r.set_content(body.dump(), "application/json");
  }

  void receive(const httplib::Request& q, httplib::Response& r) {
    std::unique_lock lock(mu_);
    attempts_++;
    if (hang_) {
      std::uint64_t generation = generation_;
      cv_.wait_for(lock, longestHang, [&] { return generation_ != generation; });
    }
    Json body = Json::parse(q.body, nullptr, false);
    if (body.is_discarded() || !wellFormed(body)) {
      lock.unlock();
      std::fprintf(stderr, "office-sim: crash: a malformed report refused\n");
      return answer(r, 400, Json{{"error", "bad report"}});
    }
    int status = status_;
    if (!answers_.empty()) {
      status = answers_.front();
      answers_.pop_front();
    }
    if (status == 200) {
      Json kept = body;
      kept["user_agent"] = q.get_header_value("User-Agent");
      kept["content_type"] = q.get_header_value("Content-Type");
      reports_.push_back(std::move(kept));
    }
    lock.unlock();
    std::fprintf(stderr, "office-sim: crash: a %s report answered %d\n", body["kind"].get<std::string>().c_str(),
                 status);
    answer(r, status, status == 200 ? Json{{"ok", true}} : Json{{"error", "the reports are resting"}});
  }

  void list(httplib::Response& r) {
    std::lock_guard lock(mu_);
    answer(r, 200, Json{{"reports", reports_}, {"attempts", attempts_}});
  }

  void change(const httplib::Request& q, httplib::Response& r) {
    Json body = Json::parse(q.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return answer(r, 400, Json{{"error", "bad request"}});
    std::lock_guard lock(mu_);
    take(body, "status", status_);
    if (auto a = body.find("answers"); a != body.end() && a->is_array()) {
      answers_.clear();
      for (const auto& s : *a) {
        if (s.is_number_integer()) answers_.push_back(s.get<int>());
      }
    }
    take(body, "hang", hang_);
    bool clear = false;
    take(body, "clear", clear);
    if (clear) reports_ = Json::array();
    generation_++;
    cv_.notify_all();
    answer(r, 200, Json{{"status", status_}, {"hang", hang_}, {"answers", answers_}});
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t generation_ = 0;
  int status_ = 200;
  bool hang_ = false;
  std::deque<int> answers_;
  Json reports_ = Json::array();
  int attempts_ = 0;
};

bool startCrash(Office& o, std::string& error) {
  std::lock_guard lock(o.mu);
  if (!o.admin) {
    error = "the crash receiver needs the web service";
    return false;
  }
  auto* receiver = new CrashReceiver(o.description);  // lives until the process ends
  receiver->routes(*o.admin);
  return true;
}

}  // namespace

OFFICE_MODULE("crash", 5, startCrash);

}  // namespace office
