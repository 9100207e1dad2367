#!/usr/bin/env bash
# Installs the Debian packages that building and running the phone need;
# with --test also those that only the tests use (servers, Xvfb and tools).
# Only what is missing is installed; services that the packages bring are kept
# from starting (tests start their own servers on loopback or in namespaces).
set -euo pipefail

# Building (the test programs are built too) and running.
PACKAGES=(
  build-essential cmake pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev libpugixml-dev libsodium-dev libcurl4-openssl-dev libldap-dev
  libasound2-dev libbcg729-dev libnl-genl-3-dev libnl-3-dev libevdev-dev
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libx11-dev
  fonts-dejavu-core fonts-liberation2
)
# Running the tests: their peers (slapd, tftpd-hpa, dnsmasq, GStreamer), the
# display and screenshots of the end-to-end tests, namespaces and firewall.
TEST_PACKAGES=(
  xvfb xauth xdotool x11-utils imagemagick
  iproute2 procps psmisc nftables
  sox espeak-ng
  tftpd-hpa tftp-hpa dnsmasq-base slapd ldap-utils
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  python3 python3-vobject
)

case "${1:-}" in
  "") ;;
  --test) PACKAGES+=("${TEST_PACKAGES[@]}") ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
# Keep package services (slapd, tftpd-hpa) from starting during install.
policy=/usr/sbin/policy-rc.d
made_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod +x "$policy"
  made_policy=1
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq || true
${SUDO:+$SUDO -E} apt-get install -y -qq --no-install-recommends "${missing[@]}"
[ "$made_policy" -eq 1 ] && $SUDO rm -f "$policy"
# Stop anything that started anyway.
for svc in slapd tftpd-hpa; do
  $SUDO service "$svc" stop >/dev/null 2>&1 || true
done
exit 0
