#include "linkui/session_scale.h"

#include <exception>
#include <memory>
#include <thread>

#include "core/json.h"
#include "core/sync.h"
#include "core/task.h"
#include "linknet/http_client.h"

namespace tvx::linkui {
namespace {

// An answer of the PC program is a few bytes; more is not one.
constexpr std::size_t maxBody = 64 * 1024;

int ask(const std::string& url, Duration timeout) {
  linknet::HTTPRequest q;
  q.url = url;
  q.limit = std::chrono::milliseconds(std::max<long long>(1, wholeMillis(timeout)));
  q.maxAnswer = maxBody;
  auto got = linknet::HTTPClient({.noProxy = true}).send(q);
  return got ? scaleFromBody(got->body) : 0;
}

}  // namespace

std::vector<int> scalePorts() { return {8765, 8766, 8767, 8768, 8769}; }

int scaleFromBody(const std::string& body) {
  auto v = json::parse(body);
  if (!v || !v->is_object()) return 0;
  auto it = v->find("percento");
  if (it == v->end()) return 0;
  auto n = json::asInt(*it);
  if (!n || *n > 100000 || *n < -100000) return 0;
  return static_cast<int>(*n);
}

int SessionScale(const std::string& host, const std::vector<int>& ports, Duration timeout) {
  // Room for every answer, so the requests still running when one wins end on their own.
  auto answers = std::make_shared<Queue<int>>(ports.size());
  for (int port : ports) {
    std::string url = "http://" + host + ":" + std::to_string(port) + "/api/scala";
    if (!runDetached([answers, url, timeout] { answers->tryPut(ask(url, timeout)); })) {
      answers->tryPut(0);  // no task to be had: that port counts as not answering
    }
  }
  for (std::size_t i = 0; i < ports.size(); i++) {
    int got = answers->take().value_or(0);
    if (got > 0) return got;
  }
  return 0;
}

}  // namespace tvx::linkui
