#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to every test run:
# installs the dependencies, builds everything, and runs the tests through ctest.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${MARLUME_BUILD_DIR:-$ROOT/build}"

bash "$ROOT/scripts/setup.sh"
bash "$ROOT/scripts/build.sh" -DMARLUME_BUILD_TESTS=ON

# The editor and host tests need a display; use a virtual one when there is none.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
fi
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
