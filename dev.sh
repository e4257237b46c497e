#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# One entry point for setting up, building, running and testing serialtry.
#   ./dev.sh run        install what is missing, build, start serialtry
#   ./dev.sh test       install what is missing, build, run the test suite
#   ./dev.sh sanitize   the test suite again, built with ASan and UBSan
#   ./dev.sh bench      build and run the benchmarks
#   ./dev.sh test-kernel  the kernel's 8250 driver's modem lines and a USB adapter, in a QEMU guest
#   ./dev.sh test-wayland the window's tests and the program on Wayland compositors (weston, sway)
#   ./dev.sh fuzz [S]   build the fuzzers with clang and run each for S seconds (default 60)
#   ./dev.sh package    build the Debian package into build/package/
#   ./dev.sh deps       only install the Debian packages the build and the tests need
set -euo pipefail
cd "$(dirname "$0")"

# What building serialtry and its demo line needs (libxcb1-dev: the start asks an X server
# whether it answers; libwayland-dev, wayland-protocols: and a Wayland compositor whether it
# answers and who frames windows; libacl1-dev: a device that refuses to open is asked whom its
# access list lets use it; libudev-dev: a device that went away is watched for through the
# kernel's device events), and the face its captions are sized for: all that ./dev.sh run
# installs.
packages=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools
          qt6-serialport-dev libgl-dev libxcb1-dev libwayland-dev wayland-protocols libacl1-dev
          libudev-dev dpkg-dev gzip fonts-liberation2)
# What every other command installs too, for the tests and the package's checks.
# qt6-base-private-dev: a test sends a close request as the window system does; xvfb and
# xdotool: a test drives the real program on an X server of its own; ser2net: tests serve a
# line over the network with it (Debian also starts it as a service serving /dev/ttyS0 and
# /dev/ttyS1 to local users, so running the program alone does not install it);
# libxdamage-dev: bench_log_latency watches the X DAMAGE extension, and CI builds benchmarks;
# libx11-dev: a test asks the window manager's way to close the window; fonts-dejavu-core and
# fonts-noto-color-emoji: a test lays out Arabic, combining marks, kerning pairs and emoji
# sequences in the log and compares them with Qt's own layout; picocom: a test shows that it and
# serialtry keep each other off a device they hold (flock).
test_packages=(qt6-base-private-dev xvfb xdotool ser2net libxdamage-dev libx11-dev
               fonts-dejavu-core fonts-noto-color-emoji desktop-file-utils file binutils man-db
               lintian appstream picocom)
# Only ./dev.sh fuzz builds with clang and its libFuzzer.
fuzz_packages=(clang libclang-rt-dev)
# The benchmarks also compare with a serial terminal and with pexpect over pyserial, and measure
# the program on Wayland compositors of their own; the X server of their own and the way to
# click (xvfb, xdotool) are the tests' too.
bench_packages=(cutecom weston sway qt6-wayland python3-pexpect python3-serial)
# Only ./dev.sh test-kernel: an emulated PC, a shell and an archiver for its initramfs, and udev,
# which the guest runs from this machine's root for the tests of a USB adapter.
kernel_packages=(qemu-system-x86 busybox-static cpio xz-utils udev)
# Only ./dev.sh test-wayland: two compositors (weston leaves a window's frame to its client, sway
# draws it), Qt's Wayland platform, and a session bus with the accessibility bus on it, through
# which a test presses the window's buttons where headless weston has no pointer.
wayland_packages=(weston sway qt6-wayland dbus-daemon at-spi2-core)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

deps() { # extra packages...
    local missing=()
    for p in "${packages[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        as_root apt-get update -q
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
    fi
}

configure_and_build() { # dir, extra cmake args... [--target TARGET...], else every target
    local dir=$1 args=() targets=()
    shift
    while [ $# -gt 0 ] && [ "$1" != --target ]; do
        args+=("$1")
        shift
    done
    [ $# -eq 0 ] || targets=("$@")
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${args[@]}" >/dev/null
    cmake --build "$dir" "${targets[@]}"
}

# The distribution's compiler and linker flags (hardening, reproducible paths), as a Debian
# package build takes them from dpkg-buildflags; the sanitizer build keeps its own.
configure_and_build_for_debian() { # dir, extra cmake args... [--target TARGET...]
    local dir=$1
    shift
    configure_and_build "$dir" \
        "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
        "-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" \
        "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" "$@"
}

# ./dev.sh run configures build/ without the tests, whose configuration needs test_packages;
# the commands that build them turn them on again in its cache.
with_tests=-DBUILD_TESTING=ON

run_tests() { # dir
    ctest --test-dir "$1" --output-on-failure --timeout 300
}

cmd=${1:-}
shift || true
case "$cmd" in
deps)
    deps "${test_packages[@]}"
    ;;
run)
    deps
    # The program and its demo line alone, so that the window shows without the tests' build.
    configure_and_build_for_debian build -DBUILD_TESTING=OFF --target serialtry serialtry-demo-line
    if [ -n "${COM2:-}" ] || [ ! -x build/tools/serialtry-demo-line ]; then
        exec build/app/serialtry "$@"
    fi
    exec build/tools/serialtry-demo-line build/app/serialtry "$@"
    ;;
test)
    deps "${test_packages[@]}"
    configure_and_build_for_debian build "$with_tests"
    run_tests build
    ;;
sanitize)
    deps "${test_packages[@]}"
    configure_and_build build-asan -DSERIALTRY_SANITIZE=ON "$with_tests"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        LSAN_OPTIONS="suppressions=$PWD/.ci/lsan.supp:print_suppressions=0" \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_tests build-asan
    ;;
bench)
    deps "${test_packages[@]}" "${bench_packages[@]}"
    configure_and_build_for_debian build "$with_tests" -DSERIALTRY_BENCHMARKS=ON
    failed=()
    while read -r benchmark; do
        echo "== ${benchmark##*/}"
        "$benchmark" || failed+=("${benchmark##*/}")
    done <build/bench/benchmarks.txt
    if [ ${#failed[@]} -gt 0 ]; then
        echo "Benchmarks that failed: ${failed[*]}" >&2
        exit 1
    fi
    ;;
test-kernel)
    deps "${test_packages[@]}" "${kernel_packages[@]}"
    configure_and_build_for_debian build "$with_tests"
    tests/kernel/test-kernel.sh build
    ;;
test-wayland)
    deps "${test_packages[@]}" "${wayland_packages[@]}"
    configure_and_build_for_debian build "$with_tests"
    tests/wayland/test-wayland.sh build
    ;;
fuzz)
    deps "${test_packages[@]}" "${fuzz_packages[@]}"
    seconds=${1:-60}
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DSERIALTRY_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
    cmake --build build-fuzz
    rm -rf build-fuzz/corpus
    build-fuzz/fuzz/write_seeds build-fuzz/corpus/fuzz_telnet build-fuzz/corpus/fuzz_utf8prefix
    mkdir -p build-fuzz/crashes
    for target in fuzz_telnet fuzz_utf8prefix; do
        echo "== $target for $seconds s"
        # A crash, a hang (-timeout) or a buffer that grows without bound (-malloc_limit_mb,
        # -rss_limit_mb) ends the run with an error and leaves the input under crashes/.
        status=0
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=64 \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            "build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -malloc_limit_mb=64 \
            -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build-fuzz/crashes/$target-" \
            "build-fuzz/corpus/$target" >"build-fuzz/$target.log" 2>&1 || status=$?
        grep -E "^(INFO: Seed|stat::number_of_executed_units|stat::peak_rss_mb)" "build-fuzz/$target.log" || true
        if [ "$status" -ne 0 ]; then
            tail -n 40 "build-fuzz/$target.log" >&2
            echo "$target failed; the input is under build-fuzz/crashes/" >&2
            exit 1
        fi
    done
    ;;
package)
    deps "${test_packages[@]}"
    configure_and_build_for_debian build "$with_tests"
    rm -f build/package/serialtry_*.deb
    cpack --config build/CPackConfig.cmake -B build/package
    ls build/package/serialtry_*.deb
    ;;
*)
    sed -n '2,11p' "$0"
    exit 2
    ;;
esac
