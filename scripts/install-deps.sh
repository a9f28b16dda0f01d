#!/usr/bin/env bash
# Installs the Debian packages the launcher and its tests need, when they are missing.
# Runs as root (or through sudo when available).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libwebkit2gtk-4.1-dev libgtk-3-dev
  libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libarchive-dev libicu-dev
  zlib1g-dev libbz2-dev liblzma-dev libzstd-dev
  libbrotli-dev brotli libasio-dev libcpp-httplib-dev
  googletest libgmock-dev libgtest-dev
  xvfb xauth imagemagick xdotool dbus-x11 fonts-noto-color-emoji
  chromium
  curl zip unzip python3
)
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
