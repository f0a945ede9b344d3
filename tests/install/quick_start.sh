#!/usr/bin/env bash
# Follows docs/install.md on a fresh Debian 12 root, from the page's own text: builds the packages
# with its package-build block, makes the root with debootstrap from the package mirror, and runs
# every install-step block inside it with chroot, as root. A block marked "install-step service"
# starts services through systemd, which the root does not have: instead the unit is checked with
# systemd-analyze verify, its ExecStart started as its User (with a NOTIFY_SOCKET of this test's
# own), and Postfix started by its init script. Then the outcomes are checked: both conversions in
# the queue and in kvtgate's log.
#   sudo tests/install/quick_start.sh      (KVT_KEEP_ROOT=1 keeps the root afterwards;
#                                           KVT_REUSE_PACKAGES=1 takes the packages built before)
# Needs root and the mirror; Postfix in the root listens on the loopback only.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=${KVT_INSTALL_TEST_DIR:-$source_dir/build/install-test}
mirror=${KVT_DEBIAN_MIRROR:-http://deb.debian.org/debian}
root=$work/root
doc=$source_dir/docs/install.md
here=$source_dir/tests/install

[ "$(id -u)" -eq 0 ] || { echo "quick_start: needs root (debootstrap, chroot)" >&2; exit 77; }
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
mkdir -p "$work"
started=$SECONDS
step() { printf '== %s (%ds)\n' "$*" $((SECONDS - started)); }

# --- the page's blocks -------------------------------------------------------------------------
blocks=$work/blocks
rm -rf "$blocks" && mkdir -p "$blocks"
awk -v out="$blocks" '
  /^```sh (package-build|install-step)( service)?$/ {
    n++; kind = $2 ($3 == "" ? "" : "-" $3); file = sprintf("%s/%02d-%s.sh", out, n, kind); next }
  /^```/ && file { close(file); file = ""; next }
  file { print > file }' "$doc"
ls "$blocks" | grep -q 'package-build' || { echo "quick_start: no package-build block in $doc" >&2; exit 1; }
ls "$blocks" | grep -q 'install-step-service' || { echo "quick_start: no service block in $doc" >&2; exit 1; }

# --- the packages, built as the page says ------------------------------------------------------
step "building the packages"
packages=$work/packages
tree=$packages/kalvero-conversion
mkdir -p "$tree"
# The checkout as it is, uncommitted changes included, without its builds.
tar -C "$source_dir" --exclude=./build --exclude=./build-* --exclude=./.git --exclude=./obj-* \
    --exclude=./debian/.debhelper --exclude=./debian/tmp -cf - . | tar -C "$tree" -xf -
if [ -n "${KVT_REUSE_PACKAGES:-}" ] && ls "$packages"/kvtgate_*.deb > /dev/null 2>&1; then
  reuse=yes
else
  reuse=""
  rm -f "$packages"/*.deb "$packages"/*.changes "$packages"/*.buildinfo
fi
# Only the packages, without the test suite or debug symbols; the compiler cache of the machine
# is kept (debhelper gives the build a HOME of its own, which would hide it).
export DEB_BUILD_OPTIONS="nocheck noautodbgsym parallel=${KVT_JOBS:-4}"
if command -v ccache > /dev/null; then
  CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir)}
  export CCACHE_DIR
fi
sudo_shim=""
command -v sudo > /dev/null || sudo_shim='sudo() { "$@"; }'
for block in "$blocks"/*-package-build.sh; do
  [ -n "$reuse" ] && break
  (cd "$tree" && bash -euxo pipefail -c "$sudo_shim"$'\n'"$(cat "$block")")
done
debs=("$packages"/kalvero-conversion_*.deb "$packages"/kvtconv_*.deb "$packages"/kvtgate_*.deb)
for deb in "${debs[@]}"; do [ -f "$deb" ] || { echo "quick_start: not built: $deb" >&2; exit 1; }; done
if command -v lintian > /dev/null; then
  step "lintian"
  lintian --fail-on error,warning "$packages"/kalvero-conversion_*.changes
fi

# --- a fresh Debian 12 root ----------------------------------------------------------------------
mounted=()
kvtgate_pid="" listener_pid=""
cleanup() {
  set +e  # every step of the cleanup runs, whatever the one before did
  [ -n "$kvtgate_pid" ] && kill "$kvtgate_pid" 2> /dev/null && wait "$kvtgate_pid" 2> /dev/null
  [ -x "$root/usr/sbin/postfix" ] && chroot "$root" postfix stop > /dev/null 2>&1
  [ -n "$listener_pid" ] && kill "$listener_pid" 2> /dev/null
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" || umount -l "${mounted[i]}"; done
  mounted=()
  if [ -z "${KVT_KEEP_ROOT:-}" ] && ! grep -q " $root/" /proc/mounts; then
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT

grep -q " $root/" /proc/mounts && { echo "quick_start: something is still mounted in $root" >&2; exit 1; }
rm -rf --one-file-system "$root"
tarball=$work/bookworm-debs.tgz
if [ ! -s "$tarball" ]; then
  step "downloading the root's packages"
  debootstrap --make-tarball="$tarball.part" bookworm "$work/tarball-work" "$mirror" > "$work/debootstrap.log"
  mv "$tarball.part" "$tarball"
  rm -rf --one-file-system "$work/tarball-work"
fi
step "making the root"
debootstrap --unpack-tarball="$tarball" bookworm "$root" "$mirror" >> "$work/debootstrap.log"

mount -t proc proc "$root/proc" && mounted+=("$root/proc")
[ -c "$root/dev/null" ] || { mount --bind /dev "$root/dev" && mounted+=("$root/dev"); }
cp /etc/resolv.conf "$root/etc/resolv.conf"
# As in any chroot: packages' services are not started by their installation.
printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d" && chmod 755 "$root/usr/sbin/policy-rc.d"
cat > "$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
EOF
# Packages the root downloaded before are kept for the next run.
archives=$work/apt-archives
mkdir -p "$archives"
cp -n "$archives"/*.deb "$root/var/cache/apt/archives/" 2> /dev/null || true
chroot "$root" apt-get update -q > "$work/apt-update.log"
mkdir -p "$root/root/packages"
cp "${debs[@]}" "$root/root/packages/"

# --- the page's steps ----------------------------------------------------------------------------
notify_socket=/run/kvt-test-notify.sock
start_services() {
  local unit=$root/lib/systemd/system/kvtgate.service
  step "systemd-analyze verify"
  if command -v systemd-analyze > /dev/null; then
    systemd-analyze verify --man=no --root="$root" kvtgate.service
  else
    chroot "$root" apt-get install -y -q --no-install-recommends systemd > /dev/null
    chroot "$root" systemd-analyze verify --man=no /lib/systemd/system/kvtgate.service
  fi
  # The manual page the unit names, looked for in the root (verify would ask the machine's man).
  local page
  page=$(sed -n 's/^Documentation=man:\([^(]*\)(\([0-9]\))$/\1.\2/p' "$unit")
  [ -n "$page" ] && [ -f "$root/usr/share/man/man${page##*.}/$page.gz" ] ||
    { echo "quick_start: the unit's manual page '$page' is not installed" >&2; return 1; }
  # What systemd does for the unit: its runtime folder, its umask, its user and group.
  local exec user group
  exec=$(sed -n 's/^ExecStart=//p' "$unit")
  user=$(sed -n 's/^User=//p' "$unit")
  group=$(sed -n 's/^Group=//p' "$unit")
  [ -n "$exec" ] && [ -n "$user" ] || { echo "quick_start: no ExecStart or User in the unit" >&2; return 1; }
  chroot "$root" install -d -o "$user" -g "$group" -m 0750 /run/kvtgate
  python3 "$here/notify_listener.py" "$root$notify_socket" "$work/notify.log" &
  listener_pid=$!
  for _ in $(seq 50); do [ -S "$root$notify_socket" ] && break; sleep 0.1; done
  step "starting $exec as $user"
  chroot "$root" /bin/sh -c "umask 0007; exec setpriv --reuid=$user --regid=$group --init-groups \
      env NOTIFY_SOCKET=$notify_socket $exec" > "$work/kvtgate.log" 2>&1 &
  kvtgate_pid=$!
  for _ in $(seq 100); do [ -S "$root/var/spool/postfix/kvtgate/kvtgate.sock" ] && break; sleep 0.1; done
  [ -S "$root/var/spool/postfix/kvtgate/kvtgate.sock" ] ||
    { echo "quick_start: kvtgate made no socket:" >&2; cat "$work/kvtgate.log" >&2; return 1; }
  step "starting Postfix"
  chroot "$root" /etc/init.d/postfix start
}

for block in "$blocks"/*-install-step*.sh; do
  case $block in
    *-install-step-service.sh) start_services ;;
    *)
      step "$(basename "$block")"
      chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
          DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 \
          /bin/bash -euxo pipefail -c "cd /root/packages"$'\n'"$(cat "$block")"
      ;;
  esac
done
cp -n "$root"/var/cache/apt/archives/*.deb "$archives/" 2> /dev/null || true

# --- what the page says the administrator sees ---------------------------------------------------
step "checking the outcomes"
python3 "$here/check_quick_start.py" --root "$root" --log "$work/kvtgate.log"
kill -0 "$kvtgate_pid" || { echo "quick_start: kvtgate ended:" >&2; cat "$work/kvtgate.log" >&2; exit 1; }
# The symbols are read whole first: under pipefail, grep -q leaving early would fail readelf.
symbols=$(readelf --dyn-syms -W "$root/usr/sbin/kvtgate")
if grep -qw sd_notify <<< "$symbols"; then
  grep -qx 'READY=1' "$work/notify.log" ||
    { echo "quick_start: kvtgate sent no READY=1 to NOTIFY_SOCKET" >&2; exit 1; }
  echo "kvtgate sent READY=1"
else
  echo "kvtgate is built without sd_notify: READY=1 not checked"
fi
# Removing the package leaves Postfix's settings alone and says that they still name kvtgate;
# purging it takes its store and socket folder.
step "removing the package"
kill "$kvtgate_pid" && wait "$kvtgate_pid" || true
kvtgate_pid=""
chroot "$root" apt-get purge -y -q kvtgate > "$work/purge.log" 2>&1
grep -q "main.cf still names kvtgate's socket" "$work/purge.log" ||
  { echo "quick_start: removing kvtgate did not warn of the milter lines:" >&2; cat "$work/purge.log" >&2; exit 1; }
chroot "$root" postconf -h smtpd_milters | grep -q kvtgate ||
  { echo "quick_start: removing kvtgate changed main.cf" >&2; exit 1; }
[ ! -e "$root/var/lib/kvtgate" ] && [ ! -e "$root/var/spool/postfix/kvtgate" ] ||
  { echo "quick_start: purging kvtgate left its folders" >&2; exit 1; }
step "done"
