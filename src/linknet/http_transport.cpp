#include "linknet/http_transport.h"

#include <arpa/inet.h>

#include <memory>

#include <fmt/format.h>

namespace tvx::linknet {

namespace {

using namespace std::chrono_literals;

constexpr auto connectLimit = 30s;
constexpr long keepAliveSeconds = 30;

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextFree {
  void operator()(char* p) const { curl_free(p); }
};

std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(u, which, &raw, flags) != CURLUE_OK || !raw) return {};
  std::unique_ptr<char, TextFree> owned(raw);
  return raw;
}

bool isNumeric(const std::string& host) {
  in6_addr buf{};
  return ::inet_pton(AF_INET, host.c_str(), &buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), &buf) == 1;
}

}  // namespace

HTTPRoute& HTTPRoute::operator=(HTTPRoute&& o) noexcept {
  if (this != &o) {
    if (resolve_) curl_slist_free_all(resolve_);
    resolve_ = std::exchange(o.resolve_, nullptr);
  }
  return *this;
}

HTTPRoute::~HTTPRoute() {
  if (resolve_) curl_slist_free_all(resolve_);
}

Result<HTTPRoute> HTTPTransport(CURL* easy, const std::string& url) {
  return HTTPTransport(easy, url, Resolver(), std::chrono::steady_clock::now() + connectLimit);
}

Result<HTTPRoute> HTTPTransport(CURL* easy, const std::string& url, const StubResolver& resolver, Deadline resolveBy) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return Error(fmt::format("parse {}: not a URL", url));
  }
  std::string host = part(u.get(), CURLUPART_HOST);
  std::string port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (host.empty() || port.empty()) return Error(fmt::format("parse {}: no host", url));
  std::string bare = host;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);

  HTTPRoute route;
  if (!isNumeric(bare)) {
    auto found = resolver.lookup(resolveBy, "ip", bare);
    if (!found.ok()) return Error::wrap("dial tcp", found.error());
    std::string entry = fmt::format("{}:{}:", bare, port);
    for (std::size_t i = 0; i < found->size(); ++i) {
      const std::string& a = (*found)[i];
      if (i > 0) entry += ',';
      entry += a.find(':') != std::string::npos ? fmt::format("[{}]", a) : a;
    }
    curl_slist* list = curl_slist_append(nullptr, entry.c_str());
    if (!list) return Error("out of memory");
    route = HTTPRoute(list);
    curl_easy_setopt(easy, CURLOPT_RESOLVE, list);
  }
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(connectLimit).count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, keepAliveSeconds);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, keepAliveSeconds);
  // Requests run on tasks of their own; time-outs must not rely on signals.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  return route;
}

}  // namespace tvx::linknet
