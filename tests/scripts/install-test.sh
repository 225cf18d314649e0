#!/usr/bin/env bash
# `cmake --install` into a staging folder: both programs, the shipped files,
# and a desktop entry whose program and icon are installed beside it, so that
# a desktop's menu shows the program.
#   install-test.sh BUILD
set -euo pipefail
build=${1:?build folder}
stage=$(mktemp -d /tmp/kalvo-install.XXXXXX)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$stage cmake --install "$build" >/dev/null
prefix=$stage$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
entry=$prefix/share/applications/kalvo-downloader.desktop
[[ -f $entry ]] || fail "no desktop entry"
grep -qx 'Type=Application' "$entry" || fail "the entry is no application"
grep -qx 'Name=Kalvo Downloader' "$entry" || fail "the entry's name"
program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[[ -x $prefix/bin/$program ]] || fail "the entry's program $program is not installed"
[[ -x $prefix/bin/kalvo-dl ]] || fail "kalvo-dl is not installed"
icon=$(sed -n 's/^Icon=//p' "$entry")
[[ -f $prefix/share/icons/hicolor/scalable/apps/$icon.svg ]] || fail "the entry's icon $icon is not installed"
for shipped in mirrors.lst Translations icons/kalvo-downloader.svg; do
  [[ -e $prefix/share/kalvo-downloader/$shipped ]] || fail "share/kalvo-downloader/$shipped is not installed"
done
echo "installed: $(cd "$stage" && find . -type f | sort | tr '\n' ' ')"
