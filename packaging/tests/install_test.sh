#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs a program
# outside the project against the installed CMake package, on a sample DAT
# made by the project's builders; checks the pkg-config module too.
set -euo pipefail
build=$1 source=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
"$build/testing/make_samples" "$tmp/samples" >/dev/null
cmake -S "$source/packaging/consumer" -B "$tmp/consumer" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
cmake --build "$tmp/consumer" >/dev/null
out=$("$tmp/consumer/consumer" "$tmp/samples/portal.dat")
[[ $out == "10 files" ]] || { echo "consumer printed: $out"; exit 1; }
PKG_CONFIG_PATH=$(dirname "$(find "$tmp/prefix" -name vandrel.pc)")
export PKG_CONFIG_PATH
libs=$(pkg-config --libs vandrel)
[[ $libs == *"-lvandrel_dat -lvandrel_common"* ]] || { echo "pkg-config: $libs"; exit 1; }
[[ -f $(pkg-config --variable=includedir vandrel)/vandrel/dat/dat/dat_database.hpp ]]
[[ -x $tmp/prefix/bin/dravik ]]
echo "consumer: $out"
