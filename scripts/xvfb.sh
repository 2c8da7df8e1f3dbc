# Sourced by the run and test scripts: starts a virtual display when there is none.
# Sets DISPLAY and TVX_XVFB_PID (empty when a display was already there).
TVX_XVFB_PID=""
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    TVX_XVFB_PID=$!
    for _ in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.1
    done
    export DISPLAY=":$n"
    break
  done
fi
tvx_stop_xvfb() {
  if [ -n "${TVX_XVFB_PID:-}" ]; then kill "$TVX_XVFB_PID" 2>/dev/null || true; fi
}
