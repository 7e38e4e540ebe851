#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to every test run:
# installs the dependencies, builds everything, and runs the tests through ctest.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${MARLUME_BUILD_DIR:-$ROOT/build}"

bash "$ROOT/scripts/setup.sh"
bash "$ROOT/scripts/build.sh" -DMARLUME_BUILD_TESTS=ON

# The editor and host tests need a display with a window manager (JUCE 7
# editors die on a bare Xvfb): without one, the whole run gets a private Xvfb
# with openbox on it.
exec sh "$ROOT/tests/ui/window/with_display.sh" ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
