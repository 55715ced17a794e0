#!/usr/bin/env bash
# The Lightroom hand-off end to end: fake-lightroom in plug-in mode runs the
# plug-in the program installed (against the mock SDK, on the real clock): a
# send of three photos is polled to "complete", a second send finds them
# existing, and an export's share descriptor is read back by the program.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"
REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
unset DISPLAY TMPDIR
export APPDATA="$T/roaming" ProgramFiles="$T/pf" ZS_FAKE_LR_LOG="$T/lr.log" ZS_FAKE_LR_MODE=plugin \
  ZS_FAKE_LR_SDK="$REPO/zs-win32/lightroom-plugin/tests" ZS_FAKE_LR_CATALOG="$T/catalog.json"
export ZS_TEST_SET="lightroom_exe_under=$T/pf,lightroom_close_poll_ms=20"
LR_EXE="$ProgramFiles/Adobe/Adobe Lightroom Classic/Lightroom.exe"
mkdir -p "$(dirname "$LR_EXE")" "$T/p"
cp "$ZS_BIN/fake-lightroom" "$LR_EXE"
ROOT="$T/root/Lightroom"
TR="$ROOT/Transfers"

fakes() {
  local p
  for p in $(pgrep -x Lightroom.exe); do
    [[ "$(readlink "/proc/$p/exe" 2>/dev/null)" == "$T/pf/"* ]] && echo "$p"
  done
}
stop_fakes() { # signal
  local p
  for p in $(fakes); do kill "-$1" "$p" 2>/dev/null; done
  for _ in $(seq 200); do [[ -z "$(fakes)" ]] && return 0; sleep 0.05; done
  return 1
}
trap 'stop_fakes KILL; rm -rf "$T"' EXIT

for n in a b c; do "$ZS_BIN/zs-fixtures" jpeg --size 32x24 -o "$T/p/$n.jpg" >/dev/null || fail "fixture $n"; done

# poll_until LINE-ID REQUEST-ID: polls the transfer until "complete" (30 s at most).
poll_until() {
  local i state
  for i in $(seq 1 150); do
    ask "$(cmd "$(($1 * 1000 + i))" lightroom_poll_transfer "{\"requestId\":\"$2\"}")"
    state="$(ok "$(($1 * 1000 + i))" | jq -r .state)"
    case "$state" in complete | partial | blocked | busy) ok "$(($1 * 1000 + i))"; return 0 ;; esac
    sleep 0.2
  done
  ok "$(($1 * 1000 + i))"
}

open_invoke
ask "$(reg 1 "$T/p/a.jpg" "$T/p/b.jpg" "$T/p/c.jpg")"
ask "$(cmd 2 lightroom_send_photos '{"fileIds":[1,2,3]}')"
ID1="$(ok 2 | jq -r .requestId)"
[[ "$(ok 2 | jq -r .state)" == queued ]] || fail "first send: $(ok 2)"
first="$(poll_until 3 "$ID1")"
[[ "$(jq -c '[.state, .added, .existing, .failed]' <<<"$first")" == '["complete",3,0,0]' ]] || fail "first send: $first"
ask "$(cmd 4 lightroom_send_photos '{"fileIds":[1,2,3]}')"
ID2="$(ok 4 | jq -r .requestId)"
[[ "$(ok 4 | jq -c '[.state, .lightroomRunning, .needsRestart]')" == '["queued",true,false]' ]] || fail "second send: $(ok 4)"
second="$(poll_until 5 "$ID2")"
[[ "$(jq -c '[.state, .added, .existing, .failed]' <<<"$second")" == '["complete",0,3,0]' ]] || fail "second send: $second"
close_invoke
[[ "$(fakes | wc -l)" == 1 ]] || fail "one Lightroom for both sends: $(fakes | wc -l)"
stop_fakes TERM || fail "the fake did not end at SIGTERM"
[[ "$(jq -c '[.photos[].path]' "$T/catalog.json" 2>/dev/null)" == "[\"$T/p/a.jpg\",\"$T/p/b.jpg\",\"$T/p/c.jpg\"]" ]] ||
  fail "catalog: $(cat "$T/catalog.json" 2>/dev/null)"
[[ ! -e "$ROOT/Plugin.json" ]] || fail "Plugin.json stays after Shutdown.lua"
grep -E 'taskError|violation' "$ZS_FAKE_LR_LOG" && fail "the plug-in failed in the fake"

# An export through the service: its descriptor reads back through the program.
ZS_FAKE_LR_EXPORT="$T/p/b.jpg"$'\n'"$T/p/a.jpg" "$LR_EXE" &
for _ in $(seq 200); do compgen -G "$TR/*.zelnorselect-share" >/dev/null && break; sleep 0.05; done
sleep 0.2
stop_fakes TERM || fail "the exporting fake did not end"
D="$(compgen -G "$TR/*.zelnorselect-share" | head -1)"
[[ -n "$D" ]] || fail "no share descriptor: $(ls "$TR")"
grep -q "\"openFilesInApp\":\\[\"$D\"\\]" "$ZS_FAKE_LR_LOG" || fail "descriptor not opened: $(cat "$ZS_FAKE_LR_LOG")"
call "$(jq -cn --arg p "$D" '{id: 1, cmd: "read_quillmar_share_cmd", args: {descriptorPath: $p}}')"
expect 1 '[.count, [.photos[].fileName]]' '[2,["00001-b.jpg","00002-a.jpg"]]' "exported share read back"
[[ "$(grep -c $'\tLightroom' "$T/root/photo-links-v1.tsv" 2>/dev/null)" == 2 ]] || fail "share links"

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "lightroom round trip: ok"
