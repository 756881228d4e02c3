#!/usr/bin/env bash
# Installs the Debian packages the build, the program and its tests need.
# Safe to run repeatedly: only missing packages are fetched.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth
  libsqlite3-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libicu-dev libxxhash-dev uuid-dev libbrotli-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev ripgrep
  ccache nodejs npm python3 libx11-6 libxtst6
  dbus-daemon shared-mime-info fonts-noto-color-emoji fonts-dejavu-core fonts-noto-core fonts-noto-cjk gdb
  libsodium-dev libcpp-httplib-dev desktop-file-utils appstream
  libcmark-gfm-dev libcmark-gfm-extensions-dev libpugixml-dev libzip-dev poppler-utils
  libecal2.0-dev libedataserver1.2-dev evolution-data-server
  libsecret-1-dev gnome-keyring libsecret-tools libgumbo-dev libarchive-dev
  libpoppler-cpp-dev pandoc antiword file libyaml-dev clang-format
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The machine may carry its own Node.js outside Debian's packages; keep it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
