#!/usr/bin/env bash
# Builds the Debian package into a temporary directory and checks what it
# holds: the program, its man page and completion, and no development files;
# Depends computed from the libraries the program links.
set -euo pipefail
build=$1
command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null || {
  echo "dpkg-dev is missing: make deps installs it"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$tmp" >/dev/null
deb=$(echo "$tmp"/dravik_*.deb)
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for f in ./usr/bin/dravik ./usr/share/man/man1/dravik.1.gz \
         ./usr/share/bash-completion/completions/dravik ./usr/share/doc/dravik/copyright; do
  grep -qxF "$f" <<<"$contents" || { echo "missing from the package: $f"; exit 1; }
done
if grep -E '\.(a|hpp|pc|cmake)$' <<<"$contents"; then echo "development files in the package"; exit 1; fi
depends=$(dpkg-deb --field "$deb" Depends)
[[ $depends == *libzstd1* && $depends == *libfmt* && $depends == *libc6* ]] || {
  echo "Depends: $depends"; exit 1; }
echo "$(basename "$deb"): Depends: $depends"
