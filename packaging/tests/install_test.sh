#!/usr/bin/env bash
# Installs the build with `make install` into a temporary prefix whose path
# holds a space, then builds and runs programs outside the project against
# the installed libraries: one through the CMake package, one compiled with
# nothing but the pkg-config module's flags. Each opens a sample DAT made by
# the project's builders and a compressed VRA converted from it by the
# installed dravik.
set -euo pipefail
build=$1 source=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/pre fix"
# The build is done: only the install recipe runs.
env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL \
  make -s -C "$source" -o build install BUILD_DIR="$build" PREFIX="$prefix" >/dev/null
[[ -x $prefix/bin/dravik ]]
cmp "$source/LICENSE" "$prefix/share/doc/dravik/LICENSE"
for f in "$(find "$prefix" -name vandrel.pc)" "$(find "$prefix" -name vandrelConfig.cmake)"; do
  grep -qxF '# SPDX-License-Identifier: MIT' "$f" || { echo "no SPDX id in $f"; exit 1; }
done
"$build/testing/make_samples" "$tmp/samples" >/dev/null
"$prefix/bin/dravik" convert -c "$tmp/samples/portal.dat" -o "$tmp/samples/portal.vra" >/dev/null
expected_dat="10 files"
expected_vra="10 entries, the first of 200 bytes"

cmake -S "$source/packaging/consumer" -B "$tmp/consumer" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/consumer" >/dev/null
for run in "dat:$expected_dat" "vra:$expected_vra"; do
  out=$("$tmp/consumer/consumer" "$tmp/samples/portal.${run%%:*}")
  [[ $out == "${run#*:}" ]] || { echo "CMake consumer printed: $out"; exit 1; }
done

PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name vandrel.pc)")
export PKG_CONFIG_PATH
flags=$(pkg-config --cflags --libs vandrel)
[[ $flags == *"-lvandrel_dat -lvandrel_common"*"-lzstd"* ]] || {
  echo "pkg-config: $flags"; exit 1; }
# pkg-config escapes the space; the shell reads the flags as a makefile would.
eval "includedir=$(pkg-config --variable=includedir vandrel)"
[[ -f $includedir/vandrel/dat/dat/dat_database.hpp ]]
eval "cc -o \"\$tmp/reader\" \"\$source/packaging/consumer/consumer.cpp\" $flags"
for run in "dat:$expected_dat" "vra:$expected_vra"; do
  out=$("$tmp/reader" "$tmp/samples/portal.${run%%:*}")
  [[ $out == "${run#*:}" ]] || { echo "pkg-config consumer printed: $out"; exit 1; }
done
echo "consumers: $expected_dat; $expected_vra"
