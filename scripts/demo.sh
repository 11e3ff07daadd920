#!/usr/bin/env bash
# Generates small sample archives with the project's own builders and runs
# the main commands on them.
set -euo pipefail
build=${1:-build}
dravik="$(pwd)/$build/apps/vandrel-tools/dravik"
make_landblock_dat="$(pwd)/$build/testing/make_landblock_dat"
out=demo-out
rm -rf "$out" && mkdir -p "$out"
"$build/testing/make_samples" "$out"
cd "$out"

run() {
  echo
  echo "\$ dravik $*"
  "$dravik" "$@" || echo "(exit status $?)"
}

# Inspection
run meta portal.dat
run list portal.dat
run info portal.dat 0x06000001
run meta cell.dat
run list cell.dat
run info cell.dat 0xA9B4FFFF
run info portal.dat 0x0600FFFF

# Export and extract
run export portal.dat 0x0E000002
run export portal.dat 0x06000001 -o texture-record.bin
run export portal.dat 0x06000001 -o missing/texture-record.bin
run extract portal.dat 0x06000001
run extract portal.dat 0x06000002
run extract portal.dat 0x0A000001 -o sample.wav
run extract portal.dat 0x01000001
run extract portal.dat 0x0E000002
echo; echo "\$ wc -c 0E000002.bin texture-record.bin 06000001.jpg 06000002.bin sample.wav"
wc -c 0E000002.bin texture-record.bin 06000001.jpg 06000002.bin sample.wav

# Packing: loose "[ID].[TYPE]" files exported from portal.dat, packed with
# compression into a VRA archive and inspected there
mkdir -p vra-in
for id in 01000001 06000001 06000002 0A000001 0E000002 0E00000E; do
  "$dravik" export portal.dat "0x$id" -o "vra-in/$id.$(printf %X $((0x${id:0:2})))" > /dev/null
done
printf 'notes\n' > vra-in/README
echo; echo "\$ ls vra-in"; ls vra-in
run vra-pack -c vra-in portal.vra
run meta portal.vra
run list portal.vra
run info portal.vra 0x0E000002
run info portal.vra 0x0600FFFF

# Whole archives: convert a DAT into a VRA (stored, then compressed), compare
# archives entry by entry, check every part of an archive, and unpack one
run convert portal.dat -o converted.vra
run convert -c portal.dat -o converted-c.vra
run diff portal.dat converted.vra
run verify portal.dat
run verify converted-c.vra
# damaged copies: eight bytes of a compressed record overwritten, and the
# file cut short
cp portal.dat damaged.dat
printf '\377\377\377\377\377\377\377\377' | dd of=damaged.dat bs=1 seek=$((0x1408)) conv=notrunc status=none
cp portal.dat truncated.dat
truncate -s 9500 truncated.dat
echo
echo "\$ cp portal.dat damaged.dat; printf '\\377%.0s' {1..8} | dd of=damaged.dat bs=1 seek=\$((0x1408)) conv=notrunc"
echo "\$ cp portal.dat truncated.dat; truncate -s 9500 truncated.dat"
run verify damaged.dat
run verify truncated.dat
run unpack portal.dat unpacked
echo; echo "\$ ls unpacked"; ls unpacked
run unpack --native portal.dat unpacked-native
echo; echo "\$ ls unpacked-native"; ls unpacked-native
# an unpacked tree converts back into the archive it came from
run convert unpacked -o repacked.vra
run diff portal.dat repacked.vra
# an unpacked archive edited and packed again: one file changed, one removed
printf 'more' >> unpacked/06000001.6
rm unpacked/78000001.78
echo
echo "\$ printf 'more' >> unpacked/06000001.6; rm unpacked/78000001.78"
run vra-pack --threads 2 unpacked edited.vra
run diff portal.dat edited.vra

# For scripts: one JSON object per line
run list portal.vra --jsonl
run meta portal.dat --json
run info portal.vra 0x0E000002 --json

# Weenies
run weenie portal.dat 0x0E00F001
run weenie portal.dat 0x0E000002
run weenie portal.dat 0x0E00F001 --json
run weenie-find portal.dat 1234
run weenie-find portal.dat 99999
run weenie portal.dat --wcid 1234

run db portal.dat cell.dat -o world.sqlite
run dump portal.dat --table weenies
run dump cell.dat --table objects

# Spells
run spell-export portal.dat --schools war,life --fields name,school,power
run spell-export portal.dat --preset minimal --categories 3,4 -o spells/minimal.json
echo; echo "\$ cat spells/minimal.json"; cat spells/minimal.json
run spell-export cell.dat

# Landblocks
run landblock cell.dat 0xA9B40000
run landblock cell.dat 0xA9B4FFFF --objects-jsonl
printf '0xA9B40000\n0xA9B5FFFF\nnot-an-id\n0x12340000\n' > landblock-ids.txt
echo
echo "\$ dravik landblock-objects-batch cell.dat < landblock-ids.txt"
"$dravik" landblock-objects-batch cell.dat < landblock-ids.txt || echo "(exit status $?)"

# A picture of the world: a generated island of 48 x 48 landblocks with its
# static objects, and the same at twice the size without them
"$make_landblock_dat" world.dat world-ids.txt 20000 48
run map world.dat -o world.png --objects
run map world.dat -o world-x2.png --scale 2

# The archives in a web browser: the last thing the demo prints.
echo
echo "To explore the demo archives in a web browser (Ctrl-C stops it), run:"
echo "  $build/apps/vandrel-tools/dravik serve demo-out/cell.dat demo-out/portal.dat"
echo "(or demo-out/world.dat in place of demo-out/cell.dat for the generated island)"
