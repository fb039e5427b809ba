#!/usr/bin/env bash
# Starts or stops a headless X server for the host tests that open editors.
#   xvfb.sh start DISPLAY_NUMBER [WIDTHxHEIGHT DPI]
#   xvfb.sh stop DISPLAY_NUMBER
# With no window manager, atoms such as WM_PROTOCOLS or _NET_WM_STATE do not exist,
# and JUCE's windowing code uses them unchecked; they are created here first. Given a
# size and DPI, the screen is also a desktop's: the whole screen is published as the work
# area, as a window manager does, without which JUCE reads no screen's scale.
set -euo pipefail
number=$2
size=${3:-1024x768}
pidfile=${TMPDIR:-/tmp}/korvanell-xvfb-$number.pid

case $1 in
start)
    Xvfb ":$number" -screen 0 "${size}x24" ${4:+-dpi "$4"} -noreset -nolisten tcp > /dev/null 2>&1 &
    echo $! > "$pidfile"
    for _ in $(seq 50); do xdpyinfo -display ":$number" > /dev/null 2>&1 && break; sleep 0.1; done
    for atom in WM_PROTOCOLS WM_DELETE_WINDOW WM_TAKE_FOCUS WM_STATE _NET_WM_STATE _NET_WM_STATE_HIDDEN \
                _NET_WM_STATE_ABOVE _NET_WM_STATE_FULLSCREEN _NET_WM_NAME _NET_WM_ICON _NET_WM_PID _NET_WM_PING \
                _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_NORMAL _NET_FRAME_EXTENTS _NET_SUPPORTED _NET_ACTIVE_WINDOW \
                _MOTIF_WM_HINTS UTF8_STRING; do
        xprop -display ":$number" -root -f "$atom" 32a -set "$atom" "$atom"
    done
    if [ -n "${4:-}" ]; then
        xprop -display ":$number" -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "0, 0, ${size/x/, }"
    fi
    ;;
stop)
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2> /dev/null || true
    rm -f "$pidfile"
    ;;
esac
