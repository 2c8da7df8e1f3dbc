#include "linknet/dns_answer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "linknet/dns_message.h"
#include "linknet/lookup.h"

namespace tvx::linknet {

namespace {

using namespace std::chrono_literals;

constexpr auto answerLimit = 5s;
// A stream carries a resolver's few questions; more at once wait for one to be answered.
constexpr int maxQuestionsAtOnce = 8;
constexpr std::uint32_t answerTtl = 60;

std::optional<std::string> failure(const dns::Query& q, std::uint8_t rcode) {
  dns::Header h;
  h.id = q.header.id;
  h.response = true;
  h.recursionAvailable = true;
  h.rcode = rcode;
  dns::Builder b(h);
  if (!b.question(q.question)) return std::nullopt;
  return b.finish();
}

// The record for one address, when the address suits the question's type.
std::optional<std::string> recordData(std::uint16_t type, const std::string& address) {
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    if (type != dns::typeA) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(&v4), 4);
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    if (type != dns::typeA) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(&v6) + 12, 4);
  }
  if (type != dns::typeAAAA) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(&v6), 16);
}

}  // namespace

std::optional<std::string> answerName(std::string_view query) { return answerName(query, lookupName); }

std::optional<std::string> answerName(std::string_view query, const LookupFn& lookup) {
  auto q = dns::parseQuery(query);
  if (!q) return std::nullopt;

  dns::Header h;
  h.id = q->header.id;
  h.response = true;
  h.recursionDesired = q->header.recursionDesired;
  h.recursionAvailable = true;
  h.rcode = dns::rcodeSuccess;
  dns::Builder b(h);
  if (!b.question(q->question)) return std::nullopt;

  std::uint16_t type = q->question.type;
  if (type != dns::typeA && type != dns::typeAAAA) return b.finish();

  auto found = lookup(std::chrono::steady_clock::now() + answerLimit, type == dns::typeA ? "ip4" : "ip6",
                      q->question.name.text());
  if (!found.ok()) {
    return failure(*q, isError(found.error(), ErrNoSuchHost) ? dns::rcodeNameError : dns::rcodeServerFailure);
  }
  for (const auto& address : *found) {
    auto data = recordData(type, address);
    if (!data) continue;
    if (!b.answer(dns::Record{q->question.name, type, dns::classIN, answerTtl, std::move(*data)})) return std::nullopt;
  }
  return b.finish();
}

void answerNames(Socket conn) { answerNames(std::move(conn), lookupName); }

void answerNames(Socket conn, const LookupFn& lookup) {
  // A resolver asks for A and AAAA at once on one stream; each question is answered on a task of
  // its own, so a slow system lookup for one does not spend the other's time. Responses go out
  // whole, in the order they are ready; the asker matches them by ID.
  std::mutex mu;  // guards the values below and every write
  std::condition_variable_any done;
  int running = 0;
  bool failed = false;
  {
    std::vector<std::jthread> tasks;
    std::string msg;
    for (;;) {
      unsigned char len[2];
      if (!conn.readFull(len, 2)) break;
      msg.resize((std::size_t{len[0]} << 8) | len[1]);
      if (!msg.empty() && !conn.readFull(msg.data(), msg.size())) break;
      {
        std::unique_lock lock(mu);
        done.wait(lock, [&] { return failed || running < maxQuestionsAtOnce; });
        if (failed) break;
        running++;
      }
      auto answer = [&, query = msg] {
        auto response = answerName(query, lookup);
        std::string framed;
        if (response) {
          framed.reserve(2 + response->size());
          framed.push_back(static_cast<char>(response->size() >> 8));
          framed.push_back(static_cast<char>(response->size() & 0xFF));
          framed += *response;
        }
        std::lock_guard lock(mu);
        running--;
        if (!failed && (!response || !conn.writeAll(framed))) {
          failed = true;
          conn.shutdownBoth();  // ends the read above
        }
        done.notify_all();
      };
      try {
        tasks.emplace_back(answer);
      } catch (const std::system_error&) {
        answer();  // no thread to be had: this question is answered here
      }
    }
  }  // every question under way is answered (or fails) before the stream closes
  conn.close();
}

}  // namespace tvx::linknet
