/*
 * Forwards the app's two script getters to the embedded accessors, so callers need no embedded
 * names.
 */
#include "app/page_scripts.h"

namespace tvx::embedded {
std::string_view click_hook_js();
std::string_view page_script_js();
}  // namespace tvx::embedded

namespace tvx::app {

std::string_view clickHookScript() { return embedded::click_hook_js(); }
std::string_view pageScript() { return embedded::page_script_js(); }

}  // namespace tvx::app
