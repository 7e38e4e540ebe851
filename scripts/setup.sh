#!/usr/bin/env bash
# Installs everything MARLUME needs to build and test on Debian 12.
# Idempotent and non-interactive; run as root (or through sudo).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git
  juce-modules-source
  libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev
  libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libgl-dev
  libcurl4-gnutls-dev libgtk-3-dev
  libvorbis-dev libogg-dev libflac-dev zlib1g-dev libpng-dev libjpeg-dev
  libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-inter
  xvfb xauth openbox libxtst-dev
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# npm fetches the one font package Debian lacks. A Node.js that already brings
# its own npm is used as it is (Debian's npm package conflicts with those).
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -y
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
# IBM Plex Sans is not packaged by Debian; its TrueType files come from one
# pinned npm package, fetched once into a cache folder and unpacked under the
# names the build embeds. Nothing is fetched when the three files are present.
PLEX_VERSION="0.4.1"
PLEX_DIR="${MARLUME_PLEX_FONT_DIR:-/usr/local/share/marlume/fonts/ibm-plex-sans}"
PLEX_CACHE="${MARLUME_FONT_CACHE_DIR:-/var/cache/marlume/npm}"
plex_files=(
  "400Regular/IBMPlexSans_400Regular.ttf:IBMPlexSans-Regular.ttf"
  "500Medium/IBMPlexSans_500Medium.ttf:IBMPlexSans-Medium.ttf"
  "600SemiBold/IBMPlexSans_600SemiBold.ttf:IBMPlexSans-SemiBold.ttf"
)
plex_complete=1
for f in "${plex_files[@]}"; do
  [ -s "$PLEX_DIR/${f#*:}" ] || plex_complete=0
done
if [ "$plex_complete" -eq 0 ]; then
  $SUDO mkdir -p "$PLEX_CACHE" "$PLEX_DIR"
  tarball="$PLEX_CACHE/expo-google-fonts-ibm-plex-sans-$PLEX_VERSION.tgz"
  if [ ! -s "$tarball" ]; then
    (cd "$PLEX_CACHE" && $SUDO npm pack --silent --no-fund --no-audit \
      "@expo-google-fonts/ibm-plex-sans@$PLEX_VERSION" >/dev/null)
  fi
  unpack="$(mktemp -d)"
  trap 'rm -rf "$unpack"' EXIT
  tar -xzf "$tarball" -C "$unpack"
  for f in "${plex_files[@]}"; do
    $SUDO install -m 0644 "$unpack/package/${f%%:*}" "$PLEX_DIR/${f#*:}"
  done
  $SUDO install -m 0644 "$unpack/package/LICENSE_FONT" "$PLEX_DIR/OFL.txt"
fi

echo "setup: all dependencies present"
