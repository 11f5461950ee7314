#!/usr/bin/env bash
# Installs what building, running and testing need on a Debian machine.
# Prints one line per step; apt's own output goes to a log, named when a
# step fails and removed when all went well.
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
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages are installed"
  exit 0
fi
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp "${TMPDIR:-/tmp}/install-deps.XXXXXX")

step() {
  local what=$1
  shift
  echo "install-deps: $what"
  if ! "$@" >>"$log" 2>&1; then
    echo "install-deps: failed while $what; apt's output is in $log" >&2
    exit 1
  fi
}

step "updating the package lists" $sudo apt-get update
step "installing ${missing[*]}" $sudo apt-get install -y --no-install-recommends "${missing[@]}"
rm -f "$log"
