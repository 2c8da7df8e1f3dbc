#pragma once
// A bare JavaScript engine for running the pages' scripts against a small stand-in document.
#include <jsc/jsc.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tvx::linkui::testing {

class ScriptEnv {
 public:
  ScriptEnv() : ctx_(jsc_context_new_with_virtual_machine(machine())) {}
  ~ScriptEnv() { g_object_unref(ctx_); }
  ScriptEnv(const ScriptEnv&) = delete;
  ScriptEnv& operator=(const ScriptEnv&) = delete;

  // Starts over with a fresh global object.
  void reset() {
    g_object_unref(ctx_);
    ctx_ = jsc_context_new_with_virtual_machine(machine());
  }

  // Runs the code; pending promise reactions settle before it returns. Empty on success,
  // else the exception's text.
  std::string run(std::string_view code) {
    jsc_context_clear_exception(ctx_);
    JSCValue* v = jsc_context_evaluate(ctx_, code.data(), static_cast<gssize>(code.size()));
    if (v) g_object_unref(v);
    // An empty evaluation lets the engine run the reactions queued by the first one.
    JSCValue* flush = jsc_context_evaluate(ctx_, "0", -1);
    if (flush) g_object_unref(flush);
    JSCException* e = jsc_context_get_exception(ctx_);
    if (!e) return {};
    char* report = jsc_exception_report(e);
    std::string out = report ? report : "exception";
    g_free(report);
    return out;
  }

  // The value of an expression, as JSON.
  nlohmann::json value(std::string_view expression) {
    std::string code = "JSON.stringify(" + std::string(expression) + ")";
    jsc_context_clear_exception(ctx_);
    JSCValue* v = jsc_context_evaluate(ctx_, code.c_str(), -1);
    nlohmann::json out;
    if (v && jsc_value_is_string(v)) {
      char* s = jsc_value_to_string(v);
      out = nlohmann::json::parse(s, nullptr, false);
      g_free(s);
    }
    if (v) g_object_unref(v);
    return out;
  }

 private:
  // One engine for the whole run: its teardown reaches our sanitized copy of the standard
  // library, whose type checks misread the engine's objects.
  static JSCVirtualMachine* machine() {
    static JSCVirtualMachine* vm = jsc_virtual_machine_new();
    return vm;
  }

  JSCContext* ctx_;
};

}  // namespace tvx::linkui::testing
