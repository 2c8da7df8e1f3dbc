#!/usr/bin/env bash
# Makes the Debian package from the build, installs it with dpkg inside a mount namespace whose
# /usr, /opt, /etc and /var are overlays that vanish with it, and checks what a user would meet:
# the tavrixlink command, the window it opens, the desktop entry and icon, dependencies that
# cover every library the programs link, a copy the user cannot write, and a clean removal.
#
#   install_test.sh BUILD_DIR VERSION
#
# Needs root for the namespace; exits 77 (skipped) without it. The machine's own /usr and /opt
# are never written.
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
here=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" -ne 0 ] || ! unshare --mount --propagation private true 2>/dev/null; then
  echo "skipped: installing a package into a private mount namespace needs root"
  exit 77
fi

work=$(mktemp -d /tmp/tvx-package.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Made into a folder of the test's own, so a package being made in the build at the same time
# is left alone.
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  exit 1
}
deb=$(ls "$work"/out/tavrixlink_*_amd64.deb)

before=$(ls -d /opt/TavrixLink /usr/bin/tavrixlink /usr/share/applications/tavrixlink.desktop 2>/dev/null || true)
unshare --mount --propagation private bash ${TVX_TRACE:+-x} "$here/installed_checks.sh" "$deb" "$version" "$build" "$work"
after=$(ls -d /opt/TavrixLink /usr/bin/tavrixlink /usr/share/applications/tavrixlink.desktop 2>/dev/null || true)
if [ "$before" != "$after" ]; then
  echo "FAIL: the machine's own folders changed: before [$before] after [$after]"
  exit 1
fi
echo "PASS"
