#!/bin/sh
# Puts the stand-in proxy core where the app looks for its core, unless a real
# core is already there, so that a build started on a host without sing-box can
# import, connect and show traffic.
#
#   scripts/place-core.sh APP_FOLDER STANDIN [DATA_FOLDER]
#
# APP_FOLDER is the folder of the tamrik executable; the app takes its core from
# APP_FOLDER/core/sing-box.exe (or data/core, data/app_assets/assets/core,
# data/app_assets/assets/windows/core beside it) and copies it into
# DATA_FOLDER/tamrik_core/bin/sing-box.exe, where it runs it from. DATA_FOLDER is
# the app's data folder ($XDG_DATA_HOME/Tamrik/Tamrik, by default
# ~/.local/share/Tamrik/Tamrik).
#
# Every stand-in placed here is remembered by its SHA-256 in
# APP_FOLDER/core/.standin-sha256; a core whose checksum is not in that list is
# somebody's real core: it is used as it is and never overwritten. A stand-in
# placed by an earlier run is refreshed when the stand-in has been rebuilt.
set -eu

app_folder="$1"
standin="$2"
data_folder="${3:-${XDG_DATA_HOME:-$HOME/.local/share}/Tamrik/Tamrik}"

core_folder="$app_folder/core"
target="$core_folder/sing-box.exe"
known="$core_folder/.standin-sha256"

checksum() { sha256sum "$1" | cut -d' ' -f1; }
is_standin() { [ -f "$known" ] && grep -qx "$(checksum "$1")" "$known"; }

# A real core anywhere the app looks (shipped beside it, or already installed
# in its runtime folder) is left alone.
for candidate in "$target" "$app_folder/data/core/sing-box.exe" \
  "$app_folder/data/app_assets/assets/core/sing-box.exe" \
  "$app_folder/data/app_assets/assets/windows/core/sing-box.exe" \
  "$data_folder/tamrik_core/bin/sing-box.exe"; do
  if [ -f "$candidate" ] && ! is_standin "$candidate"; then
    # A stand-in placed earlier beside the app would be taken before it (and
    # copied over an installed one): it goes.
    if [ "$candidate" != "$target" ] && [ -f "$target" ] && is_standin "$target"; then
      rm -f "$target"
    fi
    echo "place-core: using the core at $candidate"
    exit 0
  fi
done

if [ ! -x "$standin" ]; then
  echo "place-core: no stand-in core at $standin" >&2
  exit 1
fi
if [ -f "$target" ] && [ "$(checksum "$target")" = "$(checksum "$standin")" ]; then
  exit 0
fi
mkdir -p "$core_folder"
# Beside the target first, so an interrupted copy never leaves half a core.
cp "$standin" "$target.part"
chmod 755 "$target.part"
mv -f "$target.part" "$target"
checksum "$target" >>"$known"
echo "place-core: no sing-box core found; the stand-in core is at $target"
