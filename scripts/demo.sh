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
