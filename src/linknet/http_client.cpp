/*
 * Sends one HTTP request over libcurl and follows redirects itself, so that each new target is
 * checked before it is contacted. HTTPClient::send copies the method, URL, body and headers, then
 * runs one transfer per hop on a single easy handle until an answer is not a redirect to follow.
 * While curl_easy_perform runs, onHeader, onBody and onProgress share state with send through a
 * Transfer on its stack. They report trouble by setting a flag there and returning a value that
 * ends the transfer, and send then turns flag and result code into an error. parseURL serves both
 * the first URL and redirect targets.
 */
#include "linknet/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "core/text.h"

namespace tvx::linknet {

const ErrorId ErrAnswerTooLarge{"the answer is too large"};
const ErrorId ErrRequestStopped{"the request was stopped"};
const ErrorId ErrHostLookup{"the host name could not be resolved"};

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Headers of one answer, interim answers included; a server has no reason to send more.
constexpr std::size_t maxHeaderBytes = 256 * 1024;

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextFree {
  void operator()(char* p) const { curl_free(p); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using List = std::unique_ptr<curl_slist, ListFree>;

// libcurl wants one initialisation before any handle, and it is safe from any thread only
// through this one call.
void initialiseOnce() {
  // The language runs the initialiser of a static local once, even when several threads arrive
  // together; the others wait until it is done.
  static const CURLcode once = curl_global_init(CURL_GLOBAL_DEFAULT);
  static_cast<void>(once);
}

// libcurl returns the head of the list, the old one unless the list was empty. The old pointer is
// therefore released before the reset, which would otherwise free the list it is about to keep. On
// failure the list is unchanged and still owned.
bool append(List& list, const std::string& line) {
  curl_slist* l = curl_slist_append(list.get(), line.c_str());
  if (!l) return false;
  static_cast<void>(list.release());
  list.reset(l);
  return true;
}

bool isNumeric(const std::string& host) {
  // The larger of the two address types, so either call has room to write its result.
  in6_addr buf{};
  return ::inet_pton(AF_INET, host.c_str(), &buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), &buf) == 1;
}

// The length 3 is given because the NUL inside the literal would otherwise end the set after CR
// and LF.
bool headerSafe(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

bool tokenName(std::string_view s) {
  static constexpr std::string_view separators = "()<>@,;:\\\"/[]?={} \t";
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    // As unsigned the byte compares the same on platforms where char is signed and where it is
    // not; bytes from 0x7F up are refused.
    auto b = static_cast<unsigned char>(c);
    return b > 0x20 && b < 0x7F && separators.find(c) == std::string_view::npos;
  });
}

// State of the running transfer, handed to the callbacks as their user pointer. handle, request
// and stop are borrowed from send and must outlive curl_easy_perform. body never grows past
// maxAnswer, which the size check in onBody relies on.
struct Transfer {
  CURL* handle = nullptr;
  const HTTPRequest* request = nullptr;
  bool headGiven = false;
  std::optional<Error> streamError;  // from the request's head or sink
  std::size_t maxAnswer = 0;
  bool statusOnly = false;
  const std::stop_token* stop = nullptr;
  std::string body;
  HeaderList headers;
  std::size_t headerBytes = 0;
  bool tooLarge = false;
  bool headersTooLarge = false;
  bool statusSeen = false;  // statusOnly: the body began, which is all we waited for
};

// Returning a count other than the bytes offered makes libcurl end the transfer with
// CURLE_WRITE_ERROR. A flag or streamError set beforehand tells send which reason it was.
std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (t->statusOnly) {
    t->statusSeen = true;
    return 0;  // stops the transfer: the status is all that was asked for
  }
  if (t->request->sink) {
    if (!t->headGiven) {
      // Set before the call, so head is not called again for later blocks of this transfer.
      t->headGiven = true;
      if (t->request->head) {
        long status = 0;
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
        auto s = t->request->head(static_cast<int>(status), t->headers);
        if (!s) {
          t->streamError = s.error();
          return 0;
        }
      }
    }
    // libcurl may call with no data for an empty body. Returning 0 then equals the bytes offered
    // and is no error, and the sink is spared an empty block.
    if (len == 0) return 0;
    auto s = t->request->sink(std::string_view(data, len));
    if (!s) {
      t->streamError = s.error();
      return 0;
    }
    return len;
  }
  // Written as a subtraction so that nothing can overflow; body.size() is at most maxAnswer. With
  // a limit of 1000 and 900 bytes held, a block of 100 fits, while one of 101 is refused whole.
  if (len > t->maxAnswer - t->body.size()) {
    t->tooLarge = true;
    return 0;
  }
  t->body.append(data, len);
  return len;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  // Counted before the line is stored, and not reset by a new status line, so interim answers use
  // up the same allowance.
  t->headerBytes += len;
  if (t->headerBytes > maxHeaderBytes) {
    t->headersTooLarge = true;
    return 0;
  }
  std::string_view line(data, len);
  // A proxy's CONNECT answer or an interim answer comes first; only the last one counts.
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // The first colon splits the line, so a value may hold colons of its own. The blank line that
    // ends the headers has none and is dropped.
    t->headers.emplace_back(trimSpace(line.substr(0, colon)), trimSpace(line.substr(colon + 1)));
  }
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<Transfer*>(user);
  // A result other than 0 makes curl_easy_perform return CURLE_ABORTED_BY_CALLBACK, which send
  // reports as ErrRequestStopped.
  return t->stop->stop_requested() ? 1 : 0;
}

// "Get", "Post": how the error of a request names it.
std::string opName(const std::string& method) {
  std::string op = toLower(method);
  if (!op.empty()) op[0] = static_cast<char>(op[0] - 'a' + 'A');
  return op;
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The floor of 1 matters because libcurl reads a time-out of 0 as no limit. A deadline passed 250
// ms ago gives -250, hence 1, and the transfer times out almost at once.
long millisLeft(Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return std::max<long>(1, static_cast<long>(left));
}

// The line libcurl takes to send a host's connections to the given addresses.
std::string resolveEntry(const std::string& host, int port, const std::vector<std::string>& addresses) {
  std::string entry = fmt::format("{}:{}:", host, port);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const std::string& a = addresses[i];
    if (i > 0) entry += ',';
    entry += a.find(':') != std::string::npos ? fmt::format("[{}]", a) : a;
  }
  return entry;
}

}  // namespace

// A header sent several times, such as Set-Cookie, gives one entry per line; an absent one gives
// an empty list.
std::vector<std::string> HTTPAnswer::header(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (equalFold(n, name)) out.push_back(v);
  }
  return out;
}

Result<URLParts> parseURL(const std::string& url, bool assumeScheme) {
  // Callers may parse a URL before any HTTPClient exists, so the constructor's call is not enough.
  initialiseOnce();
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u) return Error("out of memory");
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), assumeScheme ? CURLU_DEFAULT_SCHEME : 0) != CURLUE_OK) {
    return Error("not a URL");
  }
  // A part the URL lacks comes back as an empty string. The text libcurl allocates is copied, then
  // freed by owned.
  auto part = [&](CURLUPart which, unsigned flags) {
    char* raw = nullptr;
    if (curl_url_get(u.get(), which, &raw, flags) != CURLUE_OK || !raw) return std::string();
    std::unique_ptr<char, TextFree> owned(raw);
    return std::string(raw);
  };
  URLParts t;
  t.scheme = toLower(part(CURLUPART_SCHEME, 0));
  t.host = part(CURLUPART_HOST, 0);
  std::string given = part(CURLUPART_PORT, 0);
  t.portGiven = !given.empty();
  t.port = std::atoi((t.portGiven ? given : part(CURLUPART_PORT, CURLU_DEFAULT_PORT)).c_str());
  // libcurl returns an IPv6 host in brackets, which inet_pton in isNumeric would not accept.
  if (t.host.size() > 2 && t.host.front() == '[' && t.host.back() == ']') t.host = t.host.substr(1, t.host.size() - 2);
  if (t.scheme != "http" && t.scheme != "https") return Error(fmt::format("unsupported protocol scheme {}", quoted(t.scheme)));
  if (t.host.empty() || t.port <= 0) return Error("no host in the URL");
  return t;
}


HTTPClient::HTTPClient(HTTPOptions options) : options_(std::move(options)) {
  if (options_.userAgent.empty()) options_.userAgent = "TavrixLink";
  initialiseOnce();
}

Result<HTTPAnswer> HTTPClient::send(const HTTPRequest& request) const {
  const bool unlimited = request.limit.count() <= 0;
  // One deadline covers all hops: with a limit of 30 s, a first hop of 12 s leaves 18 s for the
  // rest.
  const Deadline deadline = unlimited ? Deadline::max() : SteadyClock::now() + request.limit;
  std::string method = request.method;
  std::string url = request.url;
  std::string body = request.body;
  HeaderList headers = request.headers;
  // Captured by reference, so the text names the method and URL of the current hop, not those
  // first asked for.
  auto failed = [&](const std::string& why) { return Error(fmt::format("{} {}: {}", opName(method), quoted(url), why)); };
  auto failedAs = [&](const ErrorId& id, const std::string& why) {
    return Error(fmt::format("{} {}: {}", opName(method), quoted(url), why), id);
  };

  if (method != "GET" && method != "POST") return failed("unsupported method");
  // Checked before libcurl sees them: a line break in a value would otherwise start another header
  // line.
  for (const auto& [name, value] : headers) {
    if (!tokenName(name) || !headerSafe(value)) return failed(fmt::format("invalid header {}", quoted(name)));
  }

  // The same handle serves all hops, which lets libcurl reuse an open connection when a redirect
  // stays on the host.
  Easy h(curl_easy_init());
  if (!h) return failed("cannot make a request");
  CURL* c = h.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  Transfer t;
  t.maxAnswer = request.maxAnswer;
  t.statusOnly = request.statusOnly;
  t.stop = &request.stop;
  t.handle = c;
  t.request = &request;

  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Requests run on tasks of their own; time-outs must not rely on signals.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, options_.userAgent.c_str());
  // A streamed body is written as it comes, byte for byte, so its length is the one announced.
  if (!request.sink) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  if (options_.noProxy) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (!options_.trustedRoots.empty()) {
    // With CURL_BLOB_COPY libcurl keeps its own copy, so this local descriptor may go out of
    // scope.
    curl_blob roots{const_cast<char*>(options_.trustedRoots.data()), options_.trustedRoots.size(), CURL_BLOB_COPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &roots);
  }
  if (options_.keepAlive.count() > 0) {
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options_.keepAlive.count()));
    curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options_.keepAlive.count()));
  }

  // Each hop keeps its lists until the handle is done, since libcurl borrows them.
  std::vector<List> held;
  for (int hop = 0;; ++hop) {
    auto target = parseURL(url);
    if (!target) return failed(target.error().text());
    // Checked on each hop, so a stop that arrives between two transfers prevents the next lookup
    // and connection.
    if (request.stop.stop_requested()) return failedAs(ErrRequestStopped, ErrRequestStopped.text);

    List resolve;
    if (options_.lookup && !isNumeric(target->host)) {
      Deadline lookupBy = deadline;
      // connectLimit bounds the lookup and, further down, the connection separately. With 30 s, a
      // lookup of 5 s still leaves the connection up to 30 s, if the deadline allows.
      if (options_.connectLimit.count() > 0) lookupBy = std::min(lookupBy, SteadyClock::now() + options_.connectLimit);
      auto found = options_.lookup(lookupBy, target->host);
      if (!found) {
        return Error::withCause(fmt::format("{} {}: dial tcp: {}", opName(method), quoted(url), found.error().text()),
                                ErrHostLookup, found.error());
      }
      if (found->empty()) return failed(fmt::format("dial tcp: lookup {}: no address", target->host));
      if (!append(resolve, resolveEntry(target->host, target->port, *found))) return failed("out of memory");
    }
    curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());

    List lines;
    for (const auto& [name, value] : headers) {
      // libcurl takes "Name;" as a header with an empty value; "Name:" would tell it to leave the
      // header out.
      if (!append(lines, value.empty() ? name + ";" : name + ": " + value)) return failed("out of memory");
    }
    // "Expect:" keeps libcurl from waiting for an interim answer before the body.
    if (method == "POST" && !append(lines, "Expect:")) return failed("out of memory");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, lines.get());

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    if (method == "POST") {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      // libcurl keeps this pointer without copying, so body must not change until the transfer
      // ends. The size set next lets a body contain NUL bytes.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
      // Needed when a redirect turned a POST into a GET, as the handle keeps its options between
      // hops.
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    long left = unlimited ? 0 : millisLeft(deadline);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, left);
    long connectLeft = unlimited ? 0 : left;
    if (unlimited && options_.connectLimit.count() > 0) connectLeft = static_cast<long>(options_.connectLimit.count());
    else if (options_.connectLimit.count() > 0) connectLeft = std::min<long>(left, static_cast<long>(options_.connectLimit.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connectLeft);
    held.push_back(std::move(resolve));
    held.push_back(std::move(lines));

    // What a redirect answer brought must not count against the limits of the next answer or
    // appear in it.
    t.body.clear();
    t.headers.clear();
    t.headerBytes = 0;
    errbuf[0] = '\0';
    t.headGiven = false;
    t.streamError.reset();
    CURLcode rc = curl_easy_perform(c);
    // The order of these checks matters: a failing sink and both size limits end as
    // CURLE_WRITE_ERROR, so their own marks are read before the general case.
    if (t.streamError) return *t.streamError;
    if (rc == CURLE_COULDNT_RESOLVE_HOST) return failedAs(ErrHostLookup, errbuf[0] ? errbuf : curl_easy_strerror(rc));
    if (rc == CURLE_ABORTED_BY_CALLBACK) return failedAs(ErrRequestStopped, ErrRequestStopped.text);
    if (t.tooLarge) return failedAs(ErrAnswerTooLarge, fmt::format("answer larger than {} bytes", request.maxAnswer));
    if (t.headersTooLarge) return failedAs(ErrAnswerTooLarge, fmt::format("headers larger than {} bytes", maxHeaderBytes));
    // With statusOnly, onBody itself broke off the transfer once the status was known, so that
    // write error is a success.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.statusSeen)) {
      return failed(errbuf[0] ? errbuf : curl_easy_strerror(rc));
    }

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* next = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
    if (request.maxRedirects > 0 && isRedirect(status) && next && *next) {
      // hop starts at 0, so maxRedirects of 3 allows four transfers: the redirects of hops 0, 1
      // and 2 are followed and one at hop 3 is the error.
      if (hop >= request.maxRedirects) return failed(fmt::format("stopped after {} redirects", request.maxRedirects));
      // The handle owns the text behind next and may drop it on the next transfer, hence the copy.
      std::string to = next;
      auto nextTarget = parseURL(to);
      if (!nextTarget) return failed(fmt::format("redirect to {}: {}", quoted(to), nextTarget.error().text()));
      if (target->scheme == "https" && nextTarget->scheme != "https") {
        return failed(fmt::format("redirect from https to {} refused", quoted(to)));
      }
      // Credentials stay with the host they were meant for.
      if (!equalFold(nextTarget->host, target->host) || nextTarget->port != target->port) {
        // Ports are compared as parsed, so a written 443 equals an implied one, while a move from
        // http to https on one host goes from 80 to 443 and drops both headers. They stay gone on
        // later hops, even back on the first host.
        std::erase_if(headers, [](const auto& hv) { return equalFold(hv.first, "Cookie") || equalFold(hv.first, "Authorization"); });
      }
      // As browsers do: 307 and 308 repeat the request, the others turn it into a GET.
      if (status != 307 && status != 308 && method == "POST") {
        method = "GET";
        body.clear();
        std::erase_if(headers, [](const auto& hv) { return equalFold(hv.first, "Content-Type"); });
      }
      url = std::move(to);
      continue;
    }

    // The body stays empty when a sink took the blocks or only the status was asked for.
    HTTPAnswer a;
    a.status = static_cast<int>(status);
    a.url = url;
    a.headers = std::move(t.headers);
    a.body = std::move(t.body);
    return a;
  }
}

}  // namespace tvx::linknet
