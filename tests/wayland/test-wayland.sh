#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window on Wayland. weston with its headless back end, on a socket and a runtime folder of
# its own, runs the window's tests with Qt's Wayland platform; then tst_wayland runs the program
# itself on compositors of its own (weston, and sway, which frames windows itself).
#   tests/wayland/test-wayland.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)

# A runtime folder must be the user's alone (mode 0700), as mktemp makes it.
runtime=$(mktemp -d)
socket=serialtry-$$
weston_pid=
finish() {
    if [ -n "$weston_pid" ]; then
        kill "$weston_pid" 2>/dev/null || true
        wait "$weston_pid" 2>/dev/null || true
    fi
    rm -rf "$runtime"
}
trap finish EXIT

env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET XDG_RUNTIME_DIR="$runtime" \
    weston --backend=headless-backend.so --socket="$socket" --no-config --idle-time=0 \
    --log="$runtime/weston.log" >/dev/null 2>&1 &
weston_pid=$!
for _ in $(seq 600); do
    [ -S "$runtime/$socket" ] && break
    kill -0 "$weston_pid" 2>/dev/null || { cat "$runtime/weston.log" >&2; exit 1; }
    sleep 0.1
done
[ -S "$runtime/$socket" ] || { echo "weston made no socket" >&2; exit 1; }

export XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=$socket QT_QPA_PLATFORM=wayland
unset DISPLAY QT_WAYLAND_CLIENT_BUFFER_INTEGRATION
# Headless weston has no seat: no keyboard, pointer or clipboard. Qt 6.4's text input follows a
# null seat when a key goes to an entry box, so Qt's compose input takes the test's keys instead.
export QT_IM_MODULE=compose

failed=()
# run TEST [FUNCTION...]: the test, without the functions named.
run() {
    local test=$1 binary=$build/tests/$1
    shift
    local functions=()
    if [ $# -gt 0 ]; then
        local function
        while read -r function; do
            function=${function%()}
            [[ " $* " == *" $function "* ]] || functions+=("$function")
        done < <(QT_QPA_PLATFORM=offscreen "$binary" -functions)
    fi
    echo "== $test on weston${*:+, without $*}"
    if ! timeout 300 "$binary" "${functions[@]}" >"$runtime/test.log" 2>&1; then
        cat "$runtime/test.log"
        failed+=("$test")
    else
        grep '^Totals' "$runtime/test.log"
    fi
}

# Qt keeps a window's position as the program asked for it: a Wayland compositor places
# windows itself and tells no client where, so the tests read back the position requested.
# The tab order needs keyboard focus, which only a seat gives.
run forms/tst_mainwindow tabOrder
run forms/tst_portcontrol
run forms/tst_exchange
run forms/tst_log
run app/tst_endtoend
run app/tst_capturemenu
run app/tst_remotewindow
run toolkit/tst_application
# Where a window goes is the compositor's choice; once shown, Qt reports it at the origin. The
# tests that keep a window on the screen, or where it was put, are for X11.
run toolkit/tst_form aShownWindowIsOnTheScreen aPlaceOnTheScreenIsKept
run toolkit/tst_statusbar
run toolkit/tst_olecontrol
# A copy needs the clipboard, which only a seat gives.
run toolkit/tst_errorbox copyTakesTheWholeText
# Pasting and copying need the clipboard. A Wayland client cannot read the screen back
# (QScreen::grabWindow), and Qt 6.4's Wayland backing store cannot scroll pixels, so a scrolled
# log is painted whole there: the tests of what is painted are for X11.
run toolkit/tst_memo anEditLandsAfterTheWaitingLines aCopyIsTheSelectedText \
    aPasteIsHeldToTheCharacterLimit screenShowsTheTextAfterDrops paintsOnlyTheNewLines \
    linesInQuickSuccessionGoInTogether showsTimesBesideTheTextNotInIt

echo "== tst_wayland"
unset QT_IM_MODULE WAYLAND_DISPLAY QT_QPA_PLATFORM
timeout 600 "$build/tests/wayland/tst_wayland" || failed+=(wayland/tst_wayland)

if [ ${#failed[@]} -gt 0 ]; then
    echo "Failed on Wayland: ${failed[*]}" >&2
    exit 1
fi
