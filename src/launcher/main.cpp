// TavrixLinkDesktop of the app, copied into each PC's own app as its launcher.
#include <string>
#include <vector>

#include "launcher/launcher.h"

int main(int argc, char** argv) { return tvx::launcher::run(std::vector<std::string>(argv + 1, argv + argc)); }
