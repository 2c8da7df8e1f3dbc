#include "linkknock/knock.h"

#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "core/json.h"
#include "core/sync.h"
#include "linkknock/status_error.h"
#include "linknet/http_client.h"

namespace tvx::linkknock {
namespace {

using json::Json;

// A reply of the PC program is a few dozen bytes; anything near this is not one.
constexpr std::size_t maxReply = 64 * 1024;

const Json* memberOfType(const Json& obj, std::string_view key, Json::value_t type, bool& wrong) {
  const Json* m = json::member(obj, key);
  if (!m || m->is_null()) return nullptr;
  bool fits = type == Json::value_t::number_integer ? json::asInt(*m).has_value() : m->type() == type;
  if (!fits) {
    wrong = true;
    return nullptr;
  }
  return m;
}

}  // namespace

std::string requestBody(const std::string& who, const std::string& from, bool insist) {
  Json body = Json::object();
  body["chi"] = who;
  body["da"] = from;
  if (insist) body["insisti"] = true;
  return json::dump(body);
}

Result<Answer> decodeAnswer(const std::string& body) {
  auto doc = json::parse(body);
  if (!doc) return Error("the knock answer is not JSON");
  if (!doc->is_object()) return Error("the knock answer is not a JSON object");
  bool wrong = false;
  Answer a;
  a.enter = false;
  if (auto* m = memberOfType(*doc, "entra", Json::value_t::boolean, wrong)) a.enter = m->get<bool>();
  if (auto* m = memberOfType(*doc, "minuti", Json::value_t::number_integer, wrong)) {
    auto n = *json::asInt(*m);
    // Beyond a day is no real wait; the next knock comes within 30 s anyway.
    a.minutes = static_cast<int>(n > 1440 ? 1440 : n < -1440 ? -1440 : n);
  }
  if (auto* m = memberOfType(*doc, "chi", Json::value_t::string, wrong)) a.who = m->get<std::string>();
  if (wrong) return Error("the knock answer has a member of the wrong type");
  return a;
}

Answer KnockWith(const std::string& base, const std::string& who, const std::string& from, bool insist,
                 std::stop_token stop) {
  linknet::HTTPRequest q;
  q.method = "POST";
  q.url = base + "/api/bussa";
  q.headers = {{"Content-Type", "application/json"}};
  q.body = requestBody(who, from, insist);
  q.limit = std::chrono::seconds(25);
  q.maxAnswer = maxReply;
  q.stop = stop;
  auto got = linknet::HTTPClient({.noProxy = true}).send(q);
  Answer out;
  if (!got) {
    out.err = got.error();
    return out;
  }
  if (got->status != 200) {
    out.err = StatusError(got->status);
    return out;
  }
  auto a = decodeAnswer(got->body);
  if (!a) {
    out.err = a.error();
    return out;
  }
  if (!a->enter && a->minutes < 1) a->minutes = 1;
  return *a;
}

Answer KnockQuietlyWith(const std::string& base, const std::string& who, const std::string& from, bool insist,
                        const std::function<void()>& slow, Duration patience, std::stop_token stop) {
  Queue<Answer> answer(1);
  std::optional<Answer> got;
  {
    // Joined before the answer is returned; the stop ends the request too.
    std::jthread knock;
    try {
      knock = std::jthread([&] { answer.tryPut(KnockWith(base, who, from, insist, stop)); });
    } catch (const std::system_error&) {
      Answer none;
      none.err = Error("the knock cannot start: no task could be started");
      return none;
    }
    got = answer.take(patience);
    if (!got && slow && !stop.stop_requested()) slow();
    // The knock always puts its answer, so this wait ends with it or with the stop.
    if (!got) got = answer.take(stop);
  }
  if (got && !stop.stop_requested()) return std::move(*got);
  Answer stopped;
  stopped.err = Error("the knock was stopped");
  return stopped;
}

}  // namespace tvx::linkknock
