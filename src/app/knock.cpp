#include "app/knock.h"

#include <algorithm>

#include "app/context.h"
#include "app/desktop_notice.h"
#include "app/signals.h"
#include "core/log.h"
#include "core/text.h"
#include "linkauth/account.h"
#include "platform/paths.h"
#include "platform/system_facts.h"
#include "texts/texts.h"

namespace tvx::app {

using namespace std::chrono_literals;

namespace {

// How often the wait looks at the knock-again signal.
constexpr Duration glance = 100ms;

// Waits up to `limit` for a token; true when one came.
bool waitForToken(const KnockParts& p, Duration limit) {
  const auto start = p.clock();
  for (;;) {
    if (p.again && p.again->tryTake()) return true;
    if (p.stop.stop_requested()) return false;
    const Duration left = limit - (p.clock() - start);
    if (left <= Duration::zero()) return false;
    p.sleeper(std::min(left, glance));
  }
}

}  // namespace

KnockParts defaultKnockParts(std::stop_token stop) {
  KnockParts p;
  p.knock = [stop](const std::string& who, const std::string& from, bool insist, const std::function<void()>& slow) {
    return linkknock::KnockQuietlyWith(knockBase, who, from, insist, slow, std::chrono::milliseconds(1500), stop);
  };
  p.stop = stop;
  p.who = [] { return knockerName(supportPath("account"), platform::hostName()); };
  p.from = [] { return platform::hostName(); };
  p.notice = [](const std::string& text) { desktopNotice(text); };
  p.noticeRetry = [](const std::string& text, const std::string& label) { desktopNoticeRetry(text, label); };
  p.again = &knockAgainSignal();
  return p;
}

void askTheKeyboard(const std::string& pc, const KnockParts& p) {
  const std::string PC = toUpper(pc);
  const std::string who = p.who();
  const std::string from = p.from();
  bool insist = false;
  for (;;) {
    if (p.stop.stop_requested()) return;
    linkknock::Answer a =
        p.knock(who, from, insist, [&] { p.notice(fillText(app()->languages.text("knocking"), {PC})); });
    if (p.stop.stop_requested()) return;
    if (a.err) {
      logf("desktop: no answer to the knock on {} ({}): entering as before", pc, a.err->text());
      p.notice("");
      return;
    }
    if (a.enter) {
      p.notice("");
      return;
    }
    logf("desktop: {} is working on {}: waiting {} minutes", a.who, pc, a.minutes);
    p.noticeRetry(fillText(app()->languages.text("busy"), {a.who, PC, std::to_string(a.minutes)}),
                  app()->languages.text("retry_now"));
    // A press left from an earlier wait is not a press for this one.
    if (p.again) {
      while (p.again->tryTake()) {
      }
    }
    const Duration limit = std::min<Duration>(std::chrono::minutes(a.minutes), 30s);
    insist = waitForToken(p, limit);
    if (insist) logf("desktop: knocking again on {} now, insisting", pc);
  }
}

void knockAgain(Queue<bool>& again) { (void)again.tryPut(true); }

std::string knockerName(const std::string& accountStore, const std::string& hostName) {
  const linkauth::Account a = linkauth::Load(accountStore).account;
  if (!a.name.empty()) return a.name;
  if (!a.email.empty()) return a.email;
  return hostName;
}

}  // namespace tvx::app
