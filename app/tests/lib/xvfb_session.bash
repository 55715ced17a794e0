# The display session of the host tests (sourced): the script runs itself again
# as "SCRIPT --inner" under xvfb-run, and the inner run starts openbox first.

# Outer run. xvfb_outer_setup TOOL...: fails unless xvfb-run, openbox and each TOOL
# are installed; makes $T (exported, removed at exit).
xvfb_outer_setup() {
  local tool
  for tool in xvfb-run openbox "$@"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
  done
  T="$(mktemp -d)"
  trap 'rm -rf "$T"' EXIT
  export T
}
# xvfb_run_inner SCRIPT: SCRIPT --inner on a new 1920x1080 display; its status.
xvfb_run_inner() { xvfb-run -a -s "-screen 0 1920x1080x24" bash "$1" --inner; }

# Inner run: fail() counting into $failures, the environment of the program under
# test, and openbox ($OB) managing the display (its output in $T/openbox.log).
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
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
    || { echo "FAIL: openbox did not start: $(cat "$T/openbox.log")" >&2; exit 1; }
}
