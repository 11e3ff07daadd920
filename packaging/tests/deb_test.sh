#!/usr/bin/env bash
# Builds the Debian package into a temporary directory and checks what it
# holds: the program, its man pages, completions and documents, the Python package when
# it is built, and no development files;
# Depends computed from the libraries the program links, as README lists it;
# the copyright file in Debian's machine-readable form, under the MIT licence
# of LICENSE.
set -euo pipefail
build=$1 source=$2
command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null || {
  echo "dpkg-dev is missing: make deps installs it"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$tmp" >/dev/null
deb=$(echo "$tmp"/dravik_*.deb)
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for f in ./usr/bin/dravik ./usr/share/man/man1/dravik.1.gz ./usr/share/man/man1/dravik-unpack.1.gz \
         ./usr/share/bash-completion/completions/dravik ./usr/share/zsh/vendor-completions/_dravik \
         ./usr/share/fish/vendor_completions.d/dravik.fish ./usr/share/doc/dravik/copyright \
         ./usr/share/doc/dravik/database.md ./usr/share/doc/dravik/mount.md; do
  grep -qxF "$f" <<<"$contents" || { echo "missing from the package: $f"; exit 1; }
done
# The Python module, when the build has it.
if compgen -G "$build/bindings/python/vandrel/_vandrel*.so" >/dev/null; then
  package=./usr/lib/python3/dist-packages/vandrel
  grep -qE "^$package/_vandrel\\.cpython-[0-9]+-[^/]*\\.so\$" <<<"$contents" &&
    for f in __init__.py __init__.pyi py.typed; do grep -qxF "$package/$f" <<<"$contents"; done || {
      echo "the Python package is missing from the package"; exit 1; }
fi
if grep -E '\.(a|hpp|pc|cmake)$' <<<"$contents"; then echo "development files in the package"; exit 1; fi
depends=$(dpkg-deb --field "$deb" Depends)
[[ $depends == *libzstd1* && $depends == *libfmt* && $depends == *libc6* &&
   $depends == *libfuse3* && $depends == *fuse3* ]] || {
  echo "Depends: $depends"; exit 1; }
# README names the packages of Depends, each in backquotes, and no others.
listed=$(sed -n '/^`Depends` is computed/,/compiled in/p' "$source/README.md" |
  grep -o '`[a-z0-9.+-]*`' | tr -d '`' | sort -u)
actual=$(tr ',' '\n' <<<"$depends" | sed -e 's/^ *//' -e 's/ .*//' | sort -u)
[[ $listed == "$actual" ]] || {
  echo "README lists:" $listed; echo "Depends names:" $actual; exit 1; }
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/dravik/copyright)
grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  <<<"$copyright" || { echo "copyright: no machine-readable Format line"; exit 1; }
grep -qxF 'License: MIT' <<<"$copyright" || { echo "copyright: no License: MIT"; exit 1; }
# The text under "License: MIT", unindented, is the permission notice of LICENSE.
diff <(sed -n '/^License: MIT$/,/^[^ ]/{/^ /p}' <<<"$copyright" | sed -e 's/^ //' -e 's/^\.$//') \
  <(tail -n +5 "$source/LICENSE") || { echo "copyright: the licence text differs from LICENSE"; exit 1; }
echo "$(basename "$deb"): Depends: $depends; License: MIT"
