#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and benchmark Quarnel FAT.
# Safe to run again: only missing packages are installed, and the package lists
# are refreshed only when something has to be installed.
set -euo pipefail

packages=(
    build-essential g++ cmake ninja-build pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev libudev-dev zlib1g-dev
    libcurl4-openssl-dev python3-pyftpdlib
    dosfstools mtools fdisk util-linux time clang-format exfatprogs
    clang libclang-rt-14-dev
    dpkg-dev lintian desktop-file-utils appstream bash-completion man-db
    qt6-base-dev qt6-svg-dev qt6-image-formats-plugins xvfb fonts-dejavu-core
)

missing=()
for pkg in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    if [[ "$status" != "install ok installed" ]]; then
        missing+=("$pkg")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

sudo=()
if ((EUID != 0)); then
    command -v sudo >/dev/null || {
        echo "setup.sh: need root or sudo to install: ${missing[*]}" >&2
        exit 1
    }
    sudo=(sudo)
fi

echo "setup.sh: installing ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
