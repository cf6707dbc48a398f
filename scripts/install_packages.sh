#!/usr/bin/env bash
# Installs those of the named Debian packages that are not installed yet.
# A name with an architecture (libz-dev:arm64) adds that architecture to
# dpkg first, when it is not there yet.
#   scripts/install_packages.sh PACKAGE...
set -euo pipefail
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
missing=()
for package in "$@"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -gt 0 ] || exit 0
for package in "${missing[@]}"; do
  case "$package" in
    *:*)
      architecture=${package#*:}
      if [ "$architecture" != "$(dpkg --print-architecture)" ] &&
         ! dpkg --print-foreign-architectures | grep -qx "$architecture"; then
        echo "Adding the architecture $architecture to dpkg"
        $sudo dpkg --add-architecture "$architecture"
      fi
      ;;
  esac
done
echo "Installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
