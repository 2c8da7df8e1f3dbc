#include "app/status_page.h"

#include "app/version.h"
#include "app/window_handle.h"
#include "linkui/data_url.h"
#include "texts/texts.h"

namespace tvx::embedded {
std::string_view logo_png();
}

namespace tvx::app {

const std::string& logoDataURL() {
  static const std::string url = linkui::LogoDataURL(embedded::logo_png());
  return url;
}

std::string statusPage(const std::string& message) {
  std::string html;
  html.reserve(logoDataURL().size() + message.size() + 1024);
  html += "<!doctype html><meta charset=\"utf-8\"><title>TavrixLink</title>\n";
  html +=
      "<body style=\"margin:0;min-height:100vh;display:flex;flex-direction:column;align-items:center;"
      "justify-content:center;font:15px Menlo,monospace;background:#0B0F0C;color:#7FA67A\">";
  html += "<img src=\"" + logoDataURL() + "\" style=\"width:300px;margin-bottom:22px\" alt=\"\">";
  html += "<div style=\"text-align:center;max-width:560px;padding:0 24px;line-height:1.5\">" + message + "</div>";
  html += "<div style=\"position:fixed;bottom:10px;right:14px;font-size:12px;color:#4A5A4C\">";
  html += std::string(kProductName) + " " + std::string(kVersion) + "</div></body>";
  return html;
}

void showStatus(std::function<std::string()> message) {
  onWindow([message = std::move(message)](platform::Window& w) { w.setHtml(statusPage(message())); });
}

void showStatusText(const std::string& key) {
  showStatus([key] { return texts::text(key); });
}

}  // namespace tvx::app
