#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Tamrik needs.
# Quick when everything is already present: apt-get runs only for what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-svg-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools libqt6svg6
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qtqml
  qml6-module-qtqml-workerscript qml6-module-qtquick-shapes qml6-module-qtqml-models
  qml6-module-qttest qml6-module-qtquick-dialogs qml6-module-qt5compat-graphicaleffects
  qcoro-qt6-dev qtkeychain-qt6-dev nlohmann-json3-dev
  libssl-dev zlib1g-dev libgeographiclib-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  iproute2 clang libclang-rt-14-dev lld dbus-daemon
  libxcb1-dev xvfb xauth fonts-noto-color-emoji fonts-noto-core python3 python3-jsonschema python3-cryptography
  ccache
  openbox trayer xdotool x11-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
