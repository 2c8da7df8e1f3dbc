#include "core/json.h"

#include <cmath>
#include <limits>

#include "core/text.h"

namespace tvx::json {

std::optional<Json> parse(std::string_view text) {
  Json v = Json::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  if (it != obj.end()) return &*it;
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (equalFold(i.key(), key)) return &i.value();
  }
  return nullptr;
}

std::optional<std::int64_t> asInt(const Json& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return v.get<std::int64_t>();
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // A number written with an exponent but no fraction (1e3) is still whole.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

bool read(const Json& obj, std::string_view key, std::string& out) {
  const Json* m = member(obj, key);
  if (!m || !m->is_string()) return false;
  out = m->get<std::string>();
  return true;
}

bool read(const Json& obj, std::string_view key, bool& out) {
  const Json* m = member(obj, key);
  if (!m || !m->is_boolean()) return false;
  out = m->get<bool>();
  return true;
}

bool read(const Json& obj, std::string_view key, std::int64_t& out) {
  const Json* m = member(obj, key);
  if (!m) return false;
  auto n = asInt(*m);
  if (!n) return false;
  out = *n;
  return true;
}

bool read(const Json& obj, std::string_view key, int& out) {
  std::int64_t n = 0;
  if (!read(obj, key, n) || n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return false;
  out = static_cast<int>(n);
  return true;
}

bool read(const Json& obj, std::string_view key, double& out) {
  const Json* m = member(obj, key);
  if (!m || !m->is_number()) return false;
  out = m->get<double>();
  return true;
}

bool read(const Json& obj, std::string_view key, std::vector<std::string>& out) {
  const Json* m = member(obj, key);
  if (!m || !m->is_array()) return false;
  std::vector<std::string> list;
  for (const auto& e : *m) {
    if (!e.is_string()) return false;
    list.push_back(e.get<std::string>());
  }
  out = std::move(list);
  return true;
}

bool read(const Json& obj, std::string_view key, std::map<std::string, std::string>& out) {
  const Json* m = member(obj, key);
  if (!m || !m->is_object()) return false;
  std::map<std::string, std::string> map;
  for (auto it = m->begin(); it != m->end(); ++it) {
    if (!it.value().is_string()) return false;
    map[it.key()] = it.value().get<std::string>();
  }
  out = std::move(map);
  return true;
}

std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dumpIndented(const Json& v) { return v.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace tvx::json
