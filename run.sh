#!/usr/bin/env bash
# Builds quib when needed (installing what building and running need) and
# runs it with the given arguments, read from the directory it was started in.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
(cd "$here" && QUIB_QUIET=1 scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo)
exec "$here/build/quib" "$@"
