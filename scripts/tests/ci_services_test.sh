#!/usr/bin/env bash
# scripts/ci-services starts the test services and `--stop` ends every process
# it started, and none of them writes into the caller's home folder. Run in
# namespaces of its own (processes, mounts, network, with an empty /tmp), so
# that the services other tests share are never touched: this file runs itself
# again inside them with --inside.
# Exit 77: this machine cannot make the namespaces or lacks the services.
set -uo pipefail

if [ "${1:-}" != --inside ]; then
  script=$(cd "$(dirname "$0")/.." && pwd)/ci-services
  for tool in unshare pulseaudio pactl Xvfb openbox xdpyinfo xprop dbus-daemon dbus-send gsettings; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
  done
  if [ "$(id -u)" -ne 0 ] || ! unshare -m -p -n -f --mount-proc true 2>/dev/null; then
    echo "skipped: cannot make namespaces (needs root)"
    exit 77
  fi
  # The checkout itself may lie under /tmp, which the empty /tmp hides: the
  # script is read first (and bash keeps this file open as it reads it).
  script_text=$(cat "$script") || exit 1
  export SCRIPT_TEXT=$script_text
  exec unshare -m -p -n -f --mount-proc bash "$0" --inside
fi

mount -t tmpfs tmpfs /tmp || exit 77
printf "%s\n" "$SCRIPT_TEXT" >/tmp/ci-services
SCRIPT=/tmp/ci-services
LINK=unix:/tmp/korva-services/pulse-native
# The caller's home folder, which the services must leave as it is.
export HOME=/tmp/home XDG_CONFIG_HOME=/tmp/home/.config
mkdir -p "$HOME"
unset DISPLAY XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS PULSE_SERVER XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME

# The services' processes still running, one "name" a line.
running() {
  ps -e -o stat=,comm= | awk '$1 !~ /^Z/ {print $2}' |
    grep -E "^(pulseaudio|Xvfb|openbox|dbus-daemon|at-spi-bus-laun)$" | sort | tr "\n" " "
}
fail() { echo "FAIL: $*"; exit 1; }
# This test's own clients of the services, with a home folder of theirs (a
# PulseAudio client writes its cookie there), as the tests have.
client() {
  HOME=/tmp/client XDG_CONFIG_HOME=/tmp/client/.config XDG_RUNTIME_DIR=/tmp/client PULSE_SERVER=$LINK "$@"
}
mkdir -p /tmp/client

CI=true bash "$SCRIPT" || fail "ci-services exited with $?"
# The tests reach the sound server through the link alone, with a home folder
# that knows nothing of the daemon.
sinks=$(client pactl list short sinks) || fail "no PulseAudio daemon behind /tmp/korva-services/pulse-native"
for sink in korva_null korva_out korva_voice; do
  grep -qw "$sink" <<<"$sinks" || fail "sink $sink missing: $sinks"
done
xdpyinfo -display :99 >/dev/null 2>&1 || fail "no display :99"
grep -q "^AT_SPI_BUS_ADDRESS=." /tmp/korva-a11y-99/addresses || fail "no accessibility bus address"
before=$(running)
for name in pulseaudio Xvfb openbox dbus-daemon at-spi-bus-laun; do
  grep -qw -- "$name" <<<"$before" || fail "$name is not running after the start: $before"
done

# A second start finds everything answering and starts nothing more.
CI=true bash "$SCRIPT" || fail "the second start exited with $?"
[ "$(running)" = "$before" ] || fail "the second start changed the processes: $before -> $(running)"
# A start from a shell whose PULSE_SERVER names the link keeps the link on the daemon.
PULSE_SERVER=$LINK CI=true bash "$SCRIPT" || fail "a start through the link exited with $?"
client pactl info >/dev/null 2>&1 ||
  fail "the link no longer reaches the daemon after a start through it: $(ls -l /tmp/korva-services/pulse-native)"
# The standing listeners on the microphones' sinks, once each.
listeners=$(client pactl list short modules | grep -c "module-loopback")
[ "$listeners" = 2 ] || fail "expected 2 standing listeners after three starts, found $listeners"

# A setting a test window writes on the session bus starts dconf there, which
# keeps its database in the services' home folder.
client env GSETTINGS_BACKEND=dconf DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/korva-a11y-99/session \
  gsettings set org.gtk.Settings.FileChooser show-hidden true || fail "gsettings could not write a setting"
written=""
for _ in $(seq 100); do
  written=$(find /tmp/korva-services -path "*/dconf/user" -type f)
  [ -n "$written" ] && break
  sleep 0.05
done
[ -n "$written" ] || fail "dconf wrote no settings database under /tmp/korva-services: $(find /tmp -path '*/dconf/*')"
# Nothing of the services (PulseAudio's cookie, openbox's log, dconf's
# database) nor of the script's own clients is in the caller's home.
in_home=$(find "$HOME" -mindepth 1)
[ -z "$in_home" ] || fail "the services wrote into the caller's home folder: $in_home"

bash "$SCRIPT" --stop || fail "--stop exited with $?"
left=""
for _ in $(seq 100); do
  left=$(running)
  [ -z "$left" ] && break
  sleep 0.05
done
[ -z "$left" ] || fail "still running after --stop: $left"
[ ! -e /tmp/korva-services/pulse-native ] || fail "the sound server link outlived the daemon"
! xdpyinfo -display :99 >/dev/null 2>&1 || fail "display :99 still answers"
bash "$SCRIPT" --stop || fail "a second --stop exited with $?"

# An openbox that cannot open the display at its first start (as when it comes
# right after Xvfb first answers) and exits: the script starts it again.
mkdir -p /tmp/late-wm
cat >/tmp/late-wm/openbox <<EOS
#!/usr/bin/env bash
if [ ! -e /tmp/late-wm/tried ]; then
  touch /tmp/late-wm/tried
  echo "Failed to open the display" >&2
  exit 1
fi
exec $(command -v openbox) "\$@"
EOS
chmod +x /tmp/late-wm/openbox
said=$(PATH=/tmp/late-wm:$PATH CI=true bash "$SCRIPT" 2>&1) || fail "the start with a late window manager exited with $?"
[ -e /tmp/late-wm/tried ] || fail "the start did not use the failing openbox"
! grep -q "openbox did not start" <<<"$said" || fail "the start gave up on openbox: $said"
xprop -display :99 -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" ||
  fail "no window manager on :99 after openbox failed once"
bash "$SCRIPT" --stop || fail "--stop after the late window manager exited with $?"
for _ in $(seq 100); do
  left=$(running)
  [ -z "$left" ] && break
  sleep 0.05
done
[ -z "$left" ] || fail "still running after --stop of the start with a late window manager: $left"
echo "ci-services started pulseaudio, Xvfb, openbox and the buses, wrote nothing into HOME; --stop ended them;"
echo "an openbox that failed at its first start was started again"
