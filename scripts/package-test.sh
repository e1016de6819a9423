#!/usr/bin/env bash
# Builds the Debian package, checks it and its metadata, installs it on this machine, uses what
# it installed, and removes it again. Installing needs root: sudo is used when not run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
art=build/default/artifacts/package
mkdir -p "$art"

deb=$(scripts/package.sh | tail -n 1)
desktop-file-validate packaging/io.metrovo.Metrovo.desktop
appstreamcli validate --no-net packaging/io.metrovo.Metrovo.metainfo.xml
for page in packaging/man/*.1; do
  [ -z "$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)" ] || { echo "man warnings in $page"; exit 1; }
  lexgrog "$page" >/dev/null
done
# Errors fail; what lintian still warns about is printed for the record.
lintian --allow-root --tag-display-limit 0 "$deb" | tee "$art/lintian.txt"
! grep -q '^E:' "$art/lintian.txt"

export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" </dev/null >/dev/null
trap '"${sudo[@]}" apt-get remove -y -qq metrovo </dev/null >/dev/null || true' EXIT
dpkg -L metrovo | grep -qx /usr/share/applications/io.metrovo.Metrovo.desktop

/usr/bin/metrovo-scan --version
track=$(mktemp --suffix=.raw)
build/default/tests/e2e/e2e_track 120 30 >"$track"
out=$(/usr/bin/metrovo-scan --raw "$track")
rm -f "$track"
echo "$out"
[ "${out%%$'\t'*}" = "120.0" ]
(cd tests/e2e && timeout 120 dbus-run-session -- /usr/bin/python3 installed_smoke.py "$PWD/../../$art/installed-window.png") 2>&1 \
  | grep -v '^dbus-daemon'

"${sudo[@]}" apt-get remove -y -qq metrovo </dev/null >/dev/null
trap - EXIT
! dpkg -s metrovo >/dev/null 2>&1
echo "package: built, validated, installed, used and removed"
