#pragma once
// Reading back the few things the tests look for in a page's markup.
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::linkui::testing {

// Undoes the HTML escaping of a text or attribute value.
inline std::string decodeHtml(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); i++) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    std::size_t end = s.find(';', i);
    if (end == std::string_view::npos) {
      out += s[i];
      continue;
    }
    std::string_view name = s.substr(i + 1, end - i - 1);
    if (name == "amp") out += '&';
    else if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "quot") out += '"';
    else if (name.size() > 1 && name[0] == '#') out += static_cast<char>(std::stoi(std::string(name.substr(1))));
    else out.append(s.substr(i, end - i + 1));
    i = end;
  }
  return out;
}

// Every start tag of the page, in order.
inline std::vector<std::string> startTags(const std::string& html, const std::string& tag) {
  std::vector<std::string> out;
  std::regex re("<" + tag + "\\b[^>]*>");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it) out.push_back(it->str());
  return out;
}

// The raw (still escaped) value of an attribute in a start tag; `found` tells whether it is there.
inline std::string attribute(const std::string& tag, const std::string& name, bool* found = nullptr) {
  std::smatch m;
  bool ok = std::regex_search(tag, m, std::regex("\\s" + name + "(=\"([^\"]*)\")?[\\s>]"));
  if (found) *found = ok;
  return ok ? m[2].str() : std::string();
}

// The start tag of the element with this id, empty when there is none.
inline std::string tagWithId(const std::string& html, const std::string& id) {
  std::smatch m;
  if (std::regex_search(html, m, std::regex("<[a-z]+\\b[^>]*\\sid=\"" + id + "\"[^>]*>"))) return m.str();
  return {};
}

// The text between the start tag of the element with this id and the next tag.
inline std::string textOfId(const std::string& html, const std::string& id) {
  std::string tag = tagWithId(html, id);
  if (tag.empty()) return {};
  auto at = html.find(tag) + tag.size();
  return decodeHtml(html.substr(at, html.find('<', at) - at));
}

// The contents of the page's script elements, in order.
inline std::vector<std::string> scripts(const std::string& html) {
  std::vector<std::string> out;
  for (std::size_t at = html.find("<script>"); at != std::string::npos; at = html.find("<script>", at)) {
    at += 8;
    out.push_back(html.substr(at, html.find("</script>", at) - at));
  }
  return out;
}

}  // namespace tvx::linkui::testing
