#!/bin/sh
# Wine copies each of its DLLs and programs into every prefix it makes (some 600 MB each). This
# replaces those copies in a new prefix by hard links to one copy in POOL, a folder the build's
# prefixes share on the same file system: a file is shared only when its content is the pool's
# copy's, and the first prefix to have a file gives the pool its copy. Wine only reads these
# files; the rest of a prefix (registry, settings, what programs write) stays its own.
#   wine-share-files.sh PREFIX POOL
set -eu
prefix=$1
pool=$2
mkdir -p "$pool"
pool=$(cd "$pool" && pwd)
cd "$prefix/drive_c/windows"
find . -type f -links 1 -size +0 \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.drv' \
  -o -iname '*.sys' -o -iname '*.ocx' -o -iname '*.cpl' -o -iname '*.acm' -o -iname '*.ax' \
  -o -iname '*.tlb' \) -print |
while IFS= read -r file; do
  shared=$pool/$file
  if [ ! -e "$shared" ]; then
    mkdir -p "$(dirname "$shared")"
    # Atomic: when another prefix is being shared at the same time, one of them gives the copy.
    ln "$file" "$shared" 2>/dev/null && continue
  fi
  if cmp -s "$file" "$shared"; then
    ln -f "$shared" "$file.shared" && mv -f "$file.shared" "$file"
  fi
done
