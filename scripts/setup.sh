#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the app need.
# Safe to run again: packages already present are skipped and apt-get update runs once.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev libssl-dev zlib1g-dev
  libc-ares-dev libwebkit2gtk-4.1-dev libgtk-3-dev libicu-dev
  libx11-dev libxext-dev libxrandr-dev libxtst-dev libxres-dev libxcomposite-dev libxkbfile-dev
  libsecret-1-dev libarchive-dev libsodium-dev libcairo2-dev libdw-dev libxml2-dev
  # the desktop client's adapter asks whether a sound server or device is there
  libpulse-dev libasound2-dev
  # the in-process WireGuard node: BLAKE2s and a user-space TCP/IP stack; python3-nacl checks its test vectors
  libb2-dev liblwip-dev python3-nacl
  # run time and tests; the fonts give Chinese, Japanese, Korean and emoji real glyphs
  fonts-noto-cjk fonts-noto-color-emoji
  xvfb xauth openbox webkit2gtk-driver dbus dbus-x11 x11-utils x11-xkb-utils imagemagick xclip xdotool
  # the per-PC desktop entries are checked with desktop-file-validate
  desktop-file-utils
  # the demo starts a PC's own app from its desktop entry as a desktop shell would
  libglib2.0-bin
  dnsutils curl jq iproute2 procps psmisc
  # the desktop client, and the demo office's real desktops (an RDP server on a virtual display)
  freerdp2-x11 freerdp2-shadow-x11 winpr-utils xterm x11-xserver-utils util-linux
  # the Windows passwords' store in tests: a Secret Service inside a private session bus
  gnome-keyring
  # the Debian package: CPack lists the libraries' packages through dpkg-shlibdeps, which needs file
  dpkg-dev file
  # the office hub and the test office of network namespaces: standard WireGuard and a capture
  wireguard-go wireguard-tools tcpdump
  # benchmarks
  haproxy socat iperf3 time
  # the licence list reads the copyright files of what we ship
  libwebkit2gtk-4.1-0
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
