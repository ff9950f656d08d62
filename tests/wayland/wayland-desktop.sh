# A headless Wayland desktop with the ScreenCast portal, for the tests of the
# portal screen source: a session D-Bus, sway on the pixman renderer, PipeWire
# and WirePlumber, xdg-desktop-portal-wlr (the fixture scripts/deps-portal-wlr
# builds) and xdg-desktop-portal. Sourced by tests/wayland/run-test.
#
#   start_wayland_desktop FOLDER PORTAL_WLR   starts it all, each part waited for
#   stop_wayland_desktop                      stops every process of it by its id
#
# Every process of the desktop carries WAYLAND_DESKTOP_MARK in its environment,
# also the helpers D-Bus starts on demand (the permission store, the document
# portal), so the stop finds them all and nothing else.
#
# The output's choice is made by FOLDER/chooser, which the portal runs at each
# question: it records the call in FOLDER/chooser-calls and answers as
# FOLDER/chooser-mode says: "allow" (HEADLESS-1), "refuse" (no output: the
# portal answers "cancelled"), or "hold" (waits until the mode changes; the
# question stays open meanwhile).

WAYLAND_DESKTOP_COLOUR='#336699'

_wd_log() { echo "wayland-desktop: $*" >&2; }

# Waits up to $1 tenths of a second for the command that follows to succeed.
_wd_wait() {
  local tenths=$1 i
  shift
  for ((i = 0; i < tenths; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

_wd_has_name() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

# Runs a part of the desktop with the mark in its environment (and so in the
# environment of whatever it starts).
_wd_marked() { WAYLAND_DESKTOP_MARK=$WAYLAND_DESKTOP_MARK "$@"; }

_wd_alive() { kill -0 "$1" 2>/dev/null; }

start_wayland_desktop() {
  local folder=$1 portal_wlr=$2
  WAYLAND_DESKTOP_FOLDER=$folder
  WAYLAND_DESKTOP_MARK="tavix-wayland-$$-$RANDOM-$RANDOM"
  export XDG_RUNTIME_DIR=$folder/runtime
  export XDG_CONFIG_HOME=$folder/config
  export XDG_CURRENT_DESKTOP=sway
  export XDG_SESSION_TYPE=wayland
  unset DISPLAY WAYLAND_DISPLAY
  mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr" "$folder/logs"
  chmod 0700 "$XDG_RUNTIME_DIR"

  cat >"$folder/sway.config" <<CONF
xwayland disable
output HEADLESS-1 resolution 1280x720 bg $WAYLAND_DESKTOP_COLOUR solid_color
CONF
  cat >"$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config" <<CONF
[screencast]
chooser_type=simple
chooser_cmd=$folder/chooser
CONF
  cat >"$folder/chooser" <<CHOOSER
#!/bin/sh
echo call >>"$folder/chooser-calls"
while [ "\$(cat "$folder/chooser-mode" 2>/dev/null)" = hold ]; do sleep 0.05; done
[ "\$(cat "$folder/chooser-mode" 2>/dev/null)" = refuse ] || echo HEADLESS-1
CHOOSER
  chmod +x "$folder/chooser"
  echo allow >"$folder/chooser-mode"

  # 1. The session bus.
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  _wd_marked dbus-daemon --session --fork --address="$DBUS_SESSION_BUS_ADDRESS" --print-pid=3 3>"$folder/dbus.pid" \
    >"$folder/logs/dbus.log" 2>&1 || { _wd_log "the session bus did not start"; return 1; }
  _wd_wait 50 test -S "$XDG_RUNTIME_DIR/bus" || { _wd_log "no session bus socket"; return 1; }

  # 2. sway, which refuses to run as root: in a user namespace as uid 1000.
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    _wd_marked unshare --user --map-user=1000 --map-group=1000 sway -c "$folder/sway.config" \
    >"$folder/logs/sway.log" 2>&1 &
  local sway_pid=$!
  _wd_wait 100 test -S "$XDG_RUNTIME_DIR/wayland-1" || { _wd_log "sway did not start"; tail -n 20 "$folder/logs/sway.log" >&2; return 1; }
  export WAYLAND_DISPLAY=wayland-1
  _wd_wait 50 compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock" || { _wd_log "sway has no IPC socket"; return 1; }
  export SWAYSOCK
  SWAYSOCK=$(compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock" | head -n 1)
  _wd_wait 50 swaymsg -t get_outputs || { _wd_log "sway does not answer"; return 1; }

  # 3. PipeWire; 4. WirePlumber, without which a stream stays paused. It is
  # ready once the default-nodes metadata it makes exists.
  _wd_marked pipewire >"$folder/logs/pipewire.log" 2>&1 &
  _wd_wait 100 test -S "$XDG_RUNTIME_DIR/pipewire-0" || { _wd_log "pipewire did not start"; return 1; }
  _wd_marked wireplumber >"$folder/logs/wireplumber.log" 2>&1 &
  _wd_wait 100 _wd_wireplumber_ready || { _wd_log "wireplumber did not start"; tail -n 20 "$folder/logs/wireplumber.log" >&2; return 1; }

  # 5. The backend (the fixture), with persistent grants allowed, so that a
  # restore token is handed out; 6. the portal itself.
  XDPW_PERSIST_MODE=permanent _wd_marked "$portal_wlr" -l DEBUG >"$folder/logs/portal-wlr.log" 2>&1 &
  _wd_wait 100 _wd_has_name org.freedesktop.impl.portal.desktop.wlr || { _wd_log "xdg-desktop-portal-wlr did not start"; tail -n 20 "$folder/logs/portal-wlr.log" >&2; return 1; }
  _wd_marked /usr/libexec/xdg-desktop-portal >"$folder/logs/portal.log" 2>&1 &
  _wd_wait 100 _wd_has_name org.freedesktop.portal.Desktop || { _wd_log "xdg-desktop-portal did not start"; tail -n 20 "$folder/logs/portal.log" >&2; return 1; }
  return 0
}

_wd_wireplumber_ready() { pw-cli ls Metadata 2>/dev/null | grep -q '"default"'; }

# The ids of every process whose environment holds this desktop's mark.
_wd_processes() {
  local mark="WAYLAND_DESKTOP_MARK=$WAYLAND_DESKTOP_MARK" environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    grep -qxzF "$mark" "$environ" 2>/dev/null && echo "$pid"
  done
}

stop_wayland_desktop() {
  [ -n "${WAYLAND_DESKTOP_MARK:-}" ] || return 0
  local pids pid
  pids=$(_wd_processes)
  for pid in $pids; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in $pids; do _wd_wait 30 eval "! _wd_alive $pid" || kill -KILL "$pid" 2>/dev/null || true; done
  # The document portal's FUSE mount, made when it was started on demand.
  if mountpoint -q "$XDG_RUNTIME_DIR/doc" 2>/dev/null; then
    fusermount3 -u "$XDG_RUNTIME_DIR/doc" 2>/dev/null || fusermount -u "$XDG_RUNTIME_DIR/doc" 2>/dev/null ||
      umount -l "$XDG_RUNTIME_DIR/doc" 2>/dev/null || true
  fi
  # Anything still there is a fault of the stop: say so.
  pids=$(_wd_processes)
  if [ -n "$pids" ]; then
    _wd_log "processes of the desktop still running: $pids"
    return 1
  fi
  unset WAYLAND_DESKTOP_MARK
}

# A second session bus with no services at all (so no portal), for the case
# of a desktop without one; its address in WAYLAND_TEST_EMPTY_BUS. Stopped
# with the desktop.
start_empty_bus() {
  local socket=$1
  cat >"$socket.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$socket</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  _wd_marked dbus-daemon --config-file="$socket.conf" --fork >/dev/null 2>&1 || { _wd_log "the empty bus did not start"; return 1; }
  _wd_wait 50 test -S "$socket" || { _wd_log "no socket for the empty bus"; return 1; }
  WAYLAND_TEST_EMPTY_BUS="unix:path=$socket"
}
