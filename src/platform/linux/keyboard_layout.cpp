/*
 * Finds a readable name for the keyboard layout active on the X display. keyboardLayoutName asks
 * XKB for the active group, takes the layout and variant at that position from the rules names
 * property, and has xkbDescription look them up in the rules XML. If that gives no text, it falls
 * back to the group's own name. Nothing is kept between calls, so each lookup by rules names reads
 * and parses the file again.
 */
#include "platform/keyboard_layout.h"

#include <cstdlib>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "core/files.h"
#include "core/text.h"
// Xlib defines Status and the like as macros: it comes after our own headers.
#include "platform/linux/x_connection.h"
#include <X11/XKBlib.h>
#include <X11/extensions/XKBrules.h>

namespace tvx::platform {
namespace {

constexpr const char* rulesFile = "/usr/share/X11/xkb/rules/evdev.xml";

// Looks at direct children only and returns the first match. A null parent gives null, so lookups
// can be chained without checks in between.
const xmlNode* child(const xmlNode* n, const char* name) {
  for (const xmlNode* c = n ? n->children : nullptr; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, reinterpret_cast<const xmlChar*>(name)) == 0) return c;
  }
  return nullptr;
}

std::string textOf(const xmlNode* n) {
  if (!n) return "";
  // libxml2 hands back a copy that the caller must release with xmlFree.
  xmlChar* t = xmlNodeGetContent(n);
  std::string out = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return trimSpace(out);
}

// A <layout> or <variant> element's name and description, from its <configItem>.
std::pair<std::string, std::string> item(const xmlNode* n) {
  const xmlNode* config = child(n, "configItem");
  return {textOf(child(config, "name")), textOf(child(config, "description"))};
}

// Empty fields are kept so that positions still match group numbers: ",nodeadkeys" gives {"",
// "nodeadkeys"}, so group 1 gets nodeadkeys. Null or empty input gives one empty string.
std::vector<std::string> splitCommas(const char* s) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* p = s ? s : ""; *p; p++) {
    if (*p == ',') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  out.push_back(cur);
  return out;
}

}  // namespace

// Gives an empty string when the XML cannot be parsed or when the layout, or the variant asked
// for, is not listed.
std::string xkbDescription(std::string_view rulesXml, const std::string& layout, const std::string& variant) {
  xmlDoc* doc = xmlReadMemory(rulesXml.data(), static_cast<int>(rulesXml.size()), "rules.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return "";
  std::string found;
  const xmlNode* list = child(xmlDocGetRootElement(doc), "layoutList");
  for (const xmlNode* l = list ? list->children : nullptr; l && found.empty(); l = l->next) {
    if (l->type != XML_ELEMENT_NODE) continue;
    auto [name, description] = item(l);
    if (name != layout) continue;
    found = description;
    if (variant.empty()) break;
    // The layout's own description must not stand in for an unknown variant: the result stays
    // empty, and the caller decides whether to retry without the variant.
    found.clear();
    const xmlNode* variants = child(l, "variantList");
    for (const xmlNode* v = variants ? variants->children : nullptr; v; v = v->next) {
      if (v->type != XML_ELEMENT_NODE) continue;
      auto [vname, vdescription] = item(v);
      if (vname == variant) {
        found = vdescription;
        break;
      }
    }
  }
  xmlFreeDoc(doc);
  return found;
}

std::optional<std::string> keyboardLayoutName() {
  linux_impl::XConnection x;
  if (!x.ok()) return std::nullopt;
  Display* dpy = x.dpy();
  int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(dpy, &opcode, &event, &error, &major, &minor)) return std::nullopt;
  XkbStateRec state{};
  if (XkbGetState(dpy, XkbUseCoreKbd, &state) != Success) return std::nullopt;
  // The effective group, with latched and locked groups already counted in.
  const int group = state.group;

  // The layout and variant of the active group, described by the rules file.
  XkbRF_VarDefsRec vars{};
  char* rules = nullptr;
  std::string description;
  if (XkbRF_GetNamesProp(dpy, &rules, &vars)) {
    auto layouts = splitCommas(vars.layout);
    auto variants = splitCommas(vars.variant);
    // A group beyond the listed layouts leaves the description empty, which leads to the fallback
    // below.
    if (group < static_cast<int>(layouts.size())) {
      const std::string variant = group < static_cast<int>(variants.size()) ? variants[group] : "";
      if (auto xml = files::read(rulesFile)) {
        description = xkbDescription(*xml, layouts[group], variant);
        if (description.empty() && !variant.empty()) description = xkbDescription(*xml, layouts[group], "");
      }
    }
    // The property's strings are allocated for the caller; those that were not set are null, which
    // free accepts.
    std::free(rules);
    std::free(vars.model);
    std::free(vars.layout);
    std::free(vars.variant);
    std::free(vars.options);
  }
  if (!description.empty()) return description;

  // Without rules names, the group's own name, which the symbols give in the same words.
  XkbDescPtr kb = XkbAllocKeyboard();
  if (!kb) return std::nullopt;
  std::string name;
  // XKB has at most four groups, so the mask keeps the index within 0 to 3.
  if (XkbGetNames(dpy, XkbGroupNamesMask, kb) == Success && kb->names && kb->names->groups[group & 3] != None) {
    if (char* n = XGetAtomName(dpy, kb->names->groups[group & 3])) {
      name = n;
      XFree(n);
    }
  }
  // True frees the whole description with its names, whatever the mask says.
  XkbFreeKeyboard(kb, 0, True);
  return name;
}

}  // namespace tvx::platform
