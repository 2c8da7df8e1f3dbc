#pragma once
// Queries made by hand and lookups that answer from a table, for the DNS tests.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "linknet/dns_message.h"
#include "linknet/lookup.h"

namespace tvx::linknet::testing {

inline std::string makeQuery(std::uint16_t id, const std::string& name, std::uint16_t type, bool rd = true) {
  dns::Header h;
  h.id = id;
  h.recursionDesired = rd;
  dns::Builder b(h);
  auto n = dns::nameFromText(name);
  if (!n) return {};
  b.question(dns::Question{*n, type, dns::classIN});
  return b.finish().value_or("");
}

// What a fake system resolver answers for one name.
struct Answer {
  Addresses addresses;
  std::optional<Error> error;
};

inline Answer found(Addresses a) { return Answer{std::move(a), std::nullopt}; }
inline Answer notFound(const std::string& name) {
  return Answer{{}, Error("lookup " + name + ": no such host", ErrNoSuchHost)};
}
inline Answer timedOut(const std::string& name) { return Answer{{}, Error("lookup " + name + ": i/o timeout")}; }

struct Call {
  std::string family;
  std::string name;
  Deadline deadline;
};

// A lookup answering from (family, name) entries; any other name is not found. Copies share
// their table and the calls they saw, so it can be handed to tasks that outlive a test's frame.
class TableLookup {
 public:
  TableLookup() : s_(std::make_shared<State>()) {}

  TableLookup& on(const std::string& family, const std::string& name, Answer a) {
    std::lock_guard lock(s_->mu);
    s_->answers[{family, name}] = std::move(a);
    return *this;
  }

  LookupFn fn() const {
    return [s = s_](Deadline d, const std::string& family, const std::string& name) -> Result<Addresses> {
      std::lock_guard lock(s->mu);
      s->calls.push_back(Call{family, name, d});
      auto it = s->answers.find({family, name});
      if (it == s->answers.end()) return notFound(name).error.value();
      if (it->second.error) return *it->second.error;
      return it->second.addresses;
    };
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(s_->mu);
    return s_->calls;
  }

 private:
  struct State {
    std::mutex mu;
    std::map<std::pair<std::string, std::string>, Answer> answers;
    std::vector<Call> calls;
  };
  std::shared_ptr<State> s_;
};

}  // namespace tvx::linknet::testing
