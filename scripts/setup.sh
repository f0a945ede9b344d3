#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and the tools need and the
# machine lacks. Safe to run again: it installs nothing when everything is there.
set -euo pipefail

packages=(g++ cmake ninja-build make libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev libabsl-dev tzdata clang libclang-rt-14-dev
          libical-dev libsqlite3-dev pkg-config libgmime-3.0-dev
          libmilter-dev libcurl4-openssl-dev python3 postfix time
          nsd opendkim opendkim-tools opendmarc python3-dkim
          postgresql libpq-dev
          libldap-dev slapd ldap-utils openssl
          libsystemd-dev prometheus-cpp-dev)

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
