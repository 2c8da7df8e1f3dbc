// The office's update service: the version check (GET /api/link-version) and the download of a
// signed archive of the next version of the app (GET /download/PLATFORM), on a server of its own
// that writes every byte itself, so a line can be cut, held or answered wrongly at any point.
//
// Only an office whose description has an "update" member serves updates:
//   "update": {"versions": {"linux": "26.017", "mac": "26.017"}, "pad_bytes": 4194304}
// At start-up the office copies the staged bundle of this build, puts the next version's program
// in it, makes a fresh signing key pair (and a second one, for the archive signed by another key)
// with the release tool, packs the archive, and writes "update_service" and "update_public_key"
// into the settings file. "pad_bytes" adds a file of that many random bytes to the bundle.
//
// Admin routes (on the web service's address):
//   POST /_sim/update  faults for the next download answers; members given replace the old ones:
//     "drop_after": N, "drops": K     the next K answers end the connection after N body bytes
//     "stall_after": N, "stalls": K   the next K answers send N body bytes and then nothing
//     "whole_to_range": K             the next K resumed requests get 200 and the whole archive
//     "wrong_range": K                the next K resumed answers name a first byte one too far
//     "status": S                     every download answers S (0: normal)
//     "archive": "good" | "other_key" | "changed" | "escaping"
//                                     signed by another key; a file changed after signing; an
//                                     entry that leaves its folder
//     "versions": {...}               the version check's answer
//     "reset": true                   every fault back to none first
//   GET  /_sim/update  the faults, each archive's size and SHA-256, and every download request
//                      with its Range header, status and the body bytes sent.
#include <archive.h>
#include <archive_entry.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "core/files.h"
#include "core/json_record.h"
#include "core/sha256.h"
#include "office.h"
#include "linknet/socket.h"
#include "platform/archives.h"
#include "platform/process.h"

namespace office {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlock = 65536;
using Conn = tvx::linknet::Socket;

std::string randomBytes(std::size_t n) {
  std::mt19937_64 gen(std::random_device{}());
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t v = gen();
    for (std::size_t k = 0; k < 8 && i + k < n; k++) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

bool release(const std::vector<std::string>& args, std::string& out, std::string& error) {
  tvx::process::Launch l;
  l.argv = {TVX_OFFICE_RELEASE};
  l.argv.insert(l.argv.end(), args.begin(), args.end());
  auto r = tvx::process::run(l, std::chrono::minutes(5));
  if (!r) {
    error = r.error().text();
    return false;
  }
  if (!r->status.success()) {
    error = "tavrix-release " + args[0] + ": " + r->err;
    return false;
  }
  out = r->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return true;
}

// A ZIP whose entries are kept as they are: the app's folder with a program of random bytes (so
// the archive is big enough to be taken for the app) and one entry that climbs out of the folder.
bool escapingArchive(const std::string& path, std::string& error) {
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_format_option(a, "zip", "compression", "store");
  bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  auto add = [&](const std::string& name, const std::string& data, mode_t mode) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, mode);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    ok = ok && archive_write_header(a, e) == ARCHIVE_OK &&
         archive_write_data(a, data.data(), data.size()) == static_cast<la_ssize_t>(data.size());
    archive_entry_free(e);
  };
  add("TavrixLink.app/Contents/MacOS/TavrixLink", randomBytes(6 << 20), 0755);
  add("TavrixLink.app/../../escaped-by-update", "this file must never be written\n", 0644);
  if (!ok) error = std::string("cannot write the escaping archive: ") + archive_error_string(a);
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

struct Request {
  std::string path;
  std::string range;
  int status = 0;
  std::int64_t sent = 0;
};

class Updates {
 public:
  bool prepare(Office& o, const Json& d, std::string& error) {
    if (auto v = d.find("versions"); v != d.end() && v->is_object()) versions_ = *v;
    // A stripped program packs to less than the smallest archive the app takes for itself.
    std::int64_t pad = 4 << 20;
    take(d, "pad_bytes", pad);
    const std::string stage = o.folder + "/update-release";
    const std::string app = stage + "/TavrixLink.app";
    std::error_code ec;
    fs::remove_all(stage, ec);
    fs::create_directories(stage, ec);
    fs::copy(TVX_OFFICE_BUNDLE, app, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) return (error = "cannot copy the app's bundle: " + ec.message()), false;
    fs::remove_all(app + "/Contents/_CodeSignature", ec);
    fs::copy_file(TVX_OFFICE_NEXT_APP, app + "/Contents/MacOS/TavrixLink", fs::copy_options::overwrite_existing, ec);
    if (ec) return (error = "cannot copy the next version's program: " + ec.message()), false;
    if (pad > 0) {
      auto w = tvx::files::write(app + "/Contents/Resources/padding", randomBytes(static_cast<std::size_t>(pad)), 0644);
      if (!w) return (error = w.error().text()), false;
    }
    std::string out;
    if (!release({"keygen", stage + "/other.key"}, out, error)) return false;
    if (!release({"pack", app, stage + "/other.key", stage + "/other.zip"}, out, error)) return false;
    if (!release({"keygen", stage + "/release.key"}, publicKey_, error)) return false;
    if (!release({"pack", app, stage + "/release.key", stage + "/good.zip"}, out, error)) return false;
    // A signed bundle with one file changed afterwards.
    {
      auto config = tvx::files::read(app + "/Contents/Resources/config");
      std::string changed = (config ? *config : std::string()) + "\n# changed after signing\n";
      if (auto w = tvx::files::write(app + "/Contents/Resources/config", changed, 0644); !w) {
        return (error = w.error().text()), false;
      }
      if (auto p = tvx::platform::packArchive(stage, "TavrixLink.app", stage + "/changed.zip"); !p) {
        return (error = p.error().text()), false;
      }
    }
    if (!escapingArchive(stage + "/escaping.zip", error)) return false;
    for (const char* kind : {"good", "other_key", "changed", "escaping"}) {
      std::string file = std::string(kind) == "other_key" ? "other" : kind;
      auto data = tvx::files::read(stage + "/" + file + ".zip");
      if (!data) return (error = data.error().text()), false;
      archives_[kind] = std::move(*data);
    }
    fs::remove_all(app, ec);
    return true;
  }

  bool listen(Office& o, std::string& error) {
    auto listener = tvx::linknet::listenTcp("127.0.0.1:0", 64);
    if (!listener) {
      error = listener.error().text();
      return false;
    }
    const int port = tvx::linknet::localPort(*listener);
    fd_ = listener->release();
    std::string url = "http://127.0.0.1:" + std::to_string(port);
    std::lock_guard lock(o.mu);
    o.settings["update_service"] = url;
    o.settings["update_public_key"] = publicKey_;
    o.ready["update"] = Json{{"url", url}, {"public_key", publicKey_}};
    o.serveLater.push_back([this] { std::thread([this] { acceptLoop(); }).detach(); });
    return true;
  }

  void routes(httplib::Server& s) {
    s.Post("/_sim/update", [this](const httplib::Request& q, httplib::Response& r) { change(q, r); });
    s.Get("/_sim/update", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(view().dump(), "application/json");
    });
  }

 private:
  struct Faults {
    std::int64_t dropAfter = 0;
    int drops = 0;
    std::int64_t stallAfter = 0;
    int stalls = 0;
    int wholeToRange = 0;
    int wrongRange = 0;
    int status = 0;
    std::string archive = "good";
  };
  // The archive is named by the admin route and checked there, so it stays out of the table.
  friend auto jsonFields(const Faults*) {
    using tvx::json::field;
    return std::tuple{field("drop_after", &Faults::dropAfter),     field("drops", &Faults::drops),
                      field("stall_after", &Faults::stallAfter),   field("stalls", &Faults::stalls),
                      field("whole_to_range", &Faults::wholeToRange), field("wrong_range", &Faults::wrongRange),
                      field("status", &Faults::status)};
  }

  void change(const httplib::Request& q, httplib::Response& r) {
    Json body = Json::parse(q.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      r.status = 400;
      return r.set_content(R"({"error":"bad request"})", "application/json");
    }
    std::lock_guard lock(mu_);
    bool reset = false;
    take(body, "reset", reset);
    if (reset) faults_ = Faults{};
    tvx::json::readFields(body, faults_);
    std::string archive = faults_.archive;
    take(body, "archive", archive);
    if (!archives_.contains(archive)) {
      r.status = 400;
      return r.set_content(R"({"error":"no such archive"})", "application/json");
    }
    faults_.archive = archive;
    if (auto v = body.find("versions"); v != body.end() && v->is_object()) versions_ = *v;
    r.set_content(viewLocked().dump(), "application/json");
  }

  Json view() {
    std::lock_guard lock(mu_);
    return viewLocked();
  }

  Json faultsJson() const {
    Json j = tvx::json::encode(faults_);
    j["archive"] = faults_.archive;
    return j;
  }

  Json viewLocked() const {
    Json archives = Json::object();
    for (const auto& [kind, data] : archives_) {
      archives[kind] = Json{{"size", data.size()}, {"sha256", tvx::sha256Hex(data)}};
    }
    Json requests = Json::array();
    for (const auto& q : requests_) {
      requests.push_back(Json{{"path", q.path}, {"range", q.range}, {"status", q.status}, {"sent", q.sent}});
    }
    return Json{{"versions", versions_},
                {"public_key", publicKey_},
                {"faults", faultsJson()},
                {"archives", archives},
                {"requests", requests}};
  }

  void acceptLoop() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::thread([this, c] {
        tvx::linknet::Socket conn(c);
        serve(conn);
      }).detach();
    }
  }

  static bool answer(Conn& fd, int status, const std::string& reason, const std::string& body,
                     const std::string& type = "text/plain") {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return fd.writeAll(head) && fd.writeAll(body);
  }

  // Holds a stalled answer open until the peer gives up (or ten minutes pass).
  static void holdUntilClosed(Conn& fd) {
    pollfd p{fd.fd(), POLLIN | POLLRDHUP, 0};
    for (int i = 0; i < 600; i++) {
      p.revents = 0;
      int n = ::poll(&p, 1, 1000);
      if (n < 0 && errno != EINTR) return;
      if (n > 0 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP))) return;
      if (n > 0 && (p.revents & POLLIN)) {
        char buf[4096];
        if (fd.read(buf, sizeof buf) <= 0) return;
      }
    }
  }

  void serve(Conn& fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (head.size() > 16384) {
        answer(fd, 431, "Request Header Fields Too Large", "");
        return;
      }
      long n = fd.read(buf, sizeof buf);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    std::string line = head.substr(0, head.find("\r\n"));
    std::string method = line.substr(0, line.find(' '));
    std::string path;
    if (auto sp = line.find(' '); sp != std::string::npos) path = line.substr(sp + 1, line.find(' ', sp + 1) - sp - 1);
    std::string range = header(head, "range");

    if (method != "GET") return void(answer(fd, 405, "Method Not Allowed", ""));
    if (path == "/api/link-version") {
      Json v;
      {
        std::lock_guard lock(mu_);
        v = versions_;
      }
      answer(fd, 200, "OK", v.dump(), "application/json");
      return;
    }
    bool offered = false;
    if (path.starts_with("/download/")) {
      std::lock_guard lock(mu_);
      offered = versions_.contains(path.substr(10));
    }
    if (!offered) {
      answer(fd, 404, "Not Found", "no such download\n");
      return;
    }
    download(fd, path, range);
  }

  // The value of a header of the request's head, by its lower-case name.
  static std::string header(const std::string& head, const std::string& name) {
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
      std::size_t end = head.find("\r\n", pos + 2);
      std::string l = head.substr(pos + 2, end - pos - 2);
      if (auto colon = l.find(':'); colon != std::string::npos) {
        std::string key = l.substr(0, colon);
        for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (key == name) {
          std::string value = l.substr(colon + 1);
          value.erase(0, value.find_first_not_of(" \t"));
          return value;
        }
      }
      pos = end;
    }
    return {};
  }

  void download(Conn& fd, const std::string& path, const std::string& range) {
    const std::string* data = nullptr;
    Faults f;
    bool drop = false, stall = false, whole = false, wrong = false;
    std::size_t entry = 0;
    {
      std::lock_guard lock(mu_);
      f = faults_;
      data = &archives_.at(f.archive);
      if (faults_.drops > 0) drop = faults_.drops-- > 0;
      if (faults_.stalls > 0) stall = faults_.stalls-- > 0;
      if (!range.empty() && faults_.wholeToRange > 0) whole = faults_.wholeToRange-- > 0;
      if (!range.empty() && !whole && faults_.wrongRange > 0) wrong = faults_.wrongRange-- > 0;
      entry = requests_.size();
      requests_.push_back(Request{path, range, 0, 0});
    }
    auto note = [&](int status, std::int64_t sent) {
      std::lock_guard lock(mu_);
      requests_[entry].status = status;
      requests_[entry].sent = sent;
    };
    if (f.status != 0 && f.status != 200) {
      note(f.status, 0);
      answer(fd, f.status, "As Set", "");
      return;
    }
    const auto size = static_cast<std::int64_t>(data->size());
    std::int64_t from = 0;
    int status = 200;
    std::string extra;
    if (!range.empty() && !whole) {
      long long n = -1;
      char dash = 0;
      if (std::sscanf(range.c_str(), "bytes=%lld%c", &n, &dash) != 2 || dash != '-' || n < 0 || n >= size) {
        note(416, 0);
        answer(fd, 416, "Range Not Satisfiable", "");
        return;
      }
      from = n;
      status = 206;
      extra = "Content-Range: bytes " + std::to_string(wrong ? from + 1 : from) + "-" + std::to_string(size - 1) + "/" +
              std::to_string(size) + "\r\n";
    }
    std::string headText = "HTTP/1.1 " + std::to_string(status) + (status == 206 ? " Partial Content" : " OK") +
                           "\r\nContent-Type: application/zip\r\nContent-Length: " + std::to_string(size - from) +
                           "\r\n" + extra + "Connection: close\r\n\r\n";
    note(status, 0);
    if (!fd.writeAll(headText)) return;
    std::int64_t limit = size - from;
    if (drop) limit = std::min(limit, f.dropAfter);
    if (stall) limit = std::min(limit, f.stallAfter);
    std::int64_t sent = 0;
    while (sent < limit) {
      auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(kBlock), limit - sent));
      if (!fd.writeAll(data->data() + from + sent, n)) break;
      sent += static_cast<std::int64_t>(n);
      note(status, sent);
    }
    if (stall && sent == limit) holdUntilClosed(fd);
  }

  int fd_ = -1;
  std::mutex mu_;
  std::string publicKey_;
  Json versions_ = Json{{"linux", TVX_OFFICE_NEXT_VERSION}, {"mac", TVX_OFFICE_NEXT_VERSION}};
  std::map<std::string, std::string> archives_;
  Faults faults_;
  std::vector<Request> requests_;
};

bool startUpdates(Office& o, std::string& error) {
  Json d;
  {
    std::lock_guard lock(o.mu);
    auto it = o.description.find("update");
    if (it == o.description.end()) return true;
    d = it->is_object() ? *it : Json::object();
  }
  // Lives until the process ends; the office exits without unwinding.
  auto* u = new Updates;
  if (!u->prepare(o, d, error) || !u->listen(o, error)) return false;
  if (!o.admin) {
    error = "the web service must start first";
    return false;
  }
  u->routes(*o.admin);
  return true;
}

}  // namespace

OFFICE_MODULE("update", 5, startUpdates);

}  // namespace office
