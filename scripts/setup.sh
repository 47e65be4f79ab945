#!/usr/bin/env bash
# Installs everything the panel needs to build, test and run on Debian 12.
# Idempotent: quiet and quick when all packages are present. With the argument
# "fuzz" it adds what the fuzz build needs. The OPC UA interop test's client
# comes from npm, not from here: the scripts that run the tests fetch it
# (scripts/ua_client.sh), so the demo needs no package registry beyond apt's.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  # The linker CMake picks first: the sanitizer build's test programs link in seconds.
  mold
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-serialport-dev
  libgl-dev
  sqlite3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libmodbus-dev libvlc-dev
  libssl-dev
  zlib1g-dev
  tshark wireshark-common
  fonts-dejavu-core
  # Arial's metrics, which the screens' captions are sized for.
  fonts-liberation
  # The window-order walk runs the program under its own X server with real taps.
  xvfb xdotool
  python3
  # Modbus clients of the interop tests; pymodbus imports serial_asyncio, only recommended.
  mbpoll python3-pymodbus python3-serial-asyncio
)
# scripts/fuzz.sh builds with clang and libFuzzer.
if [ "${1:-}" = "fuzz" ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
# tshark would otherwise ask whether ordinary users may capture.
echo "wireshark-common wireshark-common/install-setuid boolean false" | "${sudo_cmd[@]}" debconf-set-selections
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
