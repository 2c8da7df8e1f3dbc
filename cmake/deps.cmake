# Every dependency is a Debian package; scripts/setup.sh installs them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
pkg_check_modules(CARES REQUIRED IMPORTED_TARGET libcares)
# Unicode case mapping of PC names; WebKit links it already.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xext xrandr xtst xres xcomposite xkbfile)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# The hash of the WireGuard protocol.
pkg_check_modules(B2 REQUIRED IMPORTED_TARGET libb2)
# The user-space TCP/IP stack inside the tunnel.
pkg_check_modules(LWIP REQUIRED IMPORTED_TARGET lwip)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
# Names and source lines of the frames in crash and hang reports.
pkg_check_modules(DW REQUIRED IMPORTED_TARGET libdw)
pkg_check_modules(XML REQUIRED IMPORTED_TARGET libxml-2.0)
# Whether the desktop client will find a sound device: a PulseAudio server or ALSA's default.
pkg_check_modules(SOUND REQUIRED IMPORTED_TARGET libpulse alsa)

# cpp-httplib is header-only in Debian but ships a compiled part too.
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
find_library(HTTPLIB_LIBRARY cpp-httplib)
add_library(tvx_httplib INTERFACE)
target_include_directories(tvx_httplib SYSTEM INTERFACE ${HTTPLIB_INCLUDE_DIR})
target_compile_definitions(tvx_httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
if(HTTPLIB_LIBRARY)
  target_link_libraries(tvx_httplib INTERFACE ${HTTPLIB_LIBRARY})
endif()
target_link_libraries(tvx_httplib INTERFACE OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

# Warnings apply to our own code only; library headers come in as system headers.
add_library(tvx_warnings INTERFACE)
target_compile_options(tvx_warnings INTERFACE -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)

add_library(tvx_sanitize INTERFACE)
if(TVX_SANITIZE OR TVX_TSAN)
  # GCC 12 reports false "maybe uninitialized" inside the standard library under sanitizers.
  target_compile_options(tvx_warnings INTERFACE -Wno-maybe-uninitialized)
endif()
if(TVX_SANITIZE)
  # The vptr check misreads objects that WebKit's uninstrumented libraries free through inline
  # code of theirs compiled into ours (JavaScriptCore's VM), so it stays off.
  target_compile_options(tvx_sanitize INTERFACE -fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(tvx_sanitize INTERFACE -fsanitize=address,undefined -fno-sanitize=vptr)
endif()
if(TVX_TSAN)
  target_compile_options(tvx_sanitize INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tvx_sanitize INTERFACE -fsanitize=thread)
endif()
link_libraries(tvx_sanitize)
