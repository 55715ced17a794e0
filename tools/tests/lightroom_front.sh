#!/usr/bin/env bash
# Fronting Lightroom on an X display managed by openbox: a send to a running
# fake-lightroom whose window was minimised leaves that window mapped and
# active; without a display the send still answers.
set -uo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$HERE/../../app/tests/lib/xvfb_session.bash"
if [[ "${1:-}" != --inner ]]; then
  xvfb_outer_setup xdotool xprop xwininfo
  xvfb_run_inner "$HERE/lightroom_front.sh"
  exit $?
fi
source "$HERE/lib/invoke_env.bash"
source "$HERE/lib/invoke_call.bash"
xvfb_inner_setup
export APPDATA="$T/roaming" ProgramFiles="$T/pf" ZS_FAKE_LR_MODE=announce:11
export ZS_TEST_SET="lightroom_exe_under=$T/pf"
LR_EXE="$ProgramFiles/Adobe/Adobe Lightroom Classic/Lightroom.exe"
mkdir -p "$(dirname "$LR_EXE")" "$T/p"
cp "$ZS_BIN/fake-lightroom" "$LR_EXE"
fakes() {
  local p
  for p in $(pgrep -x Lightroom.exe); do
    [[ "$(readlink "/proc/$p/exe" 2>/dev/null)" == "$T/pf/"* ]] && echo "$p"
  done
}
trap 'for p in $(fakes); do kill -KILL "$p"; done; kill "$OB" 2>/dev/null; rm -rf "$T"' EXIT
printf 'a' >"$T/p/a.jpg"
REG="$(reg 0 "$T/p/a.jpg")"
SEND="$(cmd 1 lightroom_send_photos '{"fileIds":[1]}')"

call "$REG" "$SEND"   # starts the fake
W="$(timeout 20 xdotool search --sync --name '^Lightroom Classic$' | head -1)"
[[ -n "$W" ]] || fail "no fake window"
for _ in $(seq 100); do [[ -f "$T/root/Lightroom/Plugin.json" ]] && break; sleep 0.05; done
xdotool windowminimize "$W"
iconic() { xprop -id "$W" WM_STATE | grep -q Iconic; }
for _ in $(seq 100); do iconic && break; sleep 0.05; done
iconic || fail "the window was not minimised"
call "$REG" "$SEND"
[[ "$(ok 1 | jq -c '[.pluginLoaded, .lightroomRunning, .needsRestart]')" == '[true,true,false]' ]] || fail "send: $(ok 1)"
hex="$(printf '0x%x' "$W")"
fronted() {
  xprop -root _NET_ACTIVE_WINDOW | grep -q "$hex\$" && xwininfo -id "$W" | grep -q IsViewable
}
for _ in $(seq 100); do fronted && break; sleep 0.05; done
fronted || fail "not fronted: $(xprop -root _NET_ACTIVE_WINDOW) $(xwininfo -id "$W" | grep 'Map State')"
(unset DISPLAY; call "$REG" "$SEND"; [[ "$(ok 1 | jq -c .lightroomRunning)" == true ]] || fail "no display: $(ok 1)"; exit "$failures") ||
  failures=$((failures + $?))
[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "lightroom front: ok"
