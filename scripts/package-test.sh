#!/usr/bin/env bash
# Builds the Debian package, checks it and its metadata, and uses what it holds against both sound
# servers desktops run. On a machine without Metrovo it installs the package, uses the installed
# programs and removes it again (with sudo when not run as root). A Metrovo that was installed
# before the test is never removed or replaced: the install is then only simulated, and the
# programs run from an unpacked copy of the package.
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
art=build/default/artifacts/package
mkdir -p "$art"
track_tool=build/default/tests/e2e/e2e_track
[ -x "$track_tool" ] || { echo "package test: $track_tool is missing; build the default preset first" >&2; exit 1; }

deb=$(scripts/package.sh | tail -n 1)
desktop-file-validate packaging/io.metrovo.Metrovo.desktop
appstreamcli validate --no-net build/package/packaging/io.metrovo.Metrovo.metainfo.xml
for page in build/package/packaging/*.1; do
  [ -z "$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)" ] || { echo "man warnings in $page"; exit 1; }
  lexgrog "$page" >/dev/null
done
# Errors fail; what lintian still warns about is printed for the record.
lintian --allow-root --tag-display-limit 0 "$deb" | tee "$art/lintian.txt"
if grep -q '^E:' "$art/lintian.txt"; then echo "lintian reports errors" >&2; exit 1; fi
dpkg-deb -c "$deb" | grep ' \./usr/share/applications/io\.metrovo\.Metrovo\.desktop$' >/dev/null

# Any state but "not installed" or "only its configuration left" is a Metrovo of someone's.
before=$(dpkg-query -W -f='${db:Status-Abbrev} ${Version}' metrovo 2>/dev/null || true)
case ${before:1:1} in
  '' | n | c) mode=install ;;
  *) mode=keep ;;
esac

unpacked=
cleanup() {
  [ -n "$unpacked" ] && rm -rf "$unpacked"
  if [ "$mode" = install ]; then
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq metrovo </dev/null >/dev/null || true
  fi
}
trap cleanup EXIT

if [ "$mode" = install ]; then
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "./$deb" \
    </dev/null >/dev/null
  dpkg -L metrovo | grep -qx /usr/share/applications/io.metrovo.Metrovo.desktop
  prefix=/usr
else
  echo "package test: metrovo is installed here already (status and version: $before); it stays as it is."
  echo "package test: the install is only simulated, and the programs run from an unpacked copy of $deb."
  apt-get install -s -qq "./$deb" </dev/null >/dev/null
  unpacked=$(mktemp -d)
  dpkg-deb -x "$deb" "$unpacked"
  prefix=$unpacked/usr
fi

"$prefix/bin/metrovo-scan" --version
track=$(mktemp --suffix=.raw)
"$track_tool" 120 30 >"$track"
out=$("$prefix/bin/metrovo-scan" --raw "$track")
rm -f "$track"
echo "$out"
[ "${out%%$'\t'*}" = "120.0" ]
for server in pulseaudio pipewire; do
  (cd tests/e2e && timeout 120 ./private_session.sh /usr/bin/python3 installed_smoke.py "$server" \
     "$PWD/../../$art/installed-window-$server.png" "$prefix/bin/metrovo") 2>&1 | grep -v '^dbus-daemon'
done

if [ "$mode" = install ]; then
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq metrovo </dev/null >/dev/null
  mode=done
  if dpkg-query -W -f='${db:Status-Abbrev}' metrovo 2>/dev/null | grep -q '^.[^nc]'; then
    echo "package test: metrovo is still installed after its removal" >&2
    exit 1
  fi
  echo "package: built, validated, installed, used against both sound servers and removed"
else
  after=$(dpkg-query -W -f='${db:Status-Abbrev} ${Version}' metrovo 2>/dev/null || true)
  [ "$after" = "$before" ] || { echo "package test: the installed metrovo changed: $before -> $after" >&2; exit 1; }
  echo "package: built, validated, install simulated, used unpacked against both sound servers; the installed metrovo ($before) is as it was"
fi
