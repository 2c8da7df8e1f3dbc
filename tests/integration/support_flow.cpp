/*
 * Joins a simulated office and the real app window into one test: the office's settings, altered
 * by settingsChange, become the app's, and the page helpers then run JavaScript in the window.
 * startOffice has to succeed before startApp, which reads office_ unchecked, and the page helpers
 * need app_. A wait that runs out is a fatal failure, while run records a non-fatal one and hands
 * back a null value.
 */
#include "integration/support_flow.h"

#include "core/files.h"

using namespace std::chrono_literals;

namespace tvx::itest {

using json::Json;

void OfficeFlow::TearDown() {
  if (HasFailure()) {
    if (app_) {
      auto src = app_->pageSource();
      std::string logs = app_->logs();
      if (logs.size() > 6000) logs = logs.substr(logs.size() - 6000);
      std::fprintf(stderr, "--- page ---\n%s\n--- app and driver ---\n%s\n", src ? src->substr(0, 3000).c_str() : "",
                   logs.c_str());
    }
    if (office_) std::fprintf(stderr, "--- office ---\n%s\n", office_->logs().c_str());
  }
  // The app is stopped first, so it does not spend its last moments calling an office that is
  // already gone.
  app_.reset();
  office_.reset();
}

void OfficeFlow::startOffice(const Json& description) {
  auto o = OfficeSim::start(description);
  ASSERT_TRUE(o.ok()) << o.error().text();
  office_ = std::move(o).value();
}

void OfficeFlow::startApp(std::function<void(const std::string&)> prepare, std::vector<std::string> env,
                          const std::string& binary) {
  AppOptions opts;
  opts.binary = binary;
  opts.settings = office_->settings();
  for (const auto& [key, value] : settingsChange.items()) {
    // A null takes the member out instead of passing null on, so a test can start the app with a
    // setting absent.
    if (value.is_null()) {
      opts.settings->erase(key);
    } else {
      (*opts.settings)[key] = value;
    }
  }
  opts.prepare = std::move(prepare);
  opts.env = std::move(env);
  auto a = AppSession::start(opts);
  ASSERT_TRUE(a.ok()) << a.error().text();
  app_ = std::move(a).value();
}

void OfficeFlow::signInThroughPage(const std::string& email, const std::string& password) {
  waitFor("return !!document.getElementById('m') && !!document.getElementById('b')");
  // Dumping the strings as JSON gives quoted, escaped JavaScript literals, so a quote or backslash
  // in a password cannot break the script.
  Json r = run("const m = document.getElementById('m'), p = document.getElementById('p');"
               "m.value = " + json::dump(Json(email)) + "; p.value = " + json::dump(Json(password)) +
               "; document.getElementById('b').click(); return true;");
  ASSERT_EQ(r, true);
}

void OfficeFlow::waitFor(const std::string& predicate, std::chrono::seconds limit) {
  Status st = app_->waitUntil(predicate, limit);
  ASSERT_TRUE(st.ok()) << st.error().text();
}

void OfficeFlow::waitForText(const std::string& text, std::chrono::seconds limit) {
  waitFor("return !!document.body && document.body.innerText.indexOf(" + json::dump(Json(text)) + ") >= 0", limit);
}

void OfficeFlow::waitForPcPage(const std::string& pc, std::chrono::seconds limit) {
  std::string upper = pc;
  // toupper is undefined for negative values, hence the cast through unsigned char; studio-pc
  // becomes STUDIO-PC.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  waitFor("return location.href.indexOf('http://127.0.0.1:8765/') === 0 && document.title === " +
              json::dump(Json(upper)) + " && !!document.getElementById('desktop')",
          limit);
}

Json OfficeFlow::run(const std::string& body) {
  auto r = app_->executeScript(body);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.ok() ? *r : Json();
}

std::string OfficeFlow::text(const std::string& key) {
  Json t = run("return window.TVX_T ? TVX_T[" + json::dump(Json(key)) + "] : null");
  return t.is_string() ? t.get<std::string>() : std::string();
}

std::string OfficeFlow::appLog() {
  if (!app_) return {};
  auto t = files::read(app_->supportDir() + "/app.log");
  return t ? *t : std::string();
}

}  // namespace tvx::itest
