#!/usr/bin/env bash
# `cmake --install BUILD --prefix SCRATCH` puts the executables, the desktop
# entry, the icon in every size and the man pages where Linux desktops and
# man(1) look, and the desktop entry passes desktop-file-validate.
# Usage: install_test.sh BUILD_DIR.
set -u
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; fail "cmake --install failed"; }
rm -f "$prefix.log"

for exe in checkered-sphere sphere-snapshot; do
    [ -x "$prefix/bin/$exe" ] || fail "bin/$exe is missing or not executable"
    page="$prefix/share/man/man1/$exe.1"
    [ -s "$page" ] || fail "share/man/man1/$exe.1 is missing"
    head -1 "$page" | grep -q '^\.TH ' || fail "$exe.1 does not start with .TH"
    grep -q '@SPHERE_VERSION@' "$page" && fail "$exe.1 still holds its placeholder"
    if command -v groff >/dev/null 2>&1; then
        warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
        [ -z "$warnings" ] || fail "groff warns about $exe.1: $warnings"
    fi
done
"$prefix/bin/checkered-sphere" --version | grep -q "^checkered-sphere [0-9]" || fail "the installed program gives no version"
version=$("$prefix/bin/checkered-sphere" --version | cut -d' ' -f2)
grep -q "checkered-sphere $version" "$prefix/share/man/man1/checkered-sphere.1" ||
    fail "the man page does not carry version $version"

entry="$prefix/share/applications/checkered-sphere.desktop"
[ -s "$entry" ] || fail "share/applications/checkered-sphere.desktop is missing"
for key in "Name=Checkered Sphere" "Exec=checkered-sphere" "Icon=checkered-sphere" "Categories=" "Type=Application"; do
    grep -q "^$key" "$entry" || fail "the desktop entry has no $key"
done
if command -v desktop-file-validate >/dev/null 2>&1; then
    report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
    [ -z "$report" ] || fail "desktop-file-validate has remarks: $report"
else
    echo "  (desktop-file-validate is not installed: the entry is not validated)"
fi

if command -v identify >/dev/null 2>&1; then
    for size in 16 24 32 48 64 128 256; do
        icon="$prefix/share/icons/hicolor/${size}x${size}/apps/checkered-sphere.png"
        [ -s "$icon" ] || fail "the ${size}x${size} icon is missing"
        got=$(identify -format "%wx%h" "$icon")
        [ "$got" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
    done
    # The sphere itself, on a transparent ground: red and white in the middle, clear corners.
    icon="$prefix/share/icons/hicolor/256x256/apps/checkered-sphere.png"
    corner=$(convert "$icon" -format "%[pixel:p{0,0}]" info:)
    case "$corner" in *"a(0,0,0,0)"* | "none" | *"srgba(0,0,0,0)"*) ;; *) fail "the icon's corner is $corner, not clear" ;; esac
    opaque=$(convert "$icon" -alpha extract -format "%[fx:mean]" info:)
    awk -v m="$opaque" 'BEGIN { exit !(m > 0.6 && m < 0.85) }' || fail "the sphere covers $opaque of the icon"
fi
echo "PASS"
