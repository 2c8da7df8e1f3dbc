/*
 * Completes the client's arguments for the line: either slow flag drops fonts, sound and printers
 * and asks for lighter settings.
 */
#include "linkui/line_args.h"

namespace tvx::linkui {

std::vector<std::string> LineArgs(std::vector<std::string> args, bool slowLineSetting, bool slowLine) {
  if (!slowLineSetting && !slowLine) {
    args.push_back("/network:lan");
    args.push_back("/gfx");
    return args;
  }
  std::vector<std::string> out;
  for (auto& a : args) {
    // "/sound" is matched whole or with a colon, "/printer" by prefix alone.
    if (a == "+fonts" || a == "/sound" || a.rfind("/sound:", 0) == 0 || a.rfind("/printer", 0) == 0) continue;
    out.push_back(std::move(a));
  }
  for (const char* a : {"-wallpaper", "-themes", "/network:auto", "/gfx:AVC444"}) out.push_back(a);
  return out;
}

}  // namespace tvx::linkui
