#!/usr/bin/env bash
# scripts/ci-services starts the test services and `--stop` ends every process
# it started. Run in namespaces of its own (processes, mounts, network, with
# an empty /tmp), so that the services other tests share are never touched.
# Exit 77: this machine cannot make the namespaces or lacks the services.
set -uo pipefail
script=$(cd "$(dirname "$0")/.." && pwd)/ci-services

for tool in unshare pulseaudio pactl Xvfb openbox xdpyinfo xprop dbus-daemon dbus-send; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
if [ "$(id -u)" -ne 0 ] || ! unshare -m -p -n -f --mount-proc true 2>/dev/null; then
  echo "skipped: cannot make namespaces (needs root)"
  exit 77
fi

# Inside: the services' processes still running, one "name" a line.
export SCRIPT=$script
exec unshare -m -p -n -f --mount-proc bash -uo pipefail -c '
  # The checkout itself may lie under /tmp, which the empty /tmp hides: the
  # script is read first and run from the private /tmp.
  script_text=$(cat "$SCRIPT") || exit 1
  mount -t tmpfs tmpfs /tmp || exit 77
  printf "%s\n" "$script_text" >/tmp/ci-services
  SCRIPT=/tmp/ci-services
  export HOME=/tmp/home XDG_CONFIG_HOME=/tmp/home/.config
  mkdir -p "$HOME"
  unset DISPLAY XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS PULSE_SERVER XDG_DATA_HOME XDG_CACHE_HOME
  running() { ps -e -o stat=,comm= | awk '\''$1 !~ /^Z/ {print $2}'\'' |
              grep -E "^(pulseaudio|Xvfb|openbox|dbus-daemon|at-spi-bus-laun)$" | sort | tr "\n" " "; }
  fail() { echo "FAIL: $*"; exit 1; }

  CI=true bash "$SCRIPT" || fail "ci-services exited with $?"
  # The tests reach the sound server through the link alone, with a home
  # folder that knows nothing of the daemon.
  sinks=$(HOME=/tmp/elsewhere XDG_CONFIG_HOME=/tmp/elsewhere PULSE_SERVER=unix:/tmp/korva-services/pulse-native \
          pactl list short sinks) || fail "no PulseAudio daemon behind /tmp/korva-services/pulse-native"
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
  PULSE_SERVER=unix:/tmp/korva-services/pulse-native CI=true bash "$SCRIPT" || fail "a start through the link exited with $?"
  PULSE_SERVER=unix:/tmp/korva-services/pulse-native pactl info >/dev/null 2>&1 ||
    fail "the link no longer reaches the daemon after a start through it: $(ls -l /tmp/korva-services/pulse-native)"
  # The standing listeners on the microphones' sinks, once each.
  listeners=$(PULSE_SERVER=unix:/tmp/korva-services/pulse-native pactl list short modules | grep -c "module-loopback")
  [ "$listeners" = 2 ] || fail "expected 2 standing listeners after two starts, found $listeners"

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
  echo "ci-services started pulseaudio, Xvfb, openbox and the buses; --stop ended them"
'
