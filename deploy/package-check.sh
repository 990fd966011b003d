#!/usr/bin/env bash
# The Debian package end to end, as CI runs it (as root; no init system needed): built by
# CPack from a configured and built tree, its units verified by systemd, installed with
# dpkg -i, the installed node and netgate started by hand as the package's user for
# requests through the installed framecli, its log rotated by netgate itself, its logrotate
# configuration read by logrotate, then purged.   deploy/package-check.sh [BUILD_DIR]   (default build/linux)
set -euo pipefail
build=$(readlink -f "${1:-build/linux}")
package=snagateway
work=$(mktemp -d)
pids=()
installed=
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait || true
  rm -rf "$work"
  [ -z "$installed" ] || dpkg --purge "$package" >/dev/null || true
}
trap cleanup EXIT
fail() { echo "package check: $*" >&2; exit 1; }

echo "-- building the package"
# The package installs under /usr (configuration under /etc), whatever the tree was set up for.
cmake -DCMAKE_INSTALL_PREFIX=/usr "$build" >/dev/null
rm -rf "$build/package"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/package/${package}_*.deb)
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

echo "-- installing $deb"
installed=1
dpkg -i "$deb"

echo "-- verifying the units"
# A template is verified as an instance; the drop-ins beside each unit are read too. Any
# complaint fails the check, warnings included.
complaints=$(systemd-analyze verify --man=no /usr/lib/systemd/system/appcnode.service \
  /usr/lib/systemd/system/netgate@.service /usr/lib/systemd/system/hostgate@.service 2>&1) ||
  fail "systemd-analyze verify failed: $complaints"
[ -z "$complaints" ] || fail "systemd-analyze verify: $complaints"
for unit in appcnode.service netgate@.service hostgate@.service; do
  systemd-analyze security --offline=yes --threshold=15 "/usr/lib/systemd/system/$unit" |
    tail -1 || fail "$unit is less sandboxed than it was (systemd-analyze security)"
done

echo "-- no run path into the build tree"
while read -r file; do
  [ -f "$file" ] && head -c 4 "$file" | grep -q 'ELF' || continue
  if readelf -d "$file" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "$file looks into $build"
  fi
done < <(dpkg -L "$package")

echo "-- the installed programs, started by hand as $package, serving one request"
# As the units run them: as the package's user, netgate in a folder of its own under the
# package's log folder. The instance's LOG_MAX_KB is made 2, so that two requests rotate its log.
chown "$package:" "$work"
as_user=(setpriv --reuid="$package" --regid="$package" --init-groups --)
"${as_user[@]}" /usr/sbin/appcnode --config /etc/$package/appcnode.ini --listen 127.0.0.1:0 \
  --endpoint-file "$work/endpoint" 2>"$work/appcnode.err" &
pids+=($!)
for ((i = 0; i < 100; i++)); do [ -s "$work/endpoint" ] && break; sleep 0.1; done
[ -s "$work/endpoint" ] || fail "the node did not start: $(cat "$work/appcnode.err")"
export APPCNODE_ENDPOINT=$(head -1 "$work/endpoint")
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
gate=/var/log/$package/netgate-check
install -d -o "$package" -g "$package" "$gate"
grep -q '^LOG_MAX_KB=' /etc/$package/netgate/echo.ini || fail "echo.ini sets no LOG_MAX_KB"
sed -e "s/^PORT=.*/PORT=$port/" -e "s/^LOG_MAX_KB=.*/LOG_MAX_KB=2/" \
  /etc/$package/netgate/echo.ini > "$work/netgate.ini"
(cd "$gate" && exec "${as_user[@]}" /usr/sbin/netgate "$work/netgate.ini") &
pids+=($!)
for ((i = 0; i < 100; i++)); do grep -qs "Esperando conexion TCP" "$gate/netgate.log" && break; sleep 0.1; done
grep -qs "Esperando conexion TCP" "$gate/netgate.log" || fail "netgate did not start"
request() {  # request TEXT: one request through the installed framecli, its reply checked
  local reply
  reply=$("${as_user[@]}" /usr/bin/framecli 127.0.0.1 "$port" "$1")
  echo "reply: $reply"
  [[ $reply == *"$1"* ]] || fail "wrong reply to $1"
}
request "HELLO FROM THE PACKAGE"
cat "$gate"/netgate.log* | grep -q "CIERRE REMOTO OK." || fail "netgate.log shows no conversation"

echo "-- netgate rotates its own log; logrotate has nothing to do"
request "AFTER THE ROTATION"
[ -e "$gate/netgate.log.1" ] || fail "netgate did not rotate its log"
for text in "HELLO FROM THE PACKAGE" "AFTER THE ROTATION"; do
  [ "$(cat "$gate"/netgate.log.* "$gate/netgate.log" | grep -c "^REQ: \[$text\]$")" = 1 ] ||
    fail "the request $text is not logged once across netgate.log*"
done
grep -q "AFTER THE ROTATION" "$gate/netgate.log" || fail "netgate stopped logging after the rotation"
logrotate --debug --state "$work/logrotate.state" /etc/logrotate.d/$package

echo "-- purging"
kill -TERM "${pids[@]}"
wait || true
pids=()
installed=
dpkg --purge "$package"
[ ! -e /usr/sbin/netgate ] && [ ! -e /etc/$package ] && [ ! -e /var/log/$package ] ||
  fail "files left after the purge"
echo "package check: passed"
