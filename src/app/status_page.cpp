/*
 * Builds the waiting page as one HTML string and puts it in the app's window. Callers on other
 * tasks hand over a text key or a function; it travels through the window handle to the window's
 * thread, where the words are looked up and the page is assembled. The logo's data URL is built
 * once and shared by later pages.
 */
#include "app/status_page.h"

#include "app/context.h"
#include "app/version.h"
#include "app/window_handle.h"
#include "core/text.h"
#include "linkui/data_url.h"
#include "linkui/font_stack.h"
#include "texts/texts.h"

namespace tvx::embedded {
std::string_view logo_png();
}

namespace tvx::app {

// The static is built on the first call, which C++ guards against concurrent callers; later calls
// get a reference to the same string.
const std::string& logoDataURL() {
  static const std::string url = linkui::LogoDataURL(embedded::logo_png());
  return url;
}

namespace {

// Three dots that light up in turn below the message: every status page stands for work that goes on.
constexpr std::string_view waitingStyle =
    "<style>.tvx-wait{display:flex;gap:8px;margin-top:20px}"
    ".tvx-wait i{width:7px;height:7px;border-radius:50%;background:#7FA67A;opacity:.25;"
    "animation:tvx-wait 1.2s ease-in-out infinite}"
    ".tvx-wait i:nth-child(2){animation-delay:.2s}.tvx-wait i:nth-child(3){animation-delay:.4s}"
    "@keyframes tvx-wait{40%{opacity:1}}</style>";

}  // namespace

std::string statusPage(const std::string& message) { return statusPage(message, app()->languages.All()); }

std::string statusPage(const std::string& message, const texts::Texts& t) {
  const std::string& lang = t.at("lang");
  std::string html;
  html.reserve(logoDataURL().size() + message.size() + 1536);
  // Both values land inside quoted attributes, where a bare quote would end the attribute early,
  // hence the escaping.
  html += "<!doctype html><html lang=\"" + htmlEscape(lang) + "\" dir=\"" + htmlEscape(t.at("dir")) +
          "\"><meta charset=\"utf-8\"><title>TavrixLink</title>";
  html += waitingStyle;
  html += "\n";
  html +=
      "<body style=\"margin:0;min-height:100vh;display:flex;flex-direction:column;align-items:center;"
      "justify-content:center;font:15px " +
      linkui::fontStack("Menlo", lang) + ";background:#0B0F0C;color:#7FA67A\">";
  html += "<img src=\"" + logoDataURL() + "\" style=\"width:300px;margin-bottom:22px\" alt=\"\">";
  html += "<div style=\"text-align:center;max-width:560px;padding:0 24px;line-height:1.5\">" + message + "</div>";
  html += "<div class=\"tvx-wait\" aria-hidden=\"true\"><i></i><i></i><i></i></div>";
  html += "<div style=\"position:fixed;bottom:10px;right:14px;font-size:12px;color:#4A5A4C\">";
  html += std::string(kProductName) + " " + std::string(kVersion) + "</div></body>";
  return html;
}

// The handle's answer is dropped: with no window published, nothing is shown and `message` is
// never called.
void showStatus(WindowHandle& window, std::function<std::string()> message) {
  window.onWindow([message = std::move(message)](platform::Window& w) { w.setHtml(statusPage(message())); });
}

// `key` is captured by value because the lambda runs on the window's thread, possibly after this
// call has returned.
void showStatusText(WindowHandle& window, const std::string& key) {
  showStatus(window, [key] { return app()->languages.text(key); });
}

void showStatus(std::function<std::string()> message) { showStatus(app()->window, std::move(message)); }
void showStatusText(const std::string& key) { showStatusText(app()->window, key); }

}  // namespace tvx::app
