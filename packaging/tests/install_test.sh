#!/usr/bin/env bash
# Installs the build with `make install` into a temporary prefix whose path
# holds a space, then builds and runs programs outside the project against
# the installed libraries: one through the CMake package, one compiled with
# nothing but the pkg-config module's flags. Each opens a sample DAT made by
# the project's builders and a compressed VRA converted from it by the
# installed dravik. The CMake one is built where libpng cannot be found.
# A second program, built both ways too, writes a PNG through the render
# component (vandrel-render for pkg-config), which cannot be had without
# libpng; a third writes the world database through the db component
# (vandrel-db), which cannot be had without SQLite. The Python module, when
# built, opens the VRA from the prefix.
set -euo pipefail
build=$1 source=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/pre fix"
# The build is done: only the install recipe runs.
env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL \
  make -s -C "$source" -o build install BUILD_DIR="$build" PREFIX="$prefix" >/dev/null
[[ -x $prefix/bin/dravik ]]
for f in share/man/man1/dravik.1.gz share/man/man1/dravik-unpack.1.gz \
         share/bash-completion/completions/dravik share/zsh/vendor-completions/_dravik \
         share/fish/vendor_completions.d/dravik.fish; do
  [[ -s $prefix/$f ]] || { echo "not installed: $f"; exit 1; }
done
cmp "$source/LICENSE" "$prefix/share/doc/dravik/LICENSE"
# The documents the man pages point at.
for f in "$source"/docs/*.md; do
  cmp "$f" "$prefix/share/doc/dravik/$(basename "$f")"
done
for f in "$(find "$prefix" -name vandrel.pc)" "$(find "$prefix" -name vandrelConfig.cmake)"; do
  grep -qxF '# SPDX-License-Identifier: MIT' "$f" || { echo "no SPDX id in $f"; exit 1; }
done
"$build/testing/make_samples" "$tmp/samples" >/dev/null
"$prefix/bin/dravik" convert -c "$tmp/samples/portal.dat" -o "$tmp/samples/portal.vra" >/dev/null
# The Python module, for the interpreter it was built for, from the prefix's
# dist-packages of that version (as Debian's Python looks for /usr/local).
if compgen -G "$build/bindings/python/vandrel/_vandrel*.so" >/dev/null; then
  python=$(sed -n 's/^Python_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt")
  minor=$("$python" -c 'import sys; print(sys.version_info[1])')
  count=$(cd "$tmp" && PYTHONPATH="$prefix/lib/python3.$minor/dist-packages" "$python" -c \
    "import vandrel; print(len(vandrel.open('samples/portal.vra')))")
  [[ $count == 10 ]] || { echo "the installed Python module counted: $count"; exit 1; }
fi
expected_dat="DAT: 10 entries, the first of 200 bytes, 0 problems; wrote 10 entries"
expected_vra="VRA: 10 entries, the first of 200 bytes, 0 problems; wrote 10 entries"

cmake -S "$source/packaging/consumer" -B "$tmp/consumer" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON --no-warn-unused-cli >/dev/null
cmake --build "$tmp/consumer" >/dev/null
for run in "dat:$expected_dat" "vra:$expected_vra"; do
  kind=${run%%:*}
  out=$("$tmp/consumer/consumer" "$tmp/samples/portal.$kind" "$tmp/repacked-$kind.vra")
  [[ $out == "${run#*:}" ]] || { echo "CMake consumer printed: $out"; exit 1; }
  # What it wrote holds what the archive holds.
  "$prefix/bin/dravik" diff "$tmp/samples/portal.$kind" "$tmp/repacked-$kind.vra" >/dev/null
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
  kind=${run%%:*}
  out=$("$tmp/reader" "$tmp/samples/portal.$kind" "$tmp/read-$kind.vra")
  [[ $out == "${run#*:}" ]] || { echo "pkg-config consumer printed: $out"; exit 1; }
  cmp "$tmp/read-$kind.vra" "$tmp/repacked-$kind.vra"
done

expected_png="a 1x1 PNG; the world map is 2041 pixels square"
# The signature, then the header chunk: 1 x 1, 8-bit RGBA.
png_start="89 50 4e 47 0d 0a 1a 0a 00 00 00 0d 49 48 44 52 00 00 00 01 00 00 00 01 08 06"
check_png() {
  [[ $2 == "$expected_png" ]] || { echo "$1 render consumer printed: $2"; exit 1; }
  local start
  start=$(od -An -tx1 -N26 "$tmp/$1.png" | tr -s ' \n' ' ')
  [[ $start == " $png_start " ]] || { echo "$1 render consumer wrote:$start"; exit 1; }
}
render="$source/packaging/render-consumer"
if cmake -S "$render" -B "$tmp/no-png" -DCMAKE_PREFIX_PATH="$prefix" \
     -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON >"$tmp/no-png.log" 2>&1; then
  echo "the render component was found without libpng"; exit 1
fi
grep -q "the component render needs libpng" "$tmp/no-png.log" || { cat "$tmp/no-png.log"; exit 1; }
cmake -S "$render" -B "$tmp/render" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/render" >/dev/null
check_png cmake "$("$tmp/render/render_consumer" "$tmp/cmake.png")"

flags=$(pkg-config --cflags --libs vandrel-render)
[[ $flags == *"-lvandrel_render"*"-lpng"* ]] || { echo "pkg-config: $flags"; exit 1; }
# Each installed header compiles alone, with C++23 as the package asks. The
# installed headers are the libraries' own, byte for byte, and each quoted
# include of one names another installed header; the build has compiled alone
# every header that is the first include of one of the project's sources, so
# only the others are compiled here.
sources=$(find "$source/libs" "$source/apps" "$source/testing" "$source/fuzz" \
  -name '*.cpp' -exec grep -m1 -h '^#include ' {} + | sort -u)
while IFS= read -r header; do
  name=${header#"$includedir/"}
  cmp -s "$header" "$(echo "$source"/libs/*/include/"$name")" ||
    { echo "not the library's header: $header"; exit 1; }
  while IFS= read -r included; do
    [[ -f $includedir/$included ]] || { echo "$header includes $included, not installed"; exit 1; }
  done < <(sed -n 's/^#include "\(.*\)"$/\1/p' "$header")
  grep -qxF "#include \"$name\"" <<<"$sources" && continue
  eval "c++ -std=c++23 -fsyntax-only -x c++ - $flags" <<<"#include \"$name\"" ||
    { echo "does not compile alone: $header"; exit 1; }
done < <(find "$includedir/vandrel" -name '*.hpp' | sort)
eval "cc -o \"\$tmp/drawer\" \"\$render/render_consumer.cpp\" $flags"
check_png pkg-config "$("$tmp/drawer" "$tmp/pkg-config.png")"

db="$source/packaging/db-consumer"
if cmake -S "$db" -B "$tmp/no-sqlite" -DCMAKE_PREFIX_PATH="$prefix" \
     -DCMAKE_DISABLE_FIND_PACKAGE_SQLite3=ON >"$tmp/no-sqlite.log" 2>&1; then
  echo "the db component was found without SQLite"; exit 1
fi
grep -q "the component db needs SQLite" "$tmp/no-sqlite.log" || { cat "$tmp/no-sqlite.log"; exit 1; }
cmake -S "$db" -B "$tmp/db" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/db" >/dev/null
rows=$( ("$prefix/bin/dravik" db "$tmp/samples/portal.dat" -o "$tmp/dravik.sqlite" || true) | sed -n 's/^Wrote \([0-9]*\) rows.*/\1/p')
expected_db="$rows rows, schema 2"
out=$("$tmp/db/db_consumer" "$tmp/samples/portal.dat" "$tmp/cmake.sqlite")
[[ $out == "$expected_db" ]] || { echo "CMake db consumer printed: $out"; exit 1; }
flags=$(pkg-config --cflags --libs vandrel-db)
[[ $flags == *"-lvandrel_db"*"-lvandrel_dat"*"-lsqlite3"* ]] || { echo "pkg-config: $flags"; exit 1; }
eval "c++ -o \"\$tmp/db-writer\" \"\$db/db_consumer.cpp\" $flags"
out=$("$tmp/db-writer" "$tmp/samples/portal.dat" "$tmp/pkg-config.sqlite")
[[ $out == "$expected_db" ]] || { echo "pkg-config db consumer printed: $out"; exit 1; }
echo "consumers: $expected_dat; $expected_vra; $expected_png; $expected_db"
