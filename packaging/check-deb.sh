#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks built serialtry packages: the program, its desktop entry and its icons are where a
# desktop looks for them, and the package depends on Debian's Qt 6 libraries.
#   packaging/check-deb.sh build/package/serialtry_*.deb
set -euo pipefail

[ $# -gt 0 ] || { echo "usage: $0 PACKAGE.deb..." >&2; exit 2; }

for deb in "$@"; do
    fail() { echo "check-deb: $deb: $*" >&2; exit 1; }
    [ -f "$deb" ] || fail "no such file"

    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
    dpkg-deb -x "$deb" "$root"

    [ "$(dpkg-deb -f "$deb" Package)" = serialtry ] || fail "package is not named serialtry"

    program=$root/usr/bin/serialtry
    [ -f "$program" ] && [ -x "$program" ] || fail "usr/bin/serialtry missing or not executable"
    file -b "$program" | grep -q '^ELF' || fail "usr/bin/serialtry is not an ELF program"

    entry=$root/usr/share/applications/serialtry.desktop
    [ -f "$entry" ] || fail "desktop entry missing"
    desktop-file-validate "$entry" || fail "desktop entry does not validate"
    grep -qx 'Exec=serialtry' "$entry" || fail "desktop entry does not start serialtry"
    grep -qx 'Icon=serialtry' "$entry" || fail "desktop entry does not name the icon"

    svg=$root/usr/share/icons/hicolor/scalable/apps/serialtry.svg
    png=$root/usr/share/icons/hicolor/256x256/apps/serialtry.png
    file -b "$svg" | grep -q 'SVG' || fail "scalable icon missing or not SVG"
    file -b "$png" | grep -q 'PNG image data, 256 x 256' || fail "256x256 icon missing or not a 256x256 PNG"

    depends=$(dpkg-deb -I "$deb" | sed -n 's/^ Depends: //p')
    for lib in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6; do
        grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
    done

    rm -rf "$root"
    trap - EXIT
    echo "check-deb: $deb: ok"
done
