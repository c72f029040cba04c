#!/bin/sh
# Makes the Debian package from a build and lets lintian judge it as Debian's archive would, at
# --pedantic: any error, warning or pedantic tag fails; the informational ones are shown. One tag
# is about an upload to Debian rather than the package: a first upload closes its ITP bug, and a
# package the project hands out itself has none to close.
#   lintian.sh BUILD_FOLDER WORK_FOLDER
set -eu
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    exit 1
fi
set -- "$work"/*.deb
[ -f "$1" ] || { echo "lintian.sh: cpack made no package" >&2; exit 1; }
# lintian keeps its caches in the temporary folder and leaves them there: in the work folder,
# they go with it.
mkdir -p "$work/tmp"
TMPDIR="$work/tmp" lintian --pedantic --display-info --fail-on error,warning,pedantic \
    --suppress-tags initial-upload-closes-no-bugs "$@"
echo "lintian.sh: $(basename "$1") passes"
