#!/bin/sh
# Installs what the power-cut test needs on Debian: qemu for x86 without its
# recommendations, each file system's tools (e2fsprogs: mkfs.ext4, e2fsck,
# debugfs; dosfstools and mtools: mkfs.vfat, fsck.vfat, mcopy; xfsprogs;
# btrfs-progs), strace (counts the disk's cache flushes), and fresh package
# lists for apt-get download. The guest's kernel and busybox are fetched and
# unpacked by the test itself, never installed.
set -eu
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../../scripts/lib.sh"
apt_install qemu-system-x86 e2fsprogs dosfstools mtools xfsprogs btrfs-progs strace
