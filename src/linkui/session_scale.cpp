#include "linkui/session_scale.h"

#include <curl/curl.h>

#include <memory>
#include <thread>

#include "core/json.h"
#include "core/sync.h"

namespace tvx::linkui {
namespace {

// An answer of the PC program is a few bytes; more is not one.
constexpr std::size_t maxBody = 64 * 1024;

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * n > maxBody) return 0;
  body->append(data, size * n);
  return size * n;
}

int ask(const std::string& url, Duration timeout) {
  CURL* easy = curl_easy_init();
  if (!easy) return 0;
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, wholeMillis(timeout))));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  return rc == CURLE_OK ? scaleFromBody(body) : 0;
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
    std::jthread([answers, url, timeout] { answers->tryPut(ask(url, timeout)); }).detach();
  }
  for (std::size_t i = 0; i < ports.size(); i++) {
    int got = answers->take();
    if (got > 0) return got;
  }
  return 0;
}

}  // namespace tvx::linkui
