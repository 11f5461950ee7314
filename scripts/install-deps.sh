#!/usr/bin/env bash
# Installs what building, running and testing need on a Debian machine.
set -euo pipefail
packages=(
  cmake make g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libpng-dev
  xvfb xauth xdotool x11-utils imagemagick openbox
  desktop-file-utils weston libdecor-0-plugin-1-cairo
  libwayland-dev wayland-protocols libdecor-0-dev libxkbcommon-dev
  sway cage xwayland
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
