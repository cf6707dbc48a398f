#!/bin/sh
# Installs the build under a scratch prefix, then builds a consumer project
# against it with find_package(lodrin) and lodrin_add_package, runs the
# package it made, and checks that a changed payload or launcher remakes it.
#   consumer_project_test.sh BUILD_DIR CONSUMER_SOURCE_DIR
set -eu
build_dir=$1
consumer=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "consumer project test failed: $*" >&2; exit 1; }

cmake --install "$build_dir" --prefix "$scratch/prefix" > /dev/null
cp -R "$consumer" "$scratch/src"
cmake -S "$scratch/src" -B "$scratch/build" -DCMAKE_PREFIX_PATH="$scratch/prefix" > /dev/null
build() { cmake --build "$scratch/build" 2>&1; }
# The whole build first: a reader that stops early would end it by SIGPIPE.
remade() { build > "$scratch/build.log"; grep -q "Making the lodrin package hello.bin" "$scratch/build.log"; }
run() { (cd "$scratch" && ./build/hello.bin "two words" < /dev/null); }

remade || fail "the first build made no package"
grep -q "checked 2 entries, .*: 0 problems, 0 warnings" "$scratch/build.log" ||
  fail "VERIFY did not verify the package: $(cat "$scratch/build.log")"
[ ! -e "$scratch/build/.lodrin-unverified/hello.bin" ] || fail "the unverified package is left"
[ ! -e "$scratch/build/hello.bin.minisig" ] || fail "an unsigned package has a signature beside it"
out=$(run)
printf '%s\n' "$out" | grep -qx 'hello: two words' || fail "unexpected output: $out"
printf '%s\n' "$out" | grep -qx 'data 1' || fail "unexpected output: $out"
printf '%s\n' "$out" | grep -qx 'hello: extra tool' || fail "no extra tool: $out"
cmp -n "$(stat -c %s "$scratch/prefix/bin/lodrin")" "$scratch/prefix/bin/lodrin" \
  "$scratch/build/hello.bin" || fail "the package does not start with the installed launcher"

! remade || fail "an unchanged payload remade the package"

sleep 1  # a newer time than the package's, on any file system
echo "data 2" > "$scratch/src/payload/data.txt"
remade || fail "a changed payload file did not remake the package"
run | grep -qx 'data 2' || fail "the remade package holds the old file"

sleep 1
echo "new" > "$scratch/src/payload/added.txt"
remade || fail "an added payload file did not remake the package"
(cd "$scratch" && ./build/hello.bin --sfx-extract-dir "$scratch" --sfx-extract-only) > /dev/null
[ "$(cat "$scratch/hello-dir/added.txt")" = new ] || fail "the added file is not in the package"

sleep 1
touch "$scratch/prefix/bin/lodrin"
remade || fail "a changed launcher did not remake the package"

# A dangling link is the generator's to name, not the build tool's.
ln -s nowhere "$scratch/src/payload/dangle"
out=$(build) && fail "a dangling link made a package"
printf '%s\n' "$out" | grep -q "payload/dangle -> nowhere dangles" ||
  fail "the generator did not name the dangling link: $out"
! printf '%s\n' "$out" | grep -q "No rule to make target" || fail "the build tool stopped first"
rm "$scratch/src/payload/dangle"

# A missing ATTACH stops the configuring.
mkdir "$scratch/missing"
cat > "$scratch/missing/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.18)
project(missing NONE)
find_package(lodrin 1 REQUIRED)
lodrin_add_package(nothing ATTACH not_there COMMAND "tool" OUTPUT nothing.bin)
PROJECT
out=$(cmake -S "$scratch/missing" -B "$scratch/missing/build" \
      -DCMAKE_PREFIX_PATH="$scratch/prefix" 2>&1) && fail "a missing ATTACH was configured"
# CMake wraps its messages.
printf '%s\n' "$out" | tr -s ' \n' '  ' |
  grep -q "lodrin_add_package: ATTACH $scratch/missing/not_there does not exist" ||
  fail "no message for the missing ATTACH: $out"
# A package for aarch64, around the installed aarch64 launcher.
if [ -e "$scratch/prefix/lib/lodrin/aarch64/lodrin" ]; then
  mkdir "$scratch/arm"
  cp -R "$consumer/payload" "$scratch/arm/payload"
  cat > "$scratch/arm/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.18)
project(arm NONE)
find_package(lodrin 1 REQUIRED)
lodrin_add_package(arm_package ATTACH payload COMMAND "hello.sh %argv%" OUTPUT arm.bin
                   ARCH aarch64 VERIFY)
PROJECT
  cmake -S "$scratch/arm" -B "$scratch/arm/build" -DCMAKE_PREFIX_PATH="$scratch/prefix" \
    > /dev/null
  out=$(cmake --build "$scratch/arm/build" 2>&1) || fail "the aarch64 package was not made: $out"
  cmp -n "$(stat -c %s "$scratch/prefix/lib/lodrin/aarch64/lodrin")" \
    "$scratch/prefix/lib/lodrin/aarch64/lodrin" "$scratch/arm/build/arm.bin" ||
    fail "the aarch64 package does not start with the installed aarch64 launcher"
else
  echo "no aarch64 launcher installed: ARCH aarch64 not tried"
fi

# A signed package, checked against its public key; one whose key is not
# the one given fails the build.
mkdir "$scratch/signed"
minisign -G -W -p "$scratch/signed/maker.pub" -s "$scratch/signed/maker.key" > /dev/null
minisign -G -W -p "$scratch/signed/other.pub" -s "$scratch/signed/other.key" > /dev/null
echo "unused: the key has no password" > "$scratch/signed/password"
cp -R "$consumer/payload" "$scratch/signed/payload"
cat > "$scratch/signed/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.18)
project(signed NONE)
find_package(lodrin 1 REQUIRED)
lodrin_add_package(signed_package ATTACH payload COMMAND "hello.sh %argv%" OUTPUT signed.bin
                   SIGN_KEY maker.key PASSWORD_FILE password PUBLIC_KEY maker.pub VERIFY)
lodrin_add_package(wrongly_signed ATTACH payload COMMAND "hello.sh %argv%" OUTPUT wrong.bin
                   SIGN_KEY other.key PUBLIC_KEY maker.pub VERIFY)
PROJECT
cmake -S "$scratch/signed" -B "$scratch/signed/build" -DCMAKE_PREFIX_PATH="$scratch/prefix" \
  > /dev/null
out=$(cmake --build "$scratch/signed/build" --target signed_package 2>&1) ||
  fail "the signed package was not made: $out"
id=$(head -1 "$scratch/signed/maker.pub" | sed 's/.* //')
printf '%s\n' "$out" | grep -q "seal: signed by key ID $id: good signature" ||
  fail "VERIFY did not check the signature: $out"
# The trusted comment names the package as shipped (its TABs shown escaped).
printf '%s\n' "$out" | grep -q 'trusted comment: timestamp:[0-9]*\\x09file:signed.bin\\x09hashed' ||
  fail "the trusted comment does not name signed.bin: $out"
"$build_dir/vevo_daver_adu" --verify "$scratch/signed/build/signed.bin" \
  --key "$scratch/signed/maker.pub" > /dev/null || fail "signed.bin does not verify"
# Its detached signature, made and verified beside it, took its name with it;
# minisign checks every byte with it, as it is.
[ ! -e "$scratch/signed/build/.lodrin-unverified/signed.bin.minisig" ] ||
  fail "the unverified detached signature is left"
out=$(minisign -Vm "$scratch/signed/build/signed.bin" -p "$scratch/signed/maker.pub" 2>&1) ||
  fail "minisign does not verify signed.bin with signed.bin.minisig: $out"
# A second output: removed, it is made again.
rm "$scratch/signed/build/signed.bin.minisig"
out=$(cmake --build "$scratch/signed/build" --target signed_package 2>&1) ||
  fail "the signed package was not made again: $out"
[ -e "$scratch/signed/build/signed.bin.minisig" ] || fail "signed.bin.minisig was not made again"
out=$(cmake --build "$scratch/signed/build" --target wrongly_signed 2>&1) &&
  fail "a package signed by another key passed VERIFY with PUBLIC_KEY"
printf '%s\n' "$out" | grep -q "not by the key given, key ID $id" ||
  fail "no message for the other key: $out"
[ ! -e "$scratch/signed/build/wrong.bin" ] || fail "the wrongly signed package took its name"
[ ! -e "$scratch/signed/build/wrong.bin.minisig" ] ||
  fail "the wrongly signed package's signature took its name"

# A key file, password file or public key that is missing stops the
# configuring, naming the argument, instead of the build tool saying later
# that it has no rule to make it.
mkdir "$scratch/keys"
cp -R "$consumer/payload" "$scratch/keys/payload"
cp "$scratch/signed/maker.key" "$scratch/signed/maker.pub" "$scratch/signed/password" \
  "$scratch/keys/"
cat > "$scratch/keys/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.18)
project(keys NONE)
find_package(lodrin 1 REQUIRED)
lodrin_add_package(fw_update ATTACH payload COMMAND "hello.sh %argv%" OUTPUT fw_update.bin
                   SIGN_KEY ${SIGN_KEY} PASSWORD_FILE ${PASSWORD_FILE} PUBLIC_KEY ${PUBLIC_KEY}
                   VERIFY)
PROJECT
for missing in none SIGN_KEY PASSWORD_FILE PUBLIC_KEY; do
  sign_key=maker.key password_file=password public_key=maker.pub
  case $missing in
    SIGN_KEY) sign_key=nokey.key ;;
    PASSWORD_FILE) password_file=nopassword ;;
    PUBLIC_KEY) public_key=nokey.pub ;;
  esac
  out=$(cmake -S "$scratch/keys" -B "$scratch/keys/build-$missing" \
        -DCMAKE_PREFIX_PATH="$scratch/prefix" -DSIGN_KEY=$sign_key \
        -DPASSWORD_FILE=$password_file -DPUBLIC_KEY=$public_key 2>&1) && status=0 || status=$?
  if [ $missing = none ]; then
    [ $status -eq 0 ] || fail "a project with all its key files was not configured: $out"
    continue
  fi
  [ $status -ne 0 ] || fail "a missing $missing was configured"
  case $missing in
    SIGN_KEY) path=$scratch/keys/nokey.key ;;
    PASSWORD_FILE) path=$scratch/keys/nopassword ;;
    PUBLIC_KEY) path=$scratch/keys/nokey.pub ;;
  esac
  # CMake wraps its messages.
  printf '%s\n' "$out" | tr -s ' \n' '  ' |
    grep -qF "lodrin_add_package(fw_update): $missing file $path does not exist" ||
    fail "no message for the missing $missing: $out"
done

# A key protected by a password, and no PASSWORD_FILE: asked for on the
# terminal; with none (setsid leaves the build without one), the message
# names PASSWORD_FILE, which a CMake user can give, not --password-fd.
mkdir "$scratch/locked"
cp -R "$consumer/payload" "$scratch/locked/payload"
printf 'locked horse\nlocked horse\n' |
  minisign -G -p "$scratch/locked/locked.pub" -s "$scratch/locked/locked.key" > /dev/null
cat > "$scratch/locked/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.18)
project(locked NONE)
find_package(lodrin 1 REQUIRED)
lodrin_add_package(locked_package ATTACH payload COMMAND "hello.sh %argv%" OUTPUT locked.bin
                   SIGN_KEY locked.key)
PROJECT
cmake -S "$scratch/locked" -B "$scratch/locked/build" -DCMAKE_PREFIX_PATH="$scratch/prefix" \
  > /dev/null
out=$(setsid -w cmake --build "$scratch/locked/build" < /dev/null 2>&1) &&
  fail "a protected key was opened without its password: $out"
printf '%s\n' "$out" | grep -qxF "vevo_daver_adu: the secret key $scratch/locked/locked.key \
is protected by a password and there is no terminal to ask for it on; \
give lodrin_add_package(locked_package) a PASSWORD_FILE" ||
  fail "no message naming PASSWORD_FILE: $out"
[ ! -e "$scratch/locked/build/locked.bin" ] || fail "a package was made without its password"

# A placeholder typo fails the build; allowed, it is stored and VERIFY warns.
mkdir "$scratch/typo"
cp -R "$consumer/payload" "$scratch/typo/payload"
cat > "$scratch/typo/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.18)
project(typo NONE)
find_package(lodrin 1 REQUIRED)
lodrin_add_package(refused ATTACH payload COMMAND "hello.sh %ARGV%" OUTPUT refused.bin VERIFY)
lodrin_add_package(allowed ATTACH payload COMMAND "hello.sh %ARGV%" OUTPUT allowed.bin VERIFY
                   ALLOW_UNKNOWN_PLACEHOLDERS)
PROJECT
cmake -S "$scratch/typo" -B "$scratch/typo/build" -DCMAKE_PREFIX_PATH="$scratch/prefix" \
  > /dev/null
out=$(cmake --build "$scratch/typo/build" --target refused 2>&1) &&
  fail "a command holding %ARGV% made a package"
printf '%s\n' "$out" | grep -q "the command holds %ARGV%, which is no placeholder; did you mean %argv%?" ||
  fail "no message for %ARGV%: $out"
[ ! -e "$scratch/typo/build/refused.bin" ] || fail "the refused package was written"
out=$(cmake --build "$scratch/typo/build" --target allowed 2>&1) ||
  fail "ALLOW_UNKNOWN_PLACEHOLDERS did not let %ARGV% through: $out"
printf '%s\n' "$out" | grep -q "^warning: the command holds %ARGV%, which is no placeholder" ||
  fail "VERIFY did not warn about %ARGV%: $out"
[ -e "$scratch/typo/build/allowed.bin" ] || fail "the allowed package was not made"

echo "consumer project test passed"
