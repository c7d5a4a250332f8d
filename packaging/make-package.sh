#!/bin/bash
# make package: builds the Debian package and prints its path.
#
#   packaging/make-package.sh BUILD_DIR [CMAKE_ARGUMENT...]
#
# BUILD_DIR is a release tree configured for the system (CMAKE_INSTALL_PREFIX=/usr), without
# tests or benchmarks; the arguments (a generator, a compiler launcher, -DZAV_WERROR=ON) are
# passed on to its configuration. An existing tree is built again where it changed. CPack's
# own output goes to BUILD_DIR/cpack.log and is shown when it fails.
set -euo pipefail

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [CMAKE_ARGUMENT...]" >&2
    exit 2
fi
build_dir=$1
shift
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DBUILD_TESTING=OFF -DZAV_BENCHMARKS=OFF -DZAV_REGISTER_BUILD=OFF "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"

log=$build_dir/cpack.log
if ! (cd "$build_dir" && cpack -G DEB) >"$log" 2>&1; then
    cat "$log" >&2
    echo "$0: cpack failed" >&2
    exit 1
fi
deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' "$log" | tail -n 1)
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
    cat "$log" >&2
    echo "$0: cpack named no .deb" >&2
    exit 1
fi
echo "$deb"
