# The display session of the host tests (sourced): the script runs itself again
# as "SCRIPT --inner" on a display of its own, and the inner run starts openbox first.

# Outer run. xvfb_outer_setup TOOL...: fails unless Xvfb, openbox and each TOOL
# are installed; makes $T (exported, removed at exit).
xvfb_outer_setup() {
  local tool
  for tool in Xvfb openbox "$@"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
  done
  T="$(mktemp -d)"
  trap 'rm -rf "$T"' EXIT
  export T
}
# xvfb_run_inner SCRIPT [ARG...]: SCRIPT ARG... --inner on a new 1920x1080 display;
# its status. The server picks a free display itself and says which once it
# accepts clients (-displayfd), so checks started side by side never race for
# one display number.
xvfb_run_inner() {
  local server display rc
  : >"$T/display"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 3>"$T/display" >"$T/xvfb.log" 2>&1 &
  server=$!
  for _ in $(seq 600); do
    grep -q '^[0-9]' "$T/display" && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  display="$(grep -o '^[0-9]*' "$T/display")"
  if [[ -z "$display" ]]; then
    echo "FAIL: Xvfb did not start: $(cat "$T/xvfb.log")" >&2
    kill "$server" 2>/dev/null
    return 1
  fi
  DISPLAY=":$display" XAUTHORITY=/dev/null bash "$@" --inner
  rc=$?
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  return $rc
}

# Inner run: fail() counting into $failures, the environment of the program under
# test, and openbox ($OB) managing the display (its output in $T/openbox.log).
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# visible_window SECONDS NAME_PATTERN: the first visible window of that name, asked
# again every 0.1 s. One `xdotool search --sync` stops with an X error when another
# window goes away while it looks, and then finds nothing.
visible_window() {
  local id="" i
  for i in $(seq $(($1 * 10))); do
    id="$(xdotool search --onlyvisible --name "$2" 2>/dev/null | head -1)"
    [[ -n "$id" ]] && break
    sleep 0.1
  done
  echo "$id"
}
xvfb_inner_setup() {
  export WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_COLOR=1
  unset ZS_FAULTS ZS_TEST_SET
  openbox >"$T/openbox.log" 2>&1 &
  OB=$!
  for _ in $(seq 300); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    kill -0 "$OB" 2>/dev/null || break
    sleep 0.1
  done
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' \
    || { echo "FAIL: openbox did not start on $DISPLAY: $(cat "$T/openbox.log"); the server's log: $(cat "$T/xvfb.log" 2>/dev/null)" >&2; exit 1; }
}
