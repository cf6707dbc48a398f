#!/usr/bin/env bash
# Lets this machine start aarch64 programs by their name, through
# qemu-user-static registered with the kernel's binfmt_misc, so that the
# tests and the shell start aarch64 packages as they start any program.
#   scripts/aarch64_emulation.sh AARCH64_PROGRAM
# AARCH64_PROGRAM is started to see whether it runs (lodrin's launcher
# does, and ends with its own message). Exits 0 when it runs; otherwise
# says why on stderr and exits 1.
set -uo pipefail
program=$1

runs() {
  "$program" < /dev/null > /dev/null 2>&1
  local status=$?
  # 126: the kernel took it for no program it can start (ENOEXEC).
  [ "$status" -ne 126 ] && [ "$status" -ne 127 ]
}
cannot() { echo "aarch64 programs cannot run here: $*" >&2; exit 1; }

runs && exit 0
[ "$(id -u)" -eq 0 ] || cannot "registering qemu-aarch64 with binfmt_misc needs root"
command -v update-binfmts > /dev/null || cannot "no update-binfmts (binfmt-support)"
[ -e /usr/share/binfmts/qemu-aarch64 ] || cannot "no qemu-aarch64 format (qemu-user-static)"
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
  mount -t binfmt_misc binfmt_misc "$binfmt" 2> /dev/null ||
    cannot "binfmt_misc is not mounted and cannot be (a container without the privilege?)"
fi
[ -e "$binfmt/qemu-aarch64" ] || update-binfmts --import qemu-aarch64 > /dev/null 2>&1
update-binfmts --enable qemu-aarch64 > /dev/null 2>&1 ||
  cannot "update-binfmts cannot enable qemu-aarch64"
runs || cannot "qemu-aarch64 is registered, yet $program does not start"
