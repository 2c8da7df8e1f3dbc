// The office PCs: each one, on its own loopback address, stands in for the Tavrix program for
// Windows as the app reaches it through the mesh.
//
// On the PC's address, while it is online:
//   8765        the PC page (GET /, "?lang=" picks the language), POST /api/bussa (the knock),
//               GET /api/scala
//   8766..8769  GET /api/scala
//   8770        presence: one HTTP/1.0 answer with {"state","user"}, then the connection closes
//   3389        the desktop port: accepts and holds connections (no RDP spoken)
// An offline PC listens on nothing, so every port refuses.
//
// A PC's "ports" member maps a port to "ip:port" of a server the test started itself (a real RDP
// server for 3389, say): the PC then relays that port to the server instead of serving it, so the
// app reaches the test's server through the PC's address like any other service of the PC.
//
// Description, per entry of "pcs" (every member optional):
//   "name"        "studio-pc"
//   "address"     127.0.0.N, by default 127.0.0.2 for the first PC, .3 for the second, ...
//   "online"      true
//   "presence"    {"state": "console", "user": "Anna"}; the state is served as given, valid or not
//   "no_presence" false; true leaves the presence port closed
//   "presence_raw" bytes served on the presence port instead of the answer above
//   "slow_ms"     0; delay before every answer of the page, the knock, the scale and presence
//   "page_status" 200; the status of GET / (below 500 the page, else a short "starting" page)
//   "lang"        "en"; the page's language when the request names none it knows
//   "scale"       100; the "percento" of /api/scala
//   "knock"       {"enter": true, "minutes": 0, "who": "", "status": 200, "slow_ms": 0, "drop": false,
//                 "body": null}; the answer to /api/bussa: let in, or "who" is working and asks for
//                 "minutes"; another status answers that status; "slow_ms" delays the knock alone
//                 (on top of the PC's own); "drop" closes the connection without an answer; a
//                 "body" string is sent as the 200 answer's body instead of the JSON above
//   "keep_alive_s" 2; how long the page ports keep an idle connection open for the next request
//                 (as long as they like: a PC need not drop idle connections soon)
//   "ports"       {"3389": "127.0.0.1:40123"}
//
// Admin routes (on the web service's address):
//   POST /_sim/pc   {"name": ..., any of the members above}: changes the PC at once (a change of
//                   "online", "no_presence" or "ports" reopens its ports); an unknown name adds a PC.
//                   Answers the PC as GET /_sim/pcs lists it.
//   GET  /_sim/pcs  Every PC with its settings and what it has seen: "page_requests",
//                   "presence_requests", "scale_requests", "desktop_connections" and "knocks" (the
//                   bodies of the knock requests, oldest first, at most 50).
//
// Ready file: "pcs": [{"name", "address"}] in the order of the description.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "office.h"
#include "presence_words.h"
#include "platform/interrupted.h"

namespace office {
namespace {

constexpr int pagePort = 8765;
constexpr int lastScalePort = 8769;
constexpr int presencePort = 8770;
constexpr int desktopPort = 3389;
constexpr std::size_t keptKnocks = 50;

struct Knock {
  bool enter = true;
  int minutes = 0;
  std::string who;
  int status = 200;
  long slowMs = 0;
  bool drop = false;
  bool hasBody = false;
  std::string body;
};

struct Words {
  const char* desktop;
  const char* apps;
  const char* talk;
  const char* motto;
};

// The page's own few words; the program for Windows is not ours, so neither is its wording.
const std::map<std::string, Words>& pageWords() {
  static const std::map<std::string, Words> words{
      {"en", {"Windows desktop", "Apps only", "Talk", "The office, wherever you are"}},
      {"it", {"Desktop di Windows", "Solo app", "Parla", "L'ufficio, ovunque tu sia"}},
      {"de", {"Windows-Desktop", "Nur Apps", "Sprechen", "Das B\u00fcro, wo immer du bist"}},
      {"fr", {"Bureau Windows", "Applications seules", "Parler", "Le bureau, o\u00f9 que vous soyez"}},
      {"es", {"Escritorio de Windows", "Solo aplicaciones", "Hablar", "La oficina, est\u00e9s donde est\u00e9s"}},
      {"pt",
       {"\u00c1rea de trabalho do Windows", "S\u00f3 aplicativos", "Falar",
        "O escrit\u00f3rio, onde voc\u00ea estiver"}},
      {"nl", {"Windows-bureaublad", "Alleen apps", "Praten", "Het kantoor, waar je ook bent"}},
      {"sv", {"Windows-skrivbord", "Bara appar", "Prata", "Kontoret, var du \u00e4n \u00e4r"}},
      {"da", {"Windows-skrivebord", "Kun apps", "Tal", "Kontoret, hvor du end er"}},
      {"no", {"Windows-skrivebord", "Bare apper", "Snakk", "Kontoret, uansett hvor du er"}},
      {"fi",
       {"Windows-ty\u00f6p\u00f6yt\u00e4", "Vain sovellukset", "Puhu", "Toimisto, miss\u00e4 ikin\u00e4 oletkin"}},
      {"tr", {"Windows masa\u00fcst\u00fc", "Yaln\u0131zca uygulamalar", "Konu\u015f", "Ofis, nerede olursan ol"}},
      {"ru",
       {"\u0420\u0430\u0431\u043e\u0447\u0438\u0439 \u0441\u0442\u043e\u043b Windows",
        "\u0422\u043e\u043b\u044c\u043a\u043e \u043f\u0440\u0438\u043b\u043e\u0436\u0435\u043d\u0438\u044f",
        "\u0413\u043e\u0432\u043e\u0440\u0438\u0442\u044c",
        "\u041e\u0444\u0438\u0441 \u0442\u0430\u043c, \u0433\u0434\u0435 \u0432\u044b"}},
      {"ja",
       {"Windows \u30c7\u30b9\u30af\u30c8\u30c3\u30d7", "\u30a2\u30d7\u30ea\u306e\u307f", "\u8a71\u3059",
        "\u3069\u3053\u306b\u3044\u3066\u3082\u30aa\u30d5\u30a3\u30b9"}},
      {"zh",
       {"Windows \u684c\u9762", "\u4ec5\u5e94\u7528", "\u901a\u8bdd",
        "\u529e\u516c\u5ba4\uff0c\u968f\u5904\u53ef\u8fbe"}},
      {"ko",
       {"Windows \ub370\uc2a4\ud06c\ud1b1", "\uc571\ub9cc", "\ub300\ud654",
        "\uc5b4\ub514\uc11c\ub098 \uc0ac\ubb34\uc2e4"}},
      {"ar",
       {"\u0633\u0637\u062d \u0645\u0643\u062a\u0628 Windows",
        "\u0627\u0644\u062a\u0637\u0628\u064a\u0642\u0627\u062a \u0641\u0642\u0637", "\u062a\u062d\u062f\u062b",
        "\u0627\u0644\u0645\u0643\u062a\u0628 \u0623\u064a\u0646\u0645\u0627 \u0643\u0646\u062a"}},
  };
  return words;
}

std::string str(const Json& o, const char* key, std::string fallback = "") {
  if (!o.is_object()) return fallback;
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : fallback;
}


std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The address of the i-th PC (from 0), as the coordinator publishes it when the description has none.
std::string defaultAddress(std::size_t i) {
  if (i < 250) return "127.0.0." + std::to_string(i + 2);
  std::size_t j = i - 250;
  return "127.0." + std::to_string(1 + j / 250) + "." + std::to_string(j % 250 + 2);
}

void sleepMs(long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A listening socket that refuses to share its address, so two offices on one address fail loudly.
int listenOn(const std::string& ip, int port, std::string& error) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, ip.c_str(), &sa.sin_addr) != 1) {
    error = "not an IPv4 address: " + ip;
    return -1;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 512) != 0) {
    error = "cannot listen on " + ip + ":" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

int dialTarget(const std::string& target) {
  auto colon = target.rfind(':');
  if (colon == std::string::npos) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::atoi(target.c_str() + colon + 1)));
  if (inet_pton(AF_INET, target.substr(0, colon).c_str(), &sa.sin_addr) != 1) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void copyStream(int from, int to) {
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = tvx::platform::retryInterrupted([&] { return ::recv(from, buf, sizeof buf, 0); });
    if (n <= 0) return;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = tvx::platform::retryInterrupted([&] { return ::send(to, buf + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL); });
      if (w <= 0) return;
      done += w;
    }
  }
}

// Every connection gets a thread of its own; servers are never deleted, so none outlives its server.
class DetachedTasks : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { std::thread(std::move(fn)).detach(); }
  void shutdown() override {}
};

struct Pc {
  // Fixed once made.
  std::string name;
  std::string address;

  // Guarded by the office's lock of the PCs.
  bool online = true;
  std::string state = "console";
  std::string user = "Anna";
  bool noPresence = false;
  bool hasRaw = false;
  std::string presenceRaw;
  long slowMs = 0;
  int pageStatus = 200;
  std::string lang = "en";
  int scale = 100;
  int keepAliveS = 2;
  Knock knock;
  std::map<int, std::string> ports;
  int pageRequests = 0;
  int presenceRequests = 0;
  int scaleRequests = 0;
  std::atomic<int> desktopConnections{0};  // counted by the poller, which does not take the lock
  Json knocks = Json::array();

  // What runs while online.
  std::vector<httplib::Server*> servers;
  std::vector<std::thread> serverThreads;
  std::set<int> relayed;  // sockets of live relays, ended when the PC goes offline
};

void applySettings(Pc& pc, const Json& j) {
  take(j, "online", pc.online);
  if (auto it = j.find("presence"); it != j.end() && it->is_object()) {
    pc.state = str(*it, "state");
    pc.user = str(*it, "user");
  }
  take(j, "no_presence", pc.noPresence);
  if (auto it = j.find("presence_raw"); it != j.end()) {
    pc.hasRaw = it->is_string();
    pc.presenceRaw = pc.hasRaw ? it->get<std::string>() : "";
  }
  take(j, "slow_ms", pc.slowMs);
  take(j, "page_status", pc.pageStatus);
  take(j, "lang", pc.lang);
  take(j, "scale", pc.scale);
  take(j, "keep_alive_s", pc.keepAliveS);
  if (auto it = j.find("knock"); it != j.end() && it->is_object()) {
    take(*it, "enter", pc.knock.enter);
    take(*it, "minutes", pc.knock.minutes);
    take(*it, "who", pc.knock.who);
    take(*it, "status", pc.knock.status);
    take(*it, "slow_ms", pc.knock.slowMs);
    take(*it, "drop", pc.knock.drop);
    if (auto b = it->find("body"); b != it->end()) {
      pc.knock.hasBody = b->is_string();
      pc.knock.body = pc.knock.hasBody ? b->get<std::string>() : "";
    }
  }
  if (auto it = j.find("ports"); it != j.end() && it->is_object()) {
    pc.ports.clear();
    for (auto p = it->begin(); p != it->end(); ++p) {
      if (p.value().is_string()) pc.ports[std::atoi(p.key().c_str())] = p.value().get<std::string>();
    }
  }
}

// The raw listeners of every PC (presence, desktop, relays) and the desktop connections they hold,
// watched by one thread so hundreds of PCs cost one thread here.
class Poller {
 public:
  enum class Kind { presence, desktop, held, relay };
  struct Entry {
    Kind kind;
    Pc* pc;
    std::string target;  // for relays
  };
  using Handler = std::function<void(int fd, const Entry&)>;

  bool start(std::string& error) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
      error = std::string("eventfd: ") + std::strerror(errno);
      return false;
    }
    std::thread([this] { loop(); }).detach();
    return true;
  }

  void onPresence(Handler h) { presence_ = std::move(h); }
  void onRelay(Handler h) { relay_ = std::move(h); }
  void onDesktop(std::function<void(Pc*)> h) { desktop_ = std::move(h); }

  void add(int fd, Entry e) {
    {
      std::lock_guard lock(mu_);
      entries_[fd] = std::move(e);
    }
    poke();
  }

  // Closes every listener and held connection of the PC.
  void drop(Pc* pc) {
    {
      std::lock_guard lock(mu_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.pc == pc) {
          ::close(it->first);
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
    }
    poke();
  }

 private:
  void poke() {
    std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  void loop() {
    std::vector<pollfd> fds;
    for (;;) {
      fds.clear();
      fds.push_back({wake_, POLLIN, 0});
      {
        std::lock_guard lock(mu_);
        for (const auto& [fd, e] : entries_) fds.push_back({fd, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) {
        std::uint64_t n;
        (void)!::read(wake_, &n, sizeof n);
      }
      std::lock_guard lock(mu_);
      for (std::size_t i = 1; i < fds.size(); i++) {
        if (!fds[i].revents) continue;
        auto it = entries_.find(fds[i].fd);
        // Closed meanwhile, or its number reused: everything here is non-blocking, so a wrong
        // guess only costs an EAGAIN.
        if (it == entries_.end()) continue;
        handle(it->first, it->second);
      }
    }
  }

  // Called with mu_ held.
  void handle(int fd, const Entry& e) {
    if (e.kind == Kind::held) {
      char buf[4096];
      for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        ::close(fd);
        entries_.erase(fd);
        return;
      }
    }
    for (;;) {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      if (e.kind == Kind::desktop) {
        ::fcntl(c, F_SETFL, ::fcntl(c, F_GETFL) | O_NONBLOCK);
        entries_[c] = Entry{Kind::held, e.pc, ""};
        if (desktop_) desktop_(e.pc);
      } else if (e.kind == Kind::presence) {
        presence_(c, e);
      } else {
        relay_(c, e);
      }
    }
  }

  std::mutex mu_;
  std::map<int, Entry> entries_;
  int wake_ = -1;
  Handler presence_, relay_;
  std::function<void(Pc*)> desktop_;
};

class Pcs {
 public:
  explicit Pcs(Office& o) : o_(o) {}

  bool start(std::string& error) {
    poller_.onPresence([this](int fd, const Poller::Entry& e) {
      std::thread([this, fd, pc = e.pc] { answerPresence(fd, pc); }).detach();
    });
    poller_.onRelay([this](int fd, const Poller::Entry& e) {
      std::thread([this, fd, pc = e.pc, target = e.target] { relay(fd, pc, target); }).detach();
    });
    poller_.onDesktop([](Pc* pc) { pc->desktopConnections++; });
    if (!poller_.start(error)) return false;

    std::lock_guard officeLock(o_.mu);
    Json& d = o_.description;
    if (!d.contains("pcs") || !d["pcs"].is_array()) {
      d["pcs"] = Json::array({Json{{"name", "studio-pc"}}});
    }
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < d["pcs"].size(); i++) {
      Json& entry = d["pcs"][i];
      if (!entry.is_object()) continue;
      std::string name = str(entry, "name");
      if (name.empty()) continue;
      auto pc = makePc(entry, i);
      if (!pc->online) continue;
      if (!open(*pc, error)) return false;
    }
    Json ready = Json::array();
    for (const auto& pc : pcs_) ready.push_back(Json{{"name", pc->name}, {"address", pc->address}});
    o_.ready["pcs"] = ready;
    return true;
  }

  void adminRoutes(httplib::Server& s) {
    s.Post("/_sim/pc", [this](const httplib::Request& q, httplib::Response& r) { change(q, r); });
    s.Get("/_sim/pcs", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard lock(mu_);
      Json list = Json::array();
      for (const auto& pc : pcs_) list.push_back(describe(*pc));
      r.set_content(Json{{"pcs", list}}.dump(), "application/json");
    });
  }

 private:
  // Called with both locks held; the description entry gets the address the coordinator publishes.
  Pc* makePc(Json& entry, std::size_t index) {
    auto pc = std::make_unique<Pc>();
    pc->name = lower(str(entry, "name"));
    pc->address = str(entry, "address", defaultAddress(index));
    entry["address"] = pc->address;
    applySettings(*pc, entry);
    pcs_.push_back(std::move(pc));
    return pcs_.back().get();
  }

  Pc* find(const std::string& name) {
    for (auto& pc : pcs_) {
      if (pc->name == lower(name)) return pc.get();
    }
    return nullptr;
  }

  // Called with mu_ held.
  bool open(Pc& pc, std::string& error) {
    for (int port = pagePort; port <= lastScalePort; port++) {
      if (pc.ports.count(port)) continue;
      auto* server = new httplib::Server;
      pageRoutes(*server, &pc, port);
      server->new_task_queue = [] { return new DetachedTasks; };
      server->set_socket_options([](socket_t fd) {
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      });
      server->set_keep_alive_timeout(std::max(1, pc.keepAliveS));
      // Only the time limit ends a kept connection, not a number of requests.
      server->set_keep_alive_max_count(1000000);
      server->set_read_timeout(5, 0);
      server->set_write_timeout(5, 0);
      if (!server->bind_to_port(pc.address, port)) {
        error = "cannot listen on " + pc.address + ":" + std::to_string(port);
        close(pc);
        return false;
      }
      pc.servers.push_back(server);
      pc.serverThreads.emplace_back([server] { server->listen_after_bind(); });
      // A stop that came before the server runs would be lost, and its thread never end.
      while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto raw = [&](int port, Poller::Kind kind, const std::string& target) {
      int fd = listenOn(pc.address, port, error);
      if (fd < 0) return false;
      poller_.add(fd, Poller::Entry{kind, &pc, target});
      return true;
    };
    for (const auto& [port, target] : pc.ports) {
      if (!raw(port, Poller::Kind::relay, target)) return close(pc), false;
    }
    if (!pc.ports.count(presencePort) && !pc.noPresence && !raw(presencePort, Poller::Kind::presence, "")) {
      return close(pc), false;
    }
    if (!pc.ports.count(desktopPort) && !raw(desktopPort, Poller::Kind::desktop, "")) return close(pc), false;
    return true;
  }

  // Called with mu_ held: the PC stops answering, as a switched-off PC would.
  void close(Pc& pc) {
    poller_.drop(&pc);
    for (auto* s : pc.servers) s->stop();
    for (auto& t : pc.serverThreads) t.join();
    pc.servers.clear();  // the servers themselves stay allocated for requests still running
    pc.serverThreads.clear();
    for (int fd : pc.relayed) ::shutdown(fd, SHUT_RDWR);
  }

  void pageRoutes(httplib::Server& s, Pc* pc, int port) {
    s.Get("/api/scala", [this, pc](const httplib::Request&, httplib::Response& r) {
      long slow;
      int scale;
      {
        std::lock_guard lock(mu_);
        pc->scaleRequests++;
        slow = pc->slowMs;
        scale = pc->scale;
      }
      sleepMs(slow);
      r.set_content(Json{{"percento", scale}}.dump(), "application/json");
    });
    if (port != pagePort) return;
    s.Post("/api/bussa", [this, pc](const httplib::Request& q, httplib::Response& r) {
      long slow;
      Knock k;
      {
        std::lock_guard lock(mu_);
        Json body = Json::parse(q.body, nullptr, false);
        pc->knocks.push_back(body.is_discarded() ? Json(q.body) : body);
        if (pc->knocks.size() > keptKnocks) pc->knocks.erase(pc->knocks.begin());
        slow = pc->slowMs;
        k = pc->knock;
      }
      sleepMs(slow + k.slowMs);
      if (k.drop) {
        // Headers promising a body that never comes: the connection ends without an answer.
        r.set_content_provider(
            1, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return;
      }
      r.status = k.status;
      if (k.hasBody && k.status == 200) {
        r.set_content(k.body, "application/json");
        return;
      }
      if (k.status != 200) {
        r.set_content("{\"error\":\"knock refused\"}", "application/json");
        return;
      }
      r.set_content(Json{{"entra", k.enter}, {"minuti", k.minutes}, {"chi", k.who}}.dump(), "application/json");
    });
    s.Get("/", [this, pc](const httplib::Request& q, httplib::Response& r) {
      long slow;
      int status;
      std::string lang, state, user;
      {
        std::lock_guard lock(mu_);
        pc->pageRequests++;
        slow = pc->slowMs;
        status = pc->pageStatus;
        lang = pc->lang;
        state = pc->state;
        user = pc->user;
      }
      std::string asked = lower(q.get_param_value("lang"));
      if (pageWords().count(asked)) lang = asked;
      if (!pageWords().count(lang)) lang = "en";
      sleepMs(slow);
      r.status = status;
      r.set_content(status < 500 ? page(pc->name, lang, state, user) : starting(lang), "text/html; charset=utf-8");
    });
  }

  static std::string starting(const std::string& lang) {
    return "<!DOCTYPE html><html lang=\"" + tvx::htmlEscape(lang) +
           "\"><head><meta charset=\"utf-8\"><title>Tavrix</title></head><body><p>Starting...</p></body></html>";
  }

  static std::string page(const std::string& name, const std::string& lang, const std::string& state,
                          const std::string& user) {
    const Words& w = pageWords().at(lang);
    std::string who = presenceWords(lang, state, user);
    std::string dir = lang == "ar" ? " dir=\"rtl\"" : "";
    return "<!DOCTYPE html>\n<html lang=\"" + tvx::htmlEscape(lang) + "\"" + dir +
           ">\n<head><meta charset=\"utf-8\"><title>" + tvx::htmlEscape(tvx::toUpper(name)) +
           "</title>\n<style>body{font-family:sans-serif;background:#0B0F0C;color:#D8F5D0;margin:0;"
           "display:flex;flex-direction:column;min-height:100vh}main{flex:1;display:flex;flex-direction:column;"
           "align-items:center;justify-content:center;gap:14px}button{font-size:16px;padding:12px 22px;"
           "border-radius:10px;border:0}#desktop{background:#C8F0BE;color:#0B0F0C}footer{text-align:center;"
           "color:#4A5A4C;padding:8px}</style></head>\n<body>\n<main>\n<h1 id=\"nome\">" +
           tvx::htmlEscape(tvx::toUpper(name)) + "</h1>\n<p id=\"presenza\">" + tvx::htmlEscape(who) +
           "</p>\n"
           // The page's own handlers leave a mark, so tests can tell whether they ran.
           "<button id=\"desktop\" onclick=\"document.body.dataset.pageClick='desktop'\"><span "
           "class=\"icona\">&#128421;</span> " +
           tvx::htmlEscape(w.desktop) +
           "</button>\n<button id=\"soloapp\" onclick=\"document.body.dataset.pageClick='soloapp'\">" +
           tvx::htmlEscape(w.apps) +
           "</button>\n<button id=\"parla\" onclick=\"document.body.dataset.pageClick='parla'\">" +
           tvx::htmlEscape(w.talk) + "</button>\n</main>\n<footer id=\"piede\">" + tvx::htmlEscape(w.motto) +
           "</footer>\n</body>\n</html>\n";
  }

  void answerPresence(int fd, Pc* pc) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The request is read (up to its blank line) so closing does not reset the connection.
    std::string req;
    char buf[1024];
    while (req.size() < 8192 && req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, static_cast<std::size_t>(n));
    }
    long slow;
    std::string answer;
    {
      std::lock_guard lock(mu_);
      pc->presenceRequests++;
      slow = pc->slowMs;
      if (pc->hasRaw) {
        answer = pc->presenceRaw;
      } else {
        std::string body = Json{{"state", pc->state}, {"user", pc->user}}.dump();
        answer = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body;
      }
    }
    sleepMs(slow);
    for (std::size_t done = 0; done < answer.size();) {
      ssize_t w = ::send(fd, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  void relay(int client, Pc* pc, const std::string& target) {
    ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) & ~O_NONBLOCK);
    int server = dialTarget(target);
    if (server < 0) {
      std::fprintf(stderr, "office-sim: pcs: %s: %s does not answer\n", pc->name.c_str(), target.c_str());
      ::close(client);
      return;
    }
    {
      std::lock_guard lock(mu_);
      pc->relayed.insert(client);
      pc->relayed.insert(server);
    }
    std::thread back([&] {
      copyStream(server, client);
      ::shutdown(client, SHUT_RDWR);
      ::shutdown(server, SHUT_RDWR);
    });
    copyStream(client, server);
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
    back.join();
    {
      std::lock_guard lock(mu_);
      pc->relayed.erase(client);
      pc->relayed.erase(server);
    }
    ::close(client);
    ::close(server);
  }

  // Called with mu_ held.
  Json describe(const Pc& pc) {
    Json ports = Json::object();
    for (const auto& [port, target] : pc.ports) ports[std::to_string(port)] = target;
    Json j{{"name", pc.name},
           {"address", pc.address},
           {"online", pc.online},
           {"presence", Json{{"state", pc.state}, {"user", pc.user}}},
           {"no_presence", pc.noPresence},
           {"slow_ms", pc.slowMs},
           {"page_status", pc.pageStatus},
           {"lang", pc.lang},
           {"scale", pc.scale},
           {"keep_alive_s", pc.keepAliveS},
           {"knock", Json{{"enter", pc.knock.enter},
                          {"minutes", pc.knock.minutes},
                          {"who", pc.knock.who},
                          {"status", pc.knock.status},
                          {"slow_ms", pc.knock.slowMs},
                          {"drop", pc.knock.drop},
                          {"body", pc.knock.hasBody ? Json(pc.knock.body) : Json()}}},
           {"ports", ports},
           {"page_requests", pc.pageRequests},
           {"presence_requests", pc.presenceRequests},
           {"scale_requests", pc.scaleRequests},
           {"desktop_connections", pc.desktopConnections.load()},
           {"knocks", pc.knocks}};
    if (pc.hasRaw) j["presence_raw"] = pc.presenceRaw;
    return j;
  }

  void change(const httplib::Request& q, httplib::Response& r) {
    Json body = Json::parse(q.body, nullptr, false);
    std::string name = lower(str(body, "name"));
    if (!body.is_object() || name.empty()) {
      r.status = 400;
      r.set_content(Json{{"error", "a PC name is needed"}}.dump(), "application/json");
      return;
    }
    std::string error;
    Json out;
    {
      std::lock_guard officeLock(o_.mu);
      std::lock_guard lock(mu_);
      Json& list = o_.description["pcs"];
      Pc* pc = find(name);
      bool added = false;
      if (!pc) {
        Json entry = body;
        entry["name"] = name;
        list.push_back(entry);
        pc = makePc(list.back(), list.size() - 1);
        added = true;
      }
      bool wasOnline = pc->online && !added;
      bool reopen = body.contains("no_presence") || body.contains("ports");
      if (!added) applySettings(*pc, body);
      // The coordinator reads the description, so the mesh tells the same story.
      for (auto& entry : list) {
        if (entry.is_object() && lower(str(entry, "name")) == name) {
          for (auto it = body.begin(); it != body.end(); ++it) {
            if (it.key() != "name") entry[it.key()] = it.value();
          }
        }
      }
      if (wasOnline && (!pc->online || reopen)) close(*pc);
      if (pc->online && (!wasOnline || reopen)) {
        if (!open(*pc, error)) pc->online = false;
      }
      if (added) o_.ready["pcs"].push_back(Json{{"name", pc->name}, {"address", pc->address}});
      out = describe(*pc);
      std::fprintf(stderr, "office-sim: pcs: %s %s\n", pc->name.c_str(), pc->online ? "online" : "offline");
    }
    if (!error.empty()) {
      r.status = 409;
      r.set_content(Json{{"error", error}, {"pc", out}}.dump(), "application/json");
      return;
    }
    r.set_content(out.dump(), "application/json");
  }

  Office& o_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Pc>> pcs_;
  Poller poller_;
};

bool startPcs(Office& o, std::string& error) {
  // Lives until the process ends; the office exits without unwinding.
  auto* pcs = new Pcs(o);
  if (!pcs->start(error)) return false;
  httplib::Server* admin = nullptr;
  {
    std::lock_guard lock(o.mu);
    admin = o.admin;
  }
  if (!admin) {
    // Without the web service the admin routes get a server of their own.
    admin = new httplib::Server;
    int port = admin->bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      error = "cannot listen on 127.0.0.1";
      return false;
    }
    std::thread([admin] { admin->listen_after_bind(); }).detach();
    std::lock_guard lock(o.mu);
    o.ready["pcs_admin"] = "http://127.0.0.1:" + std::to_string(port);
  }
  pcs->adminRoutes(*admin);
  return true;
}

}  // namespace

OFFICE_MODULE("pcs", 20, startPcs);

}  // namespace office
