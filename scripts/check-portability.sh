#!/usr/bin/env bash
# Runs packages made with the shipped launcher in a minimal Debian 11
# "bullseye" userland (glibc 2.31) and on this machine, and compares what
# each run printed, its exit status and the files it left.
#   scripts/check-portability.sh [build-dir]      (default: build; as root)
# The userland is made once with debootstrap (about 100 MB from Debian's
# package registry) and kept in ${XDG_CACHE_HOME:-$HOME/.cache}/lodrin-portability.
# Both sides run at the same paths, each with a private /tmp, so that only
# the random name of a private staging directory may differ; it is masked.
# Exits non-zero on any difference.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/built_programs.sh "${1:-build}"
[ "$(id -u)" -eq 0 ] || { echo "run as root: it uses debootstrap, chroot and mount" >&2; exit 1; }

scripts/install_packages.sh debootstrap python3

# The userland, made once. A half-made one is never reused.
userland=${XDG_CACHE_HOME:-$HOME/.cache}/lodrin-portability/bullseye
if [ ! -d "$userland" ]; then
  rm -rf "$userland.partial"
  mkdir -p "$(dirname "$userland")"
  echo "Making the bullseye userland in $userland (once)"
  debootstrap --variant=minbase bullseye "$userland.partial" > "$userland.log" 2>&1 ||
    { tail -n 20 "$userland.log" >&2; exit 1; }
  mv "$userland.partial" "$userland"
fi

# The same directory on both sides: $work here and $userland$work there.
work=$(mktemp -d /var/tmp/lodrin_portability_XXXXXX)
trap 'rm -rf "$work" "${userland:?}$work"' EXIT
mkdir -p "$work/packages" "$work/payloads/exits3" "$work/payloads/corrupt"

make_package() {  # name attach command
  "$generator" --launcher "$lodrin" --attach "$2" --command "$3" \
    --output "$work/packages/$1.bin" > /dev/null
}
make_package fw_update examples/payload \
  'rudorovadurer -u --log-on-update --ssl-certificate %ca-bundle.crt% %current-dir%  %argv%'

printf '#!/bin/sh\necho "failing on purpose"\necho "with 3" >&2\nexit 3\n' \
  > "$work/payloads/exits3/fail"
chmod 755 "$work/payloads/exits3/fail"
make_package exits3 "$work/payloads/exits3" 'fail %argv%'

# One stored entry with a byte of its data flipped: its CRC no longer holds.
python3 - "$work/payloads/corrupt/corrupt.zip" <<'EOF'
import sys, zipfile
path = sys.argv[1]
with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
    archive.writestr(zipfile.ZipInfo("data.txt", (2020, 1, 1, 0, 0, 0)), "firmware image\n" * 64)
with open(path, "r+b") as archive:
    archive.seek(30 + len("data.txt") + 5)  # into the data, past the local header
    byte = archive.read(1)
    archive.seek(-1, 1)
    archive.write(bytes([byte[0] ^ 0x20]))
EOF
# The command never runs: the extraction fails before it.
make_package corrupt "$work/payloads/corrupt/corrupt.zip" 'cat data.txt'

mkdir -p "$userland/var/tmp"
cp -a "$work" "$userland$work"

# case name, then the package and its arguments; run from $work/run.
cases=(
  "arguments|fw_update.bin|--dev|X|two words|it's|say \"hi\""
  "version|fw_update.bin|-v"
  "exit-3|exits3.bin|a b"
  "extract-only|fw_update.bin|--sfx-extract-dir|$work/stage|--sfx-extract-only"
  "corrupt-entry|corrupt.bin"
)

# Runs one case at the given root ("" for this machine) in a private mount
# namespace with a fresh /tmp, and writes out, err, status and the files
# left below /tmp, $work/run and $work/stage into $work/results/SIDE.
run_case() {  # side root name words...
  local side=$1 root=$2 name=$3
  shift 3
  local results=$work/results/$side
  mkdir -p "$results" "$root$work/run" "$root$work/stage"
  # shellcheck disable=SC2016  # expanded by the inner shell
  local inner='
    cd "$0/run" || exit 1
    package=$0/packages/$1; shift
    "$package" "$@" < /dev/null > "$0/out" 2> "$0/err"
    echo $? > "$0/status"
    find /tmp "$0/run" "$0/stage" -mindepth 1 \( -type f -printf "%M %s %p\n" \) \
      -o -printf "%M %p\n" | sort > "$0/files"'
  local -a enter=()
  [ -z "$root" ] || enter=(chroot "$root")
  unshare -m sh -c '
    root=$1; shift
    mount -t tmpfs tmpfs "$root/tmp" && chmod 1777 "$root/tmp" || exit 1
    if [ -n "$root" ]; then
      mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" || exit 1
    fi
    exec "$@"' sh "$root" \
    "${enter[@]}" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C \
    /bin/sh -c "$inner" "$work" "$@"
  for part in out err status files; do
    sed -E 's#/tmp/sfxter_[A-Za-z0-9]{6}#/tmp/sfxter_XXXXXX#g' "$root$work/$part" \
      > "$results/$name.$part"
  done
  rm -rf "$root$work/run" "$root$work/stage"
}

echo "Launcher: $lodrin ($(stat -c %s "$lodrin") bytes)"
echo "This machine: $(. /etc/os-release && echo "$PRETTY_NAME"), $(getconf GNU_LIBC_VERSION)"
echo "Userland: $(. "$userland/etc/os-release" && echo "$PRETTY_NAME")," \
  "$(chroot "$userland" getconf GNU_LIBC_VERSION)"
echo

differences=0
printf '%-15s %-12s %-16s %s\n' case host bullseye same?
for entry in "${cases[@]}"; do
  IFS='|' read -r -a words <<< "$entry"
  name=${words[0]}
  run_case host "" "${words[@]}"
  run_case bullseye "$userland" "${words[@]}"
  same=yes
  report=""
  for part in out err status files; do
    if ! part_diff=$(diff -u --label "host $part" --label "bullseye $part" \
                       "$work/results/host/$name.$part" "$work/results/bullseye/$name.$part"); then
      same=no
      report+=$(head -n 20 <<< "$part_diff")$'\n'
    fi
  done
  printf '%-15s %-12s %-16s %s\n' "$name" "$(cat "$work/results/host/$name.status")" \
    "$(cat "$work/results/bullseye/$name.status")" "$same"
  if [ "$same" = no ]; then
    differences=$((differences + 1))
    printf '%s' "$report" | sed 's/^/    /' >&2
  fi
done
echo
if [ "$differences" -gt 0 ]; then
  echo "$differences of ${#cases[@]} cases differ" >&2
  exit 1
fi
echo "All ${#cases[@]} cases alike"
