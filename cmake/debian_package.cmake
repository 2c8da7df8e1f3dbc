# The Debian package, made by CPack from the bundle this build stages:
#   ninja -C build package   ->   build/tavrixlink_<version>_amd64.deb
# The bundle goes under /opt/TavrixLink whole, so the app, its launcher and its client find one
# another as they do in the build; a root-owned /opt is also how self-update learns that it
# cannot replace an installed copy. /usr/bin/tavrixlink is a link to the app, which finds its
# bundle through its own executable's real path.
set(TVX_INSTALL_APP_DIR opt/TavrixLink)
set(TVX_INSTALL_BUNDLE ${TVX_INSTALL_APP_DIR}/TavrixLink.app)

install(DIRECTORY ${TVX_BUNDLE_DIR}/ DESTINATION ${TVX_INSTALL_BUNDLE} USE_SOURCE_PERMISSIONS)
# The debugging information is most of the programs' size; their symbol tables stay, so crash
# reports still name the functions.
install(CODE "
  foreach(program TavrixLink TavrixLinkDesktop sdl-freerdp-x86_64)
    set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TVX_INSTALL_BUNDLE}/Contents/MacOS/\${program}\")
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug \"\${path}\" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"strip \${path}: \${rc}\")
    endif()
  endforeach()")

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(CREATE_LINK /${TVX_INSTALL_BUNDLE}/Contents/MacOS/TavrixLink ${CMAKE_BINARY_DIR}/packaging/tavrixlink SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/packaging/tavrixlink DESTINATION usr/bin)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tavrixlink.desktop DESTINATION usr/share/applications)
install(FILES ${TVX_BUNDLE_RESOURCES}/tavrixlink.png DESTINATION usr/share/icons/hicolor/256x256/apps)

# Debian keeps each package's licences in /usr/share/doc/<package>/copyright: the app's terms and
# the licence list of what it ships.
install(CODE "
  file(READ \"${TVX_BUNDLE_RESOURCES}/terms.txt\" terms)
  file(READ \"${TVX_BUNDLE_RESOURCES}/licences.txt\" licences)
  file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/usr/share/doc/tavrixlink/copyright\" \"\${terms}\\n\\n\${licences}\")")

set(TVX_PACKAGE_MAINTAINER "Tavrix <link@tavrix.invalid>" CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrixlink)
set(CPACK_PACKAGE_VENDOR Tavrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Reach the Windows PCs of your office")
set(CPACK_PACKAGE_DESCRIPTION "TavrixLink signs in to the office's Tavrix service, joins the office's private network, lists the office PCs with who is working on each, shows the chosen PC's own page and opens its Windows desktop. Each PC whose desktop was opened gets an app of its own in the desktop's application list.")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TVX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries the programs link come from dpkg-shlibdeps; the rest is what the app runs or
# reads at run time: the desktop client, ps and kill for the clients of an earlier run, the
# keyboard layouts' descriptions, and the fonts that give every language of the texts its glyphs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "freerdp2-x11, procps, xkb-data, fonts-noto-cjk, fonts-noto-color-emoji")
# Windows passwords the user asks to keep live in the Secret Service of the desktop session.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
include(CPack)
