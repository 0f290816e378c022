#!/usr/bin/env bash
# desktop-up.sh RUN: starts a private test desktop and writes RUN/env (source it) and RUN/pids (for
# desktop-down.sh). Xvfb 1280x800x24 on a free display, a session bus without service activation, openbox,
# xcompmgr, and PulseAudio with a 48 kHz stereo sink "test_sink" and a fake microphone: whatever is played
# into the 16 kHz mono sink "mic_feed" comes out of the default source "test_mic" in real time.
# Works as root with an empty environment. On any failure it stops what it started and exits non-zero.
set -Eeuo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: desktop-up.sh RUN" >&2
  exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
RUN=$(realpath -m "$1")
# PULSE_SERVER is a space-separated list, and the PulseAudio script quotes with '"'.
if [[ "$RUN" =~ [[:space:]\"] ]]; then
  echo "desktop-up: the folder may not contain white space or '\"': $RUN" >&2
  exit 2
fi

fail() {
  echo "desktop-up: $*" >&2
  for log in xvfb.log dbus.err openbox.log xcompmgr.log pulse.log; do
    if [ -s "$RUN/$log" ]; then
      echo "--- $RUN/$log (last lines)" >&2
      tail -n 5 "$RUN/$log" >&2
    fi
  done
  "$here/desktop-down.sh" "$RUN" || true
  exit 1
}
trap 'fail "command failed at line $LINENO"' ERR
trap 'fail "interrupted"' INT TERM HUP

for tool in Xvfb dbus-daemon openbox xcompmgr xprop pulseaudio pactl pacat; do
  command -v "$tool" > /dev/null || { echo "desktop-up: $tool is not installed" >&2; exit 1; }
done

mkdir -p "$RUN"
# A desktop left over from an earlier run that was killed before its teardown.
if [ -f "$RUN/pids" ]; then
  echo "desktop-up: stopping the desktop left in $RUN by an earlier run" >&2
  "$here/desktop-down.sh" "$RUN" || fail "could not stop the earlier desktop in $RUN"
fi
rm -f "$RUN/env" "$RUN/displayfd" "$RUN/display" "$RUN/bus" "$RUN/pulse.sock"
mkdir -p "$RUN"/{xdg,home,cache,config,data}
chmod 700 "$RUN/xdg"
: > "$RUN/pids"

export HOME="$RUN/home" XDG_RUNTIME_DIR="$RUN/xdg" XDG_CACHE_HOME="$RUN/cache" XDG_CONFIG_HOME="$RUN/config" \
       XDG_DATA_HOME="$RUN/data" NO_AT_BRIDGE=1 GDK_BACKEND=x11 LANG=C.UTF-8
unset WAYLAND_DISPLAY DISPLAY DBUS_SESSION_BUS_ADDRESS PULSE_SERVER

now_ns() { date +%s%N; }

# record PID: remembers PID with its start time, so desktop-down.sh never signals a reused pid.
record() {
  local stat rest
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || fail "process $1 ($2) exited at once"
  rest=${stat##*) }
  set -- "$1" $rest
  echo "$1 ${21}" >> "$RUN/pids"
}

# wait_for SECONDS WHAT PID COMMAND...: polls COMMAND until it succeeds; fails early if PID has exited.
wait_for() {
  local secs=$1 what=$2 pid=$3
  shift 3
  local deadline=$(( $(now_ns) + secs * 1000000000 ))
  while ! "$@" > /dev/null 2>&1; do
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
      fail "$what: the process exited before it was ready"
    fi
    [ "$(now_ns)" -lt "$deadline" ] || fail "$what: not ready after $secs s"
    sleep 0.02
  done
}

t0=$(now_ns)

# 1. Xvfb picks a free display and writes its number to fd 3.
exec 3> "$RUN/displayfd"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset < /dev/null > "$RUN/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
record "$xvfb" Xvfb
wait_for 30 "Xvfb" "$xvfb" test -s "$RUN/displayfd"
wait_for 30 "Xvfb" "$xvfb" grep -q '^[0-9][0-9]*$' "$RUN/displayfd"
display=$(tr -dc '0-9' < "$RUN/displayfd")
echo "$display" > "$RUN/display"
export DISPLAY=":$display"

# D-Bus addresses take only [-0-9A-Za-z_/.*\\] unescaped; the rest is %-encoded byte by byte.
dbus_escape() {
  local LC_ALL=C s=$1 out="" c i
  for (( i = 0; i < ${#s}; i++ )); do
    c=${s:i:1}
    case "$c" in
      [-0-9A-Za-z_/.\*\\]) out+=$c ;;
      *) printf -v c '%%%02x' "'$c"; out+=$c ;;
    esac
  done
  echo "$out"
}

# 2. Private session bus WITHOUT service activation (else a11y use spawns at-spi daemons that outlive us).
sed -e 's|<standard_session_servicedirs */>||' /usr/share/dbus-1/session.conf > "$RUN/session.conf"
dbus-daemon --config-file="$RUN/session.conf" --fork --nopidfile --address="unix:path=$(dbus_escape "$RUN/bus")" \
  --print-address=1 --print-pid=1 < /dev/null > "$RUN/dbus.out" 2> "$RUN/dbus.err" \
  || fail "dbus-daemon did not start"
bus_pid=$(sed -n 2p "$RUN/dbus.out")
[[ "$bus_pid" =~ ^[0-9]+$ ]] || fail "dbus-daemon printed no pid"
record "$bus_pid" dbus-daemon
DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$RUN/dbus.out")
export DBUS_SESSION_BUS_ADDRESS
[ -n "$DBUS_SESSION_BUS_ADDRESS" ] || fail "dbus-daemon printed no address"

# 3. EWMH window manager and compositor.
openbox --sm-disable < /dev/null > "$RUN/openbox.log" 2>&1 &
openbox_pid=$!
record "$openbox_pid" openbox
xcompmgr < /dev/null > "$RUN/xcompmgr.log" 2>&1 &
record $! xcompmgr
wm_ready() { [[ "$(xprop -root _NET_SUPPORTING_WM_CHECK)" == *"window id"* ]]; }
wait_for 30 "openbox" "$openbox_pid" wm_ready

# 4. PulseAudio in user mode (as root it only warns), no default.pa, socket in RUN.
cat > "$RUN/desk.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket="$RUN/pulse.sock"
load-module module-null-sink sink_name=test_sink rate=48000 channels=2 sink_properties=device.description=TestSink
load-module module-null-sink sink_name=mic_feed rate=16000 channels=1 sink_properties=device.description=MicFeed
load-module module-remap-source source_name=test_mic master=mic_feed.monitor source_properties=device.description=TestMic
set-default-sink test_sink
set-default-source test_mic
EOF
pulseaudio -n -F "$RUN/desk.pa" --exit-idle-time=-1 --daemonize=no --log-target=file:"$RUN/pulse.log" \
  < /dev/null > "$RUN/pulse.out" 2>&1 &
pulse_pid=$!
record "$pulse_pid" pulseaudio
export PULSE_SERVER="unix:$RUN/pulse.sock"
pulse_ready() { [[ "$(pactl get-default-source)" == test_mic ]]; }
wait_for 30 "pulseaudio" "$pulse_pid" pulse_ready

# An idle null sink starts a new recording up to 2 s late; a silent stream kept playing into each one keeps
# them rendering in 10 ms blocks.
pacat --playback --latency-msec=10 -d test_sink --raw --format=s16le --rate=48000 --channels=2 \
  < /dev/zero > "$RUN/pacat-sink.log" 2>&1 &
record $! pacat
pacat --playback --latency-msec=10 -d mic_feed --raw --format=s16le --rate=16000 --channels=1 \
  < /dev/zero > "$RUN/pacat-mic.log" 2>&1 &
record $! pacat
streams_ready() { [ "$(pactl list short sink-inputs | wc -l)" -ge 2 ]; }
wait_for 30 "keep-alive streams" "$pulse_pid" streams_ready

# 5. Environment for the tests (written last: its presence means the desktop is complete).
{
  printf 'export DISPLAY=%q DBUS_SESSION_BUS_ADDRESS=%q PULSE_SERVER=%q\n' \
    "$DISPLAY" "$DBUS_SESSION_BUS_ADDRESS" "$PULSE_SERVER"
  printf 'export HOME=%q XDG_RUNTIME_DIR=%q XDG_CACHE_HOME=%q XDG_CONFIG_HOME=%q XDG_DATA_HOME=%q\n' \
    "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
  echo 'export NO_AT_BRIDGE=1 GDK_BACKEND=x11 LANG=C.UTF-8'
  echo 'unset WAYLAND_DISPLAY'
} > "$RUN/env.tmp"
mv "$RUN/env.tmp" "$RUN/env"
trap - ERR INT TERM HUP
echo "desktop-up: display $DISPLAY ready in $(( ($(now_ns) - t0) / 1000000 )) ms ($RUN)"
