#!/usr/bin/env bash
# Installs every package the build, the tests and the demo need (Debian 12). Idempotent: does
# nothing when all are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libboost-dev libyaml-cpp-dev nettle-dev libfmt-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  snmpd snmp snmpsim python3-pysnmp4 python3-pycryptodome prometheus victoria-metrics openssl curl
  dpkg-dev systemd python3-yaml lintian debootstrap systemd-container
  libsnmp-dev prometheus-snmp-exporter
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# Without recommends, always: systemd-container's recommended NSS module (libnss-mymachines) would
# rewrite the host's /etc/nsswitch.conf.
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
