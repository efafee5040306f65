#!/usr/bin/env bash
# Builds quib (installing what is missing) and runs it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
exec build/quib "$@"
