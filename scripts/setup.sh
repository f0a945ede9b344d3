#!/usr/bin/env bash
# Installs, from Debian's packages, whatever a target needs and the machine lacks, and no more:
#   setup.sh demo    the build of the tool and the daemon (the demo runs no mail server)
#   setup.sh fuzz    that and clang with its fuzzing runtime
#   setup.sh install-test  what tests/install/quick_start.sh needs on the machine itself
#   setup.sh test    (the default) everything the tests need: GoogleTest, the benchmarks, clang,
#                    Postfix, a DNS server and the mail verifiers the gateway's tests start
# Safe to run again: it installs nothing when everything is there.
set -euo pipefail

build=(g++ cmake ninja-build make nlohmann-json3-dev libabsl-dev tzdata
       libical-dev libicu-dev libsqlite3-dev pkg-config libgmime-3.0-dev
       libmilter-dev libcurl4-openssl-dev libpq-dev libldap-dev libsystemd-dev
       prometheus-cpp-dev)
clang=(clang libclang-rt-14-dev)
tests=(libgtest-dev libgmock-dev libbenchmark-dev python3 postfix time
       nsd opendkim opendkim-tools opendmarc python3-dkim
       postgresql slapd ldap-utils openssl)

# The install test (docs/install.md on a fresh root) builds the packages with what its page
# installs, and makes the root with debootstrap.
install_test=(debootstrap python3 binutils lintian)

case "${1:-test}" in
  demo) packages=("${build[@]}") ;;
  fuzz) packages=("${build[@]}" "${clang[@]}") ;;
  test | build | expected | bench | all) packages=("${build[@]}" "${clang[@]}" "${tests[@]}") ;;
  install-test) packages=("${install_test[@]}") ;;
  clean) exit 0 ;;
  *) echo "setup.sh: no target '$1' (demo, fuzz, test, install-test)" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# Postfix for the gateway's tests, installed without a mail system of its own: the tests give it
# a configuration of their own under a temporary folder.
echo "postfix postfix/main_mailer_type select No configuration" | $sudo debconf-set-selections
# slapd likewise: the LDAP directory's tests start their own, with a tree and a configuration
# under a temporary folder, so the package makes no directory of its own.
echo "slapd slapd/no_configuration boolean true" | $sudo debconf-set-selections
# The DNS server, the verifiers, PostgreSQL and slapd are for the tests too, which start their
# own on loopback: their packages' services are not started, and not started at boot either (an
# nsd on every address's port 53 would take the tests' port; the tests' PostgreSQL runs initdb
# and postgres under a temporary folder, not the package's cluster).
services=(nsd opendkim opendmarc postgresql slapd)
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" > /dev/null
  $sudo chmod 755 "$policy"
  trap '$sudo rm -f "$policy"' EXIT
fi
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
if [ -d /run/systemd/system ]; then
  for s in "${services[@]}"; do
    printf '%s\n' "${missing[@]}" | grep -qx "$s" && $sudo systemctl disable --now "$s" || true
  done
fi
