// The office's Tavrix web service: sign-in (POST /api/login) and network key (POST /api/net-key),
// with a behaviour per user so every answer the app must handle can be produced.
//
// Admin routes (loopback only, like the whole office):
//   POST /_sim/user   {"email": ..., "behaviour": {...}, "name", "studio", "password"}
//                     Changes a user: the behaviour members given replace the old ones.
//                     "signed_out": true ends the user's open sessions now, so the next network
//                     key request is refused with 401 and a new sign-in opens a fresh session.
//                     An unknown e-mail with a password adds the user.
//   GET  /_sim/users  Every user without the password, with the count of open sessions, sign-ins,
//                     and the device cookie and User-Agent of the last sign-in attempt.
//
// Behaviour members: "status" (0: normal; else sign-in answers this status), "net_key" (status of
// the network key answer, 200 normal), "error" (the `error` text of those failures; without it
// the failure carries an HTML body), "slow_ms" (delay before each answer), "no_session_cookie",
// "no_device_cookie", "signed_out".
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "core/json_record.h"
#include "office.h"

namespace office {
namespace {

struct Behaviour {
  int status = 0;
  int netKey = 200;
  std::string error;
  long slowMs = 0;
  bool noSessionCookie = false;
  bool noDeviceCookie = false;
};

inline auto jsonFields(const Behaviour*) {
  using tvx::json::field;
  return std::tuple{field("status", &Behaviour::status),
                    field("net_key", &Behaviour::netKey),
                    field("error", &Behaviour::error),
                    field("slow_ms", &Behaviour::slowMs),
                    field("no_session_cookie", &Behaviour::noSessionCookie),
                    field("no_device_cookie", &Behaviour::noDeviceCookie)};
}

struct User {
  std::string email;
  std::string password;
  std::string name;
  std::string studio;
  Behaviour b;
  int logins = 0;
  std::string lastDeviceSent;
  std::string lastUserAgent;
};

std::string lowerTrim(std::string s) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}


void applyBehaviour(const Json& j, Behaviour& b) { (void)tvx::json::decode(j, b); }

// "signed_out" is an act, not a state: it ends the sessions once and always reads back false.
Json behaviourJson(const Behaviour& b) {
  Json j = tvx::json::encode(b);
  j["signed_out"] = false;
  return j;
}

std::string randomToken(const char* prefix) {
  static std::mutex mu;
  static std::random_device rd;
  std::lock_guard lock(mu);
  std::string out = prefix;
  static constexpr char hex[] = "0123456789abcdef";
  for (int i = 0; i < 32; i++) out += hex[rd() & 15U];
  return out;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Error";
  }
}

std::string trim(const std::string& s) {
  auto from = s.find_first_not_of(" \t");
  if (from == std::string::npos) return "";
  return s.substr(from, s.find_last_not_of(" \t") - from + 1);
}

// Cookie names keep their case; pairs are split on ";" and "=".
std::map<std::string, std::string> requestCookies(const httplib::Request& req) {
  std::map<std::string, std::string> out;
  std::string line = req.get_header_value("Cookie");
  for (std::size_t pos = 0; pos < line.size();) {
    std::size_t end = std::min(line.find(';', pos), line.size());
    std::string part = line.substr(pos, end - pos);
    if (auto eq = part.find('='); eq != std::string::npos) out[trim(part.substr(0, eq))] = trim(part.substr(eq + 1));
    pos = end + 1;
  }
  return out;
}

class Service {
 public:
  explicit Service(Office& o) : o_(o) {
    const Json& d = o.description;
    std::string studio = "Studio Demo";
    if (auto it = d.find("studio"); it != d.end() && it->is_string()) studio = it->get<std::string>();
    studio_ = studio;
    Json users = d.contains("users") ? d["users"] : Json::array({Json{{"email", "anna@studio.test"},
                                                                     {"password", "demo-password"},
                                                                     {"name", "Anna Rossi"}}});
    if (!users.is_array()) return;
    for (const auto& u : users) {
      if (!u.is_object()) continue;
      User user;
      take(u, "email", user.email);
      user.email = lowerTrim(user.email);
      take(u, "password", user.password);
      take(u, "name", user.name);
      user.studio = studio;
      take(u, "studio", user.studio);
      if (auto b = u.find("behaviour"); b != u.end()) applyBehaviour(*b, user.b);
      if (!user.email.empty()) users_[user.email] = std::move(user);
    }
  }

  void routes(httplib::Server& s) {
    s.Post("/api/login", [this](const httplib::Request& q, httplib::Response& r) { login(q, r); });
    s.Post("/api/net-key", [this](const httplib::Request& q, httplib::Response& r) { netKey(q, r); });
    s.Post("/_sim/user", [this](const httplib::Request& q, httplib::Response& r) { changeUser(q, r); });
    s.Get("/_sim/users", [this](const httplib::Request&, httplib::Response& r) { listUsers(r); });
  }

 private:
  static void answer(httplib::Response& r, int status, const Json& body) {
    r.status = status;
    r.set_content(body.dump(), "application/json");
  }

  // A failure carries the configured reason as JSON, or an HTML page the way a broken proxy would.
  static void fail(httplib::Response& r, int status, const std::string& error) {
    if (!error.empty()) return answer(r, status, Json{{"error", error}});
    r.status = status;
    std::string title = std::to_string(status) + " " + reasonPhrase(status);
    r.set_content("<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1></body></html>\n",
                  "text/html");
  }

  static void pause(long ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  void login(const httplib::Request& q, httplib::Response& r) {
    Json body = Json::parse(q.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("email") || !body["email"].is_string() ||
        !body.contains("password") || !body["password"].is_string()) {
      return answer(r, 400, Json{{"error", "bad request"}});
    }
    std::string email = lowerTrim(body["email"].get<std::string>());
    const std::string password = body["password"].get<std::string>();
    std::string sentDevice = requestCookies(q)["dispositivo"];

    Behaviour b;
    bool known = false;
    {
      std::lock_guard lock(mu_);
      if (auto it = users_.find(email); it != users_.end()) {
        known = true;
        b = it->second.b;
        it->second.lastDeviceSent = sentDevice;
        it->second.lastUserAgent = q.get_header_value("User-Agent");
      }
    }
    pause(b.slowMs);
    if (known && b.status != 0 && b.status != 200) {
      std::fprintf(stderr, "office-sim: service: sign-in %s answered %d as set\n", email.c_str(), b.status);
      return fail(r, b.status, b.error);
    }

    std::unique_lock lock(mu_);
    auto it = users_.find(email);
    // An empty stored password never matches, so a user without one cannot be signed in.
    bool good = it != users_.end() && !it->second.password.empty() && sameSecret(it->second.password, password);
    if (!good) {
      lock.unlock();
      std::fprintf(stderr, "office-sim: service: sign-in %s refused\n", email.c_str());
      return answer(r, 401, Json{{"error", "wrong e-mail or password"}});
    }
    User& u = it->second;
    u.logins++;
    std::string device = devices_.count(sentDevice) ? sentDevice : randomToken("dev-");
    devices_.insert(device);
    std::string session = randomToken("ses-");
    sessions_[session] = email;
    Json out{{"name", u.name}, {"studio", u.studio}};
    b = u.b;
    lock.unlock();

    if (!b.noSessionCookie) r.set_header("Set-Cookie", "sessione=" + session + "; Path=/; HttpOnly; SameSite=Lax");
    if (!b.noDeviceCookie) {
      r.set_header("Set-Cookie", "dispositivo=" + device + "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax");
    }
    std::fprintf(stderr, "office-sim: service: sign-in %s\n", email.c_str());
    answer(r, 200, out);
  }

  void netKey(const httplib::Request& q, httplib::Response& r) {
    std::string session = requestCookies(q)["sessione"];
    std::string email;
    Behaviour b;
    {
      std::lock_guard lock(mu_);
      if (auto s = sessions_.find(session); !session.empty() && s != sessions_.end()) {
        if (auto u = users_.find(s->second); u != users_.end()) {
          email = u->first;
          b = u->second.b;
        }
      }
    }
    pause(b.slowMs);
    if (email.empty()) return answer(r, 401, Json{{"error", "signed out"}});
    if (b.netKey != 200) {
      std::fprintf(stderr, "office-sim: service: network key for %s answered %d as set\n", email.c_str(), b.netKey);
      return fail(r, b.netKey, b.error);
    }
    std::string control = "http://127.0.0.1:1";
    std::string key = "office-sim-preauth-key";
    {
      std::lock_guard lock(o_.mu);
      const Json& ready = o_.ready;
      if (auto c = ready.find("coordinator"); c != ready.end() && c->is_object()) take(*c, "url", control);
      const Json& d = o_.description;
      if (auto c = d.find("coordinator"); c != d.end() && c->is_object()) {
        std::string k;
        take(*c, "key", k);
        if (!k.empty()) key = k;
      }
    }
    std::fprintf(stderr, "office-sim: service: network key for %s\n", email.c_str());
    answer(r, 200, Json{{"control", control}, {"key", key}});
  }

  void changeUser(const httplib::Request& q, httplib::Response& r) {
    Json body = Json::parse(q.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return answer(r, 400, Json{{"error", "bad request"}});
    std::string email;
    take(body, "email", email);
    email = lowerTrim(email);
    std::lock_guard lock(mu_);
    auto it = users_.find(email);
    if (it == users_.end()) {
      std::string password;
      take(body, "password", password);
      if (email.empty() || password.empty()) return answer(r, 404, Json{{"error", "no such user"}});
      User u;
      u.email = email;
      u.studio = studio_;
      it = users_.emplace(email, std::move(u)).first;
    }
    User& u = it->second;
    take(body, "password", u.password);
    take(body, "name", u.name);
    take(body, "studio", u.studio);
    if (auto b = body.find("behaviour"); b != body.end() && b->is_object()) {
      applyBehaviour(*b, u.b);
      if (auto so = b->find("signed_out"); so != b->end() && so->is_boolean() && so->get<bool>()) {
        std::erase_if(sessions_, [&](const auto& s) { return s.second == email; });
      }
    }
    answer(r, 200, publicView(u));
  }

  void listUsers(httplib::Response& r) {
    std::lock_guard lock(mu_);
    Json list = Json::array();
    for (const auto& [email, u] : users_) list.push_back(publicView(u));
    answer(r, 200, Json{{"users", list}});
  }

  // Called with mu_ held. Never the password.
  Json publicView(const User& u) const {
    auto open = std::count_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s.second == u.email; });
    return Json{{"email", u.email},
                {"name", u.name},
                {"studio", u.studio},
                {"behaviour", behaviourJson(u.b)},
                {"sessions", open},
                {"logins", u.logins},
                {"last_device_sent", u.lastDeviceSent},
                {"last_user_agent", u.lastUserAgent}};
  }

  Office& o_;
  std::string studio_;
  std::mutex mu_;
  std::map<std::string, User> users_;
  std::map<std::string, std::string> sessions_;  // token -> e-mail
  std::set<std::string> devices_;
};

bool startService(Office& o, std::string& error) {
  // Both live until the process ends; the office exits without unwinding.
  auto* server = new httplib::Server;
  auto* service = new Service(o);
  service->routes(*server);
  int port = server->bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    error = "cannot listen on 127.0.0.1";
    return false;
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  std::lock_guard lock(o.mu);
  // Other modules hang their admin routes on this server, so it serves once they all have.
  o.serveLater.push_back([server] { std::thread([server] { server->listen_after_bind(); }).detach(); });
  o.admin = server;
  o.settings["auth_service"] = url;
  o.ready["service"] = Json{{"url", url}};
  return true;
}

}  // namespace

OFFICE_MODULE("service", 0, startService);

}  // namespace office
