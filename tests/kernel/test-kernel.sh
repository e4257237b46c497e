#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the modem-line tests on the kernel's own 8250 driver: boots a pinned Debian kernel in
# QEMU, with the host's root shared read-only over 9p, and runs the guest-side tests of the
# build folder given there against the guest's /dev/ttyS1, whose far end this host drives
# (serialtry-kernel-host), and against a USB serial adapter (QEMU's FTDI FT232 on an xHCI
# controller, ttyUSB0 in the guest) that the host can pull out and put in again. Prints the
# kernel's version and each test's totals; exits non-zero unless every test ran to its end with
# passes, no failure and no skip (a test whose initTestCase skips exits 0 having run nothing).
# A test function that hangs is ended after function_seconds, naming itself; what failed is
# shown with its Actual and Expected lines.
#   tests/kernel/test-kernel.sh BUILD_DIR [TEST [FUNCTION...]]
# With TEST, runs only that guest-side test, and of it only the FUNCTIONs given.
set -euo pipefail

build=$(realpath "${1:?usage: test-kernel.sh BUILD_DIR [TEST [FUNCTION...]]}")

# The kernel the tests are proven on. Debian keeps one version of a kernel package in its
# archive at a time; when this one has gone, the current one is taken, with a warning.
pinned_package=linux-image-6.1.0-58-amd64
pinned_version=6.1.194-1
# Modules loaded in the guest, in this order: what 9p over virtio-pci needs, then a USB
# controller (xHCI) and the driver of the FTDI serial adapter QEMU emulates on it.
wanted_modules=(virtio_pci 9pnet_virtio 9p xhci_pci usbserial ftdi_sio)
guest_tests=(tst_kernelmodem tst_kernelwindow tst_kernelusb)
# The guest-side tests that want udev running (its database, its links in /dev/serial, its
# events); the others run first, on the kernel alone, as on a minimal system. The host's udev
# (Debian's package udev) is started in the guest, inside the host's root, before the first.
udev_tests=(tst_kernelusb)
functions=()
if [ $# -ge 2 ]; then
    guest_tests=("$2")
    functions=("${@:3}")
fi
# TCG boots in about 3 s; a hung guest is killed after this.
guest_seconds=240
# The longest a test function may take in the guest (its waits give up after 10 s each).
function_seconds=60

cache=${SERIALTRY_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/serialtry/kernel}
work=$build/kernel
results=$work/results

say() { echo "test-kernel: $*" >&2; }

# Unpacks vmlinux (the uncompressed kernel, which QEMU boots without decompressing it under
# TCG) and the modules the guest needs into $cache/$package_$version.
fetch_kernel() { # package version
    local package=$1 version=$2 target=$cache/${1}_$2 download module complete=1
    for module in "${wanted_modules[@]}"; do
        grep -qx "$module" "$target/modules/order" 2>/dev/null || complete=0
    done
    [ -f "$target/vmlinux" ] && [ "$complete" = 1 ] && return 0
    download=$(mktemp -d)
    chmod 755 "$download"
    (cd "$download" && apt-get download -q "$package=$version" >&2) || {
        rm -rf "$download"
        return 1
    }
    dpkg-deb -x "$download"/*.deb "$download/root"
    local image offset
    image=$(echo "$download"/root/boot/vmlinuz-*)
    # The bzImage's payload is xz-compressed: it starts at the xz magic.
    offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$image" | head -n 1 | cut -d: -f1)
    rm -rf "$target.new"
    mkdir -p "$target.new/modules"
    tail -c +$((offset + 1)) "$image" | xz -dc >"$target.new/vmlinux" 2>/dev/null || true
    [ -s "$target.new/vmlinux" ] || { say "cannot unpack the kernel from $image"; return 1; }
    local tree
    tree=$(echo "$download"/root/lib/modules/*)
    basename "$tree" >"$target.new/release"
    # Each wanted module after the modules it depends on (named in its .modinfo section).
    local -A placed=()
    place() {
        local name=$1 file depends dependency
        [ -n "${placed[$name]:-}" ] && return 0
        file=$(find "$tree" -name "$name.ko" -o -name "${name//_/-}.ko" | head -n 1)
        [ -n "$file" ] || { say "no module $name in $package"; return 1; }
        depends=$(tr '\0' '\n' <"$file" | sed -n 's/^depends=//p')
        for dependency in ${depends//,/ }; do
            place "$dependency"
        done
        cp "$file" "$target.new/modules/$name.ko"
        echo "$name" >>"$target.new/modules/order"
        placed[$name]=1
    }
    for module in "${wanted_modules[@]}"; do
        place "$module"
    done
    rm -rf "$download"
    rm -rf "$target"
    mv "$target.new" "$target"
}

mkdir -p "$cache"
package=$pinned_package
version=$pinned_version
if ! fetch_kernel "$package" "$version"; then
    apt-get update -q >&2 || true
    if ! fetch_kernel "$package" "$version"; then
        package=$(apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: //p' | head -n 1)
        version=$(apt-cache show "$package" | sed -n 's/^Version: //p' | head -n 1)
        say "WARNING: $pinned_package $pinned_version is no longer in the archive; using" \
            "$package $version (update the pin in $0)"
        fetch_kernel "$package" "$version"
    fi
fi
kernel=$cache/${package}_$version

# The initramfs: a static busybox, the modules, and the first process.
rm -rf "$work/initramfs" "$results"
mkdir -p "$work/initramfs"/{bin,proc,sys,dev,lib/modules} "$results"
cp /bin/busybox "$work/initramfs/bin/busybox"
cp "$kernel"/modules/*.ko "$work/initramfs/lib/modules/"
cp "$kernel/modules/order" "$work/initramfs/modules"
cp "$(dirname "$0")/guest-init.sh" "$work/initramfs/init"
(cd "$work/initramfs" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.cpio.gz"

# What the guest runs, inside the host's root.
{
    echo "uname -r >'$results/release'"
    echo "cd '$build/tests/kernel'"
    # Scratch space on the guest's own /run: the host's /tmp stays as it is, since the build
    # folder may be inside it.
    echo "mkdir -p -m 700 /run/tmp/runtime"
    echo "export TMPDIR=/run/tmp HOME=/run/tmp XDG_RUNTIME_DIR=/run/tmp/runtime QT_QPA_PLATFORM=offscreen"
    # A function that hangs fails by name, without a debugger's stack trace (slow under TCG).
    echo "export QTEST_FUNCTION_TIMEOUT=$((function_seconds * 1000)) QTEST_DISABLE_STACK_DUMP=1"
    # udev's tools do nothing inside a chroot unless told that this one is the system.
    echo "export SYSTEMD_IGNORE_CHROOT=1"
    udev_started=0
    for test in "${guest_tests[@]}"; do
        if [ "$udev_started" = 0 ] && [[ " ${udev_tests[*]} " == *" $test "* ]]; then
            # udev takes in every device the kernel has, waits until it has made their nodes'
            # links and recorded them, and says so in the results when it could not.
            echo "{ /lib/systemd/systemd-udevd --daemon --resolve-names=never &&" \
                "udevadm trigger --type=subsystems --action=add &&" \
                "udevadm trigger --type=devices --action=add &&" \
                "udevadm settle --timeout=60; } >'$results/udev.log' 2>&1 ||" \
                "echo \"udev did not start (\$?)\" >>'$results/udev.log'"
            udev_started=1
        fi
        echo "./$test ${functions[*]@Q} -o '$results/$test.txt,txt' -o '$results/$test.xml,junitxml'"
        echo "echo \$? >'$results/$test.status'"
    done
} >"$results/guest.sh"

# The USB adapter's far end is a ring buffer in QEMU: QEMU attaches a usb-serial device only
# once its backend counts as connected, which a null backend never does. The adapter's socket
# is fixed (port=1), so that put in again it is where it was; "plug" and "unplug" of the host
# take it out and put it in again through the QMP socket.
started=$(date +%s.%N)
host_status=0
"$build/tests/kernel/serialtry-kernel-host" "$guest_seconds" \
    qemu-system-x86_64 -machine pc,accel=tcg -cpu max -smp 1 -m 1024 -nodefaults \
    -display none -no-reboot -monitor none \
    -kernel "$kernel/vmlinux" -initrd "$work/initramfs.cpio.gz" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 serialtry.results=$results" \
    -chardev "file,id=console,path=$work/console.log" -serial chardev:console \
    -chardev serial,id=line,path=@LINE@ -serial chardev:line \
    -chardev serial,id=control,path=@CONTROL@ -serial chardev:control \
    -qmp unix:@MONITOR@,server=on,wait=off \
    -device qemu-xhci,id=xhci -chardev ringbuf,id=usbline \
    -device usb-serial,bus=xhci.0,port=1,chardev=usbline,id=adapter \
    -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$results,mount_tag=results,security_model=none" ||
    host_status=$?
ended=$(date +%s.%N)

failed=0
if [ ! -s "$results/release" ]; then
    say "the guest did not report (host exit $host_status); its console:"
    cat "$work/console.log" >&2 || true
    exit 1
fi
echo "Kernel: $(cat "$results/release") ($package $version), guest ran for" \
    "$(awk "BEGIN { printf \"%.1f\", $ended - $started }") s"
# What went wrong in a test's plain-text log: failures with their values and places, skips,
# fatal messages (a function that timed out) and what the test said on the way.
show_trouble() { # log
    grep -E '^(FAIL!|XPASS|SKIP|QFATAL|   Actual|   Expected|   Loc:|QWARN|QDEBUG)' "$1" || true
}
if grep -q "udev did not start" "$results/udev.log" 2>/dev/null; then
    say "udev did not start in the guest:"
    cat "$results/udev.log" >&2
fi
for test in "${guest_tests[@]}"; do
    log=$results/$test.txt
    if [ ! -s "$results/$test.status" ]; then
        say "$test did not finish"
        [ -f "$log" ] && show_trouble "$log"
        failed=1
        continue
    fi
    status=$(cat "$results/$test.status")
    totals=$(grep -E '^Totals:' "$log" 2>/dev/null || true)
    passes='' failures='' skips='' blacklisted=''
    read -r passes failures skips blacklisted < <(
        sed -nE 's/^Totals: ([0-9]+) passed, ([0-9]+) failed, ([0-9]+) skipped, ([0-9]+) blacklisted.*/\1 \2 \3 \4/p' \
            <<<"$totals"
    ) || true
    if [ "$status" != 0 ] || [ "${passes:-0}" -eq 0 ] || [ "${failures:-1}" -ne 0 ] ||
        [ "${skips:-1}" -ne 0 ] || [ "${blacklisted:-1}" -ne 0 ]; then
        show_trouble "$log"
        say "$test did not pass: exit $status, ${totals:-no totals}"
        failed=1
    fi
    echo "$test: ${totals:-no totals (exit $status)}"
done
if [ "$failed" -ne 0 ] || [ "$host_status" -ne 0 ]; then
    [ "$host_status" -ne 0 ] && say "the host side ended with status $host_status"
    exit 1
fi
