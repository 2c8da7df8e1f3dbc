#!/usr/bin/env bash
# The part of install_test.sh that runs inside its private mount namespace.
#   installed_checks.sh DEB VERSION BUILD_DIR WORK_DIR
set -euo pipefail
deb=$1
version=$2
build=$3
work=$4
bundle=/opt/TavrixLink/TavrixLink.app
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Everything dpkg writes lands in a tmpfs that ends with the namespace.
# A machine that cannot make these mounts cannot run the test, which is not the package's fault.
mkdir -p "$work/layers"
if ! mount -t tmpfs tmpfs "$work/layers"; then
  echo "skipped: no tmpfs in a private mount namespace"
  exit 77
fi
for d in usr opt etc var; do
  mkdir -p "$work/layers/$d/upper" "$work/layers/$d/work"
  if ! mount -t overlay overlay -o "lowerdir=/$d,upperdir=$work/layers/$d/upper,workdir=$work/layers/$d/work" "/$d"; then
    echo "skipped: no overlay over /$d in a private mount namespace"
    exit 77
  fi
done

if ! dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then
  cat "$work/dpkg.log"
  echo "FAIL: dpkg -i refused the package"
  exit 1
fi
dpkg-query -W -f='${Status}\n' tavrixlink | grep -qx 'install ok installed' || fail "the package is not configured"

# The command on the path and what it answers.
[ "$(command -v tavrixlink)" = /usr/bin/tavrixlink ] || fail "tavrixlink on the path is '$(command -v tavrixlink)'"
got=$(env -i PATH=/usr/bin:/bin HOME="$work/home" tavrixlink --version 2>&1) || fail "tavrixlink --version failed: $got"
[ "$got" = "$version" ] || fail "tavrixlink --version printed '$got', not '$version'"

# The bundle whole, as the build staged it, and owned so a user cannot rewrite it: self-update
# sees that it cannot replace this copy.
for p in TavrixLink TavrixLinkDesktop sdl-freerdp-x86_64; do
  [ -x "$bundle/Contents/MacOS/$p" ] || fail "$bundle/Contents/MacOS/$p is missing or not executable"
  sections=$(readelf -S -W "$bundle/Contents/MacOS/$p")
  grep -q ' \.debug_info ' <<<"$sections" && fail "$p still carries its debugging information"
  grep -q ' \.symtab ' <<<"$sections" || fail "$p lost its symbol table, crash reports would name no function"
done
diff -r "$build/TavrixLink.app/Contents/Resources" "$bundle/Contents/Resources" || fail "the installed resources differ from the build's"
owners=$(find /opt/TavrixLink ! -user root -o ! -group root)
[ -z "$owners" ] || fail "not owned by root: $owners"
if setpriv --reuid=65534 --regid=65534 --clear-groups -- test -w /opt/TavrixLink; then
  fail "another user can write /opt/TavrixLink"
fi
if setpriv --reuid=65534 --regid=65534 --clear-groups -- test -w "$bundle"; then
  fail "another user can write $bundle"
fi

copyright=/usr/share/doc/tavrixlink/copyright
grep -q 'TERMS OF SERVICE' "$copyright" && grep -q 'licences of the open-source components' "$copyright" ||
  fail "$copyright lacks the terms or the licence list"

# The desktop entry and its icon.
entry=/usr/share/applications/tavrixlink.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
exec_cmd=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[ "$(command -v "$exec_cmd")" = /usr/bin/tavrixlink ] || fail "Exec=$exec_cmd does not start the installed app"
icon=$(sed -n 's/^Icon=//p' "$entry")
icon_file=/usr/share/icons/hicolor/256x256/apps/$icon.png
file "$icon_file" | grep -q 'PNG image data, 256 x 256' || fail "icon $icon_file: $(file "$icon_file")"
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")

# Every library a program links directly belongs to a package the package depends on, and so do
# the programs the app runs.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
declare -A listed=()
IFS=',|' read -ra alternatives <<<"$depends"
for a in "${alternatives[@]}"; do
  name=$(sed -E 's/^ *//; s/[ (].*//' <<<"$a")
  [ -n "$name" ] && listed[$name]=1
done
package_of() {
  local path=$1 real owner
  real=$(readlink -f "$path")
  for p in "$path" "$real" "/usr$real" "${real#/usr}"; do
    if owner=$(dpkg-query -S "$p" 2>/dev/null); then
      owner=${owner%%: *}
      echo "${owner%%:*}"
      return 0
    fi
  done
  return 1
}
for p in TavrixLink TavrixLinkDesktop sdl-freerdp-x86_64; do
  program=$bundle/Contents/MacOS/$p
  resolved=$(ldd "$program")
  for lib in $(objdump -p "$program" | awk '$1 == "NEEDED" {print $2}'); do
    path=$(awk -v l="$lib" '$1 == l && $2 == "=>" {print $3}' <<<"$resolved")
    [ -n "$path" ] || { fail "$p: $lib is not found"; continue; }
    owner=$(package_of "$path") || { fail "$p: no package holds $path"; continue; }
    [ -n "${listed[$owner]:-}" ] || fail "$p links $lib of $owner, which the package does not depend on"
  done
done
for tool in xfreerdp ps kill; do
  owner=$(package_of "$(type -P "$tool")") || { fail "no package holds $tool"; continue; }
  [ -n "${listed[$owner]:-}" ] || fail "the app runs $tool of $owner, which the package does not depend on"
done
for fonts in fonts-noto-cjk fonts-noto-color-emoji; do
  [ -n "${listed[$fonts]:-}" ] || fail "the package does not depend on $fonts"
done

# The installed app opens its window, of the class the desktop entry names.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
app=
cleanup() {
  for pid in $app $xvfb; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  app=
  xvfb=
}
trap cleanup EXIT
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
display=:$(cat "$work/display")
mkdir -p "$work/home"
# No service and no internet on loopback port 9: the app stays on its own pages.
cat >"$work/settings.json" <<'EOF'
{"auth_service": "http://127.0.0.1:9", "config": "http://127.0.0.1:9\nk\npc\n",
 "probe_endpoints": ["127.0.0.1:9", "127.0.0.1:9", "127.0.0.1:9", "127.0.0.1:9"]}
EOF
env -i PATH=/usr/bin:/bin HOME="$work/home" DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS=disabled: \
  WEBKIT_DISABLE_COMPOSITING_MODE=1 TAVRIX_SETTINGS="$work/settings.json" \
  tavrixlink >"$work/app.out" 2>&1 &
app=$!
window=
for _ in $(seq 600); do
  window=$(DISPLAY=$display xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.2
done
if [ -z "$window" ]; then
  cat "$work/app.out"
  fail "the installed app opened no window"
else
  class=$(DISPLAY=$display xprop -id "$window" WM_CLASS)
  grep -q "\"$wm_class\"" <<<"$class" || fail "the window's class is $class, the desktop entry names $wm_class"
  [ -e "$work/home/.local/share/Tavrix/app.log" ] || fail "the installed app wrote no log in the user's folder"
fi
cleanup

# Removal leaves nothing of the package behind.
dpkg -r tavrixlink >"$work/dpkg-r.log" 2>&1 || { cat "$work/dpkg-r.log"; fail "dpkg -r failed"; }
for f in /opt/TavrixLink /usr/bin/tavrixlink "$entry" "$icon_file" "$copyright"; do
  [ ! -e "$f" ] && [ ! -L "$f" ] || fail "$f is left after removal"
done

[ "$failures" -eq 0 ]
