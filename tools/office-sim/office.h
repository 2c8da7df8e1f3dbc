#pragma once
// The demo office: its description, the files it writes, and the module registry.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "secrets.h"

namespace office {

using Json = nlohmann::ordered_json;

struct Office {
  Json description;        // the office description as read
  Json settings = Json::object();  // the run-time settings file for the app (TAVRIX_SETTINGS)
  Json ready = Json::object();     // what the office listens on, for tests
  std::string folder;              // where the office keeps its own files (beside the settings file)
  // The admin routes of every module hang on the web service's server (loopback only).
  httplib::Server* admin = nullptr;
  std::mutex mu;  // guards description changes made through admin routes
  // Servers that start serving only once every module has added its routes (httplib's route
  // tables must not change while it serves).
  std::vector<std::function<void()>> serveLater;
};

// A module starts its servers on its own threads and returns; false with a message on failure.
using StartFn = std::function<bool(Office&, std::string& error)>;

struct Module {
  std::string name;
  int order;  // lower starts first; the web service is 0 and owns `admin`
  StartFn start;
};

std::vector<Module>& modules();

// Reads a member of a description into `out` when it is there with the right type.
template <typename T>
inline void take(const Json& o, const char* key, T& out) {
  if (!o.is_object()) return;
  auto it = o.find(key);
  if (it == o.end()) return;
  if constexpr (std::is_same_v<T, std::string>) {
    if (it->is_string()) out = it->template get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) out = it->template get<bool>();
  } else {
    if (it->is_number_integer()) out = it->template get<T>();
  }
}

using coordination::sameSecret;

struct Registrar {
  Registrar(std::string name, int order, StartFn fn) { modules().push_back({std::move(name), order, std::move(fn)}); }
};

}  // namespace office

#define OFFICE_MODULE_CAT2(a, b) a##b
#define OFFICE_MODULE_CAT(a, b) OFFICE_MODULE_CAT2(a, b)
#define OFFICE_MODULE(name, order, fn) static ::office::Registrar OFFICE_MODULE_CAT(officeModule_, __LINE__)(name, order, fn)
