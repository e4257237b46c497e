#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks built serialtry packages as a distribution would: lintian reports no error and no
# warning; the program carries no RUNPATH and names the package's version; the copyright,
# changelog and manual page are where Debian wants them and well-formed; the desktop entry,
# its icons and the AppStream entry are where a desktop and a software centre look for them;
# the package depends on Debian's Qt 6 libraries.
#   packaging/check-deb.sh build/package/serialtry_*.deb
set -euo pipefail

[ $# -gt 0 ] || { echo "usage: $0 PACKAGE.deb..." >&2; exit 2; }

appstream_id=invalid.example.serialtry

for deb in "$@"; do
    fail() { echo "check-deb: $deb: $*" >&2; exit 1; }
    [ -f "$deb" ] || fail "no such file"

    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
    dpkg-deb -x "$deb" "$root"

    [ "$(dpkg-deb -f "$deb" Package)" = serialtry ] || fail "package is not named serialtry"
    version=$(dpkg-deb -f "$deb" Version)

    # Debian's own checker: an error or a warning fails the package. An override is only
    # taken with the reason for it on the comment line above it.
    overrides=$root/usr/share/lintian/overrides/serialtry
    if [ -f "$overrides" ]; then
        awk '!/^#/ && NF && prev !~ /^#/ { exit 1 } { prev = $0 }' "$overrides" ||
            fail "a lintian override without a reason on the line above it"
    fi
    lintian_status=0
    lintian_out=$(lintian --fail-on error,warning --display-info "$deb" 2>&1) || lintian_status=$?
    lintian_out=$(grep -v '^running with root privileges is not recommended!$' <<<"$lintian_out" ||
                      true)
    [ "$lintian_status" -eq 0 ] ||
        fail "lintian reports errors or warnings (status $lintian_status):"$'\n'"$lintian_out"
    [ -z "$lintian_out" ] || echo "check-deb: lintian (information only):"$'\n'"$lintian_out"

    program=$root/usr/bin/serialtry
    [ -f "$program" ] && [ -x "$program" ] || fail "usr/bin/serialtry missing or not executable"
    file -b "$program" | grep -q '^ELF' || fail "usr/bin/serialtry is not an ELF program"
    ! readelf -d "$program" | grep -E '\((RPATH|RUNPATH)\)' ||
        fail "usr/bin/serialtry carries an RPATH or RUNPATH"
    # --version needs no display; its first line names the package's version.
    program_version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --version | head -n 1)
    [ "$program_version" = "serialtry $version" ] ||
        fail "serialtry --version says \"$program_version\", the package is $version"

    doc=$root/usr/share/doc/serialtry
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
        "$doc/copyright" || fail "copyright missing or not in Debian's machine-readable format"
    changelog_version=$(zcat "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version)
    [ "$changelog_version" = "$version" ] ||
        fail "changelog's latest entry is $changelog_version, the package is $version"

    # The manual page as man shows it: any complaint of groff or man on stderr fails it.
    page=$root/usr/share/man/man1/serialtry.1.gz
    [ -f "$page" ] || fail "manual page usr/share/man/man1/serialtry.1.gz missing"
    man_warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
        man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ||
        fail "man cannot show the manual page: $man_warnings"
    [ -z "$man_warnings" ] || fail "manual page has warnings:"$'\n'"$man_warnings"

    entry=$root/usr/share/applications/serialtry.desktop
    [ -f "$entry" ] || fail "desktop entry missing"
    desktop-file-validate "$entry" || fail "desktop entry does not validate"
    grep -qx 'Exec=serialtry' "$entry" || fail "desktop entry does not start serialtry"
    grep -qx 'Icon=serialtry' "$entry" || fail "desktop entry does not name the icon"

    svg=$root/usr/share/icons/hicolor/scalable/apps/serialtry.svg
    png=$root/usr/share/icons/hicolor/256x256/apps/serialtry.png
    file -b "$svg" | grep -q 'SVG' || fail "scalable icon missing or not SVG"
    file -b "$png" | grep -q 'PNG image data, 256 x 256' || fail "256x256 icon missing or not a 256x256 PNG"

    metainfo=$root/usr/share/metainfo/$appstream_id.metainfo.xml
    [ -f "$metainfo" ] || fail "AppStream entry usr/share/metainfo/$appstream_id.metainfo.xml missing"
    appstreamcli validate --no-net "$metainfo" || fail "AppStream entry does not validate"
    grep -q "<id>$appstream_id</id>" "$metainfo" || fail "AppStream entry's id is not $appstream_id"
    grep -q '<launchable type="desktop-id">serialtry.desktop</launchable>' "$metainfo" ||
        fail "AppStream entry does not name the desktop entry serialtry.desktop"

    depends=$(dpkg-deb -I "$deb" | sed -n 's/^ Depends: //p')
    for lib in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 libqt6network6; do
        grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
    done

    rm -rf "$root"
    trap - EXIT
    echo "check-deb: $deb: ok"
done
