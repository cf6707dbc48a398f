#!/usr/bin/env bash
# Runs packages made with the shipped launchers in minimal Debian 11
# "bullseye" userlands (glibc 2.31), one amd64 and one arm64, and on this
# machine, and compares what each run printed, its exit status and the
# files it left.
#   scripts/check-portability.sh [build-dir]      (default: build; as root)
# The userlands are made once with debootstrap (about 100 MB each from
# Debian's package registry) and kept in
# ${XDG_CACHE_HOME:-$HOME/.cache}/lodrin-portability. The arm64 one is
# made and run through qemu-user, registered with binfmt_misc for the whole
# machine when it is not yet (scripts/aarch64_emulation.sh --register), with
# packages around the aarch64 launcher; where aarch64 programs cannot run
# here, it is left out with the reason. Every side runs at the same paths,
# each with a private /tmp, so that only the random name of a private
# staging directory may differ; it is masked. Exits non-zero on any
# difference.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/built_programs.sh "${1:-build}"
[ "$(id -u)" -eq 0 ] || { echo "run as root: it uses debootstrap, chroot and mount" >&2; exit 1; }

scripts/install_packages.sh debootstrap python3
cache=${XDG_CACHE_HOME:-$HOME/.cache}/lodrin-portability

# A userland, made once. A half-made one is never reused.
make_userland() {  # directory debootstrap-arch
  local userland=$1 arch=$2
  [ ! -d "$userland" ] || return 0
  rm -rf "$userland.partial"
  mkdir -p "$(dirname "$userland")"
  echo "Making the bullseye $arch userland in $userland (once)"
  if [ "$arch" = amd64 ]; then
    debootstrap --variant=minbase bullseye "$userland.partial" > "$userland.log" 2>&1 ||
      { tail -n 20 "$userland.log" >&2; exit 1; }
  else
    # Unpacked here, then configured by its own programs through qemu-user.
    { debootstrap --arch "$arch" --foreign --variant=minbase bullseye "$userland.partial" &&
      chroot "$userland.partial" /debootstrap/debootstrap --second-stage; } \
      > "$userland.log" 2>&1 || { tail -n 20 "$userland.log" >&2; exit 1; }
  fi
  mv "$userland.partial" "$userland"
}

userland=$cache/bullseye
make_userland "$userland" amd64
arm_launcher=$build/lib/lodrin/aarch64/lodrin
arm_userland=
if [ ! -x "$arm_launcher" ]; then
  echo "No aarch64 launcher at $arm_launcher: the arm64 userland is left out" >&2
elif ! scripts/aarch64_emulation.sh --register "$arm_launcher"; then
  echo "The arm64 userland is left out" >&2
else
  arm_userland=$cache/bullseye-arm64
  make_userland "$arm_userland" arm64
fi

# The same directory on every side: $work here and $userland$work there.
work=$(mktemp -d /var/tmp/lodrin_portability_XXXXXX)
trap 'rm -rf "$work" "${userland:?}$work" ${arm_userland:+"$arm_userland$work"}' EXIT
mkdir -p "$work/payloads/exits3" "$work/payloads/corrupt"

printf '#!/bin/sh\necho "failing on purpose"\necho "with 3" >&2\nexit 3\n' \
  > "$work/payloads/exits3/fail"
chmod 755 "$work/payloads/exits3/fail"

# One stored entry with a byte of its data flipped: its CRC no longer holds.
python3 - "$work/payloads/corrupt/corrupt.zip" <<'EOF'
import sys, zipfile
path = sys.argv[1]
with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
    archive.writestr(zipfile.ZipInfo("data.txt", (2020, 1, 1, 0, 0, 0)), "firmware image\n" * 64)
    tool = zipfile.ZipInfo("show", (2020, 1, 1, 0, 0, 0))
    tool.external_attr = 0o100755 << 16
    archive.writestr(tool, "#!/bin/sh\ncat data.txt\n")
with open(path, "r+b") as archive:
    archive.seek(30 + len("data.txt") + 5)  # into the data, past the local header
    byte = archive.read(1)
    archive.seek(-1, 1)
    archive.write(bytes([byte[0] ^ 0x20]))
EOF

# The same packages around each launcher, in $work/packages/<arch>.
make_packages() {  # arch launcher
  local dir=$work/packages/$1 launcher=$2
  mkdir -p "$dir"
  make_package() {  # name attach command [generator options...]
    "$generator" --launcher "$launcher" --attach "$2" --command "$3" --output "$dir/$1.bin" \
      "${@:4}" > /dev/null
  }
  local fw_command='rudorovadurer -u --log-on-update --ssl-certificate %ca-bundle.crt% %current-dir%  %argv%'
  make_package fw_update examples/payload "$fw_command"
  # The Zstandard decoder inside the launcher, on the old C library too.
  make_package fw_update_zstd examples/payload "$fw_command" --compression zstd
  make_package exits3 "$work/payloads/exits3" 'fail %argv%'
  # The command never runs: the extraction fails before it.
  make_package corrupt "$work/payloads/corrupt/corrupt.zip" 'show %argv%'
}
make_packages x86-64 "$lodrin"
[ -z "$arm_userland" ] || make_packages aarch64 "$arm_launcher"

for root in "$userland" ${arm_userland:+"$arm_userland"}; do
  mkdir -p "$root/var/tmp"
  cp -a "$work" "$root$work"
done

# case name, then the package and its arguments; run from $work/run.
cases=(
  "arguments|fw_update.bin|--dev|X|two words|it's|say \"hi\""
  "zstd|fw_update_zstd.bin|--dev|X|two words"
  "version|fw_update.bin|-v"
  "exit-3|exits3.bin|a b"
  "extract-only|fw_update.bin|--sfx-extract-dir|$work/stage|--sfx-extract-only"
  "corrupt-entry|corrupt.bin"
)

# Runs one case at the given root ("" for this machine), with the package
# made for the given architecture, in a private mount namespace with a fresh
# /tmp, and writes out, err, status and the files left below /tmp,
# $work/run and $work/stage into $work/results/SIDE.
run_case() {  # side root arch name package words...
  local side=$1 root=$2 arch=$3 name=$4
  shift 4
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
    /bin/sh -c "$inner" "$work" "$arch/$1" "${@:2}"
  for part in out err status files; do
    sed -E 's#/tmp/sfxter_[A-Za-z0-9]{6}#/tmp/sfxter_XXXXXX#g' "$root$work/$part" \
      > "$results/$name.$part"
  done
  rm -rf "$root$work/run" "$root$work/stage"
}

echo "Launchers: $lodrin ($(stat -c %s "$lodrin") bytes)${arm_userland:+, $arm_launcher ($(stat -c %s "$arm_launcher") bytes)}"
echo "This machine: $(. /etc/os-release && echo "$PRETTY_NAME"), $(getconf GNU_LIBC_VERSION)"
echo "Userland: $(. "$userland/etc/os-release" && echo "$PRETTY_NAME")," \
  "$(chroot "$userland" getconf GNU_LIBC_VERSION)"
[ -z "$arm_userland" ] || echo "Userland: $(. "$arm_userland/etc/os-release" && echo "$PRETTY_NAME")" \
  "arm64, $(chroot "$arm_userland" getconf GNU_LIBC_VERSION), through qemu-user"
echo

# Each side: its name, its root and the architecture of its packages.
sides=("host||x86-64" "bullseye|$userland|x86-64")
[ -z "$arm_userland" ] || sides+=("bullseye-arm64|$arm_userland|aarch64")

differences=0
printf '%-15s' case
for side in "${sides[@]}"; do printf ' %-15s' "${side%%|*}"; done
printf ' %s\n' same?
for entry in "${cases[@]}"; do
  IFS='|' read -r -a words <<< "$entry"
  name=${words[0]}
  for side in "${sides[@]}"; do
    IFS='|' read -r side_name root arch <<< "$side"
    run_case "$side_name" "$root" "$arch" "${words[@]}"
  done
  same=yes
  report=""
  for side in "${sides[@]:1}"; do
    side_name=${side%%|*}
    for part in out err status files; do
      if ! part_diff=$(diff -u --label "host $part" --label "$side_name $part" \
                         "$work/results/host/$name.$part" "$work/results/$side_name/$name.$part"); then
        same=no
        report+=$(head -n 20 <<< "$part_diff")$'\n'
      fi
    done
  done
  printf '%-15s' "$name"
  for side in "${sides[@]}"; do printf ' %-15s' "$(cat "$work/results/${side%%|*}/$name.status")"; done
  printf ' %s\n' "$same"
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
echo "All ${#cases[@]} cases alike on ${#sides[@]} sides"
