#!/bin/busybox sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The guest's first process, run by busybox from the initramfs: loads the modules for 9p over
# virtio, mounts the host's root (read-only) and the results folder (writable) from the host,
# and runs the script the host left in the results folder inside the host's root, with this
# kernel's /proc, /sys and /dev and a /run of its own, which also holds its scratch space
# (the host's /tmp is left visible: the build folder may be inside it). Then powers the guest
# off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

results=
for word in $(cat /proc/cmdline); do
    case "$word" in
    serialtry.results=*) results=${word#serialtry.results=} ;;
    esac
done

say() { echo "guest: $*" >/dev/ttyS0; }

start() {
    for module in $(cat /modules); do
        insmod "/lib/modules/$module.ko" || { say "cannot load $module"; return 1; }
    done
    mkdir -p /host
    mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose,ro host /host ||
        { say "cannot mount the host's root"; return 1; }
    mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 results "/host$results" ||
        { say "cannot mount the results folder $results"; return 1; }
    for folder in proc sys dev; do
        mount -o bind "/$folder" "/host/$folder"
    done
    mount -t devpts devpts /host/dev/pts 2>/dev/null
    mount -t tmpfs tmpfs /host/run
    mkdir -p /host/run/lock
    chroot /host /bin/sh "$results/guest.sh"
    echo "$?" >"/host$results/guest.status"
}

start || say "set-up failed"
sync
poweroff -f
