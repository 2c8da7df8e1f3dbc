#include "linkauth/service.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "core/files.h"
#include "core/settings.h"
#include "core/text.h"

namespace tvx::linkauth {

namespace {

std::mutex uaMu;
std::string appUserAgent;

const char* const kUnreachable = "the Tavrix service cannot be reached";

bool validCookieByte(unsigned char b) { return b >= 0x20 && b < 0x7F && b != '"' && b != ';' && b != '\\'; }

bool validCookieName(std::string_view name) {
  static constexpr std::string_view separators = "()<>@,;:\\\"/[]?={} \t";
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7F || separators.find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

// A value that could break the header is cut down to the bytes a cookie may hold; one with a
// blank or comma travels quoted.
std::string cleanCookieValue(std::string_view v) {
  std::string out;
  for (unsigned char c : v) {
    if (validCookieByte(c)) out += static_cast<char>(c);
  }
  if (out.find_first_of(" ,") != std::string::npos) out = "\"" + out + "\"";
  return out;
}

// "name=value; Path=/; HttpOnly": only the first pair matters here; a malformed one is skipped.
void readSetCookie(std::string_view header, std::map<std::string, std::string>& into) {
  std::string_view first = header.substr(0, header.find(';'));
  auto eq = first.find('=');
  if (eq == std::string_view::npos) return;
  std::string name = trimSpace(first.substr(0, eq));
  std::string value = trimSpace(first.substr(eq + 1));
  if (!validCookieName(name)) return;
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  for (unsigned char c : value) {
    if (!validCookieByte(c)) return;
  }
  into[name] = value;
}

struct Transfer {
  std::string body;
  std::map<std::string, std::string> cookies;
};

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * n);
  return size * n;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  // A proxy's CONNECT answer or an interim answer comes first; only the last one counts.
  if (line.starts_with("HTTP/")) {
    t->cookies.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos && equalFold(line.substr(0, colon), "set-cookie")) {
    readSetCookie(trimSpace(line.substr(colon + 1)), t->cookies);
  }
  return size * n;
}

// Reads the first JSON value of the body, as a streaming decoder would; anything but an
// object gives an empty one.
json::Json readObject(const std::string& body) {
  json::Json v;
  std::istringstream in(body);
  try {
    in >> v;
  } catch (const std::exception&) {
    return json::Json::object();
  }
  return v.is_object() ? v : json::Json::object();
}

std::string text(const json::Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

}  // namespace

void setUserAgent(std::string ua) {
  std::lock_guard lock(uaMu);
  appUserAgent = std::move(ua);
}

std::string userAgent() {
  std::lock_guard lock(uaMu);
  return appUserAgent.empty() ? std::string("TavrixLink") : appUserAgent;
}

Result<Answer> post(const std::string& path, const json::Json& body, const Cookies& cookies, const Service& service) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::string url = (service.base.empty() ? settings().authService : service.base) + path;
  std::string data = json::dump(body);
  std::string ua = userAgent();

  Easy h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return Error(fmt::format("Post {}: cannot make a request", tvx::quoted(url)));

  // "Expect:" keeps libcurl from waiting for an interim answer before the body.
  Headers headers(nullptr, curl_slist_free_all);
  auto add = [&](const std::string& line) {
    if (curl_slist* l = curl_slist_append(headers.get(), line.c_str())) {
      static_cast<void>(headers.release());
      headers.reset(l);
    }
  };
  add("Content-Type: application/json");
  add("Expect:");
  std::string cookieLine;
  for (const auto& [name, value] : cookies) {
    std::string v = cleanCookieValue(value);
    if (v.empty() || !validCookieName(name)) continue;
    if (!cookieLine.empty()) cookieLine += "; ";
    cookieLine += name + "=" + v;
  }
  if (!cookieLine.empty()) add("Cookie: " + cookieLine);

  Transfer t;
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(service.limit.count()));
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, data.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, ua.c_str());
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    return Error(fmt::format("Post {}: {}", tvx::quoted(url), errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);

  Answer a;
  a.status = static_cast<int>(status);
  a.body = readObject(t.body);
  a.cookies = std::move(t.cookies);
  return a;
}

std::string message(const json::Json& body, int status) {
  std::string reason = text(body, "error");
  return reason.empty() ? fmt::format("the Tavrix service answered {}", status) : reason;
}

AccountResult SignIn(const std::string& store, const std::string& email, const std::string& password,
                     const Service& service) {
  std::string device = Load(store).account.device;
  if (device.empty()) {
    // A file that no longer decodes whole may still hold the device the service knows us by.
    if (auto raw = files::read(store + "/" + accountFile)) device = decodeAccount(*raw).account.device;
  }
  const std::string address = normalEmail(email);
  json::Json body = json::Json::object();
  body["email"] = address;
  body["password"] = password;

  auto answer = post("/api/login", body, {{"dispositivo", device}}, service);
  if (!answer) return {{}, Error::withCause(kUnreachable, answer.error())};
  if (answer->status != 200) return {{}, Error(message(answer->body, answer->status))};

  Account a;
  a.email = address;
  if (auto it = answer->cookies.find("sessione"); it != answer->cookies.end()) a.session = it->second;
  if (auto it = answer->cookies.find("dispositivo"); it != answer->cookies.end()) a.device = it->second;
  if (a.session.empty()) return {{}, Error("the Tavrix service did not open a session")};
  a.name = text(answer->body, "name");
  a.studio = text(answer->body, "studio");
  Status saved = save(store, a);
  return {std::move(a), std::move(saved)};
}

Result<NetworkKey> NetKey(const std::string& store, const Service& service) {
  AccountResult loaded = Load(store);
  if (!loaded.err) return ErrSignedOut;
  const Account& a = loaded.account;
  auto answer = post("/api/net-key", json::Json::object(), {{"sessione", a.session}, {"dispositivo", a.device}}, service);
  if (!answer) return Error::withCause(kUnreachable, answer.error());
  if (answer->status == 401 || answer->status == 403) return ErrSignedOut;
  if (answer->status != 200) return Error(message(answer->body, answer->status));
  NetworkKey k{text(answer->body, "control"), text(answer->body, "key")};
  if (k.control.empty() || k.key.empty()) return Error("the Tavrix service sent no network key");
  return k;
}

}  // namespace tvx::linkauth
