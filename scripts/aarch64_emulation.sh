#!/usr/bin/env bash
# Tells whether this machine starts aarch64 programs by their name, as the
# tests and the shell start aarch64 packages; with --register, makes it do
# so through qemu-user-static registered with the kernel's binfmt_misc.
# That registration holds for the whole machine and every user until it
# restarts, so it is made only when asked for, and said with its undoing.
#   scripts/aarch64_emulation.sh [--register] AARCH64_PROGRAM
# AARCH64_PROGRAM is started to see whether it runs (lodrin's launcher
# does, and ends with its own message). Exits 0 when it runs; 1, after the
# reason and what would make it run on stderr, when it does not; 2 when
# called wrong (after the usage) or AARCH64_PROGRAM is no program.
set -uo pipefail

usage() {
  cat <<'USAGE'
Usage: scripts/aarch64_emulation.sh [--register] AARCH64_PROGRAM
Tells whether aarch64 programs run here, starting AARCH64_PROGRAM to see.
  --register  when they do not, register qemu-aarch64 with binfmt_misc for
              the whole machine (as root; mounts binfmt_misc if need be),
              and say how to undo it
Exit status: 0 they run, 1 they do not, 2 wrong usage.
USAGE
}

register=0
program=
for word in "$@"; do
  case $word in
    --register) register=1 ;;
    -h | --help) usage; exit 0 ;;
    -*) usage >&2; exit 2 ;;
    *) [ -z "$program" ] || { usage >&2; exit 2; }; program=$word ;;
  esac
done
[ -n "$program" ] || { usage >&2; exit 2; }
[ -f "$program" ] && [ -x "$program" ] || { echo "no program $program" >&2; exit 2; }

runs() {
  "$program" < /dev/null > /dev/null 2>&1
  local status=$?
  # 126: the kernel took it for no program it can start (ENOEXEC).
  [ "$status" -ne 126 ] && [ "$status" -ne 127 ]
}
cannot() { echo "aarch64 programs cannot run here: $*" >&2; exit 1; }
can() { echo "aarch64 programs run here"; exit 0; }

runs && can
binfmt=/proc/sys/fs/binfmt_misc
command -v update-binfmts > /dev/null && [ -e /usr/share/binfmts/qemu-aarch64 ] ||
  cannot "qemu-user-static and binfmt-support are not both installed (scripts/setup.sh installs them)"
[ "$register" = 1 ] ||
  cannot "qemu-aarch64 is not registered with binfmt_misc.
To register it for the whole machine (as root; it says how to undo that):
  scripts/aarch64_emulation.sh --register $program"
[ "$(id -u)" -eq 0 ] || cannot "registering qemu-aarch64 with binfmt_misc needs root"
# What is undone last is done first: binfmt_misc mounted, the format made
# known to binfmt-support (qemu-user-static's installation usually did), the
# format enabled.
undo=()
mount_binfmt=0
[ -e "$binfmt/register" ] || { mount_binfmt=1; undo=("umount $binfmt"); }
import_format=0
update-binfmts --display qemu-aarch64 > /dev/null 2>&1 || import_format=1
if [ "$import_format" = 1 ]; then
  undo=("update-binfmts --unimport qemu-aarch64" "${undo[@]}")
else
  undo=("update-binfmts --disable qemu-aarch64" "${undo[@]}")
fi
undo_text=$(printf '%s; ' "${undo[@]}")
echo "Registering qemu-aarch64 with binfmt_misc for the whole machine: every aarch64"
echo "program started here, by any user, then runs through qemu-aarch64."
echo "To undo: ${undo_text%; }"
if [ "$mount_binfmt" = 1 ]; then
  mount -t binfmt_misc binfmt_misc "$binfmt" 2> /dev/null ||
    cannot "binfmt_misc is not mounted and cannot be (a container without the privilege?)"
fi
if [ "$import_format" = 1 ]; then
  update-binfmts --import qemu-aarch64 > /dev/null 2>&1 ||
    cannot "update-binfmts cannot import qemu-aarch64"
fi
# Importing enables it where binfmt_misc is mounted.
if ! grep -qx enabled "$binfmt/qemu-aarch64" 2> /dev/null; then
  update-binfmts --enable qemu-aarch64 > /dev/null 2>&1 ||
    cannot "update-binfmts cannot enable qemu-aarch64"
fi
runs || cannot "qemu-aarch64 is registered, yet $program does not start"
can
