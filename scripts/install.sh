#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to an installed MARLUME:
# installs the dependencies, builds, and copies the plug-in into ~/.vst3.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${MARLUME_BUILD_DIR:-$ROOT/build}"

bash "$ROOT/scripts/setup.sh"
bash "$ROOT/scripts/build.sh" -DMARLUME_BUILD_TESTS=OFF -DMARLUME_BUILD_BENCHMARKS=OFF

mkdir -p "$HOME/.vst3"
for bundle in "$BUILD_DIR"/*_artefacts/Release/VST3/*.vst3; do
    [ -d "$bundle" ] || continue
    name="$(basename "$bundle")"
    rm -rf "$HOME/.vst3/$name"
    cp -R "$bundle" "$HOME/.vst3/$name"
    echo "installed $HOME/.vst3/$name"
done
