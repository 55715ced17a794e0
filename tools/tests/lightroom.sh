#!/usr/bin/env bash
# The Lightroom hand-off through zs-invoke and zs-tool, with fake-lightroom
# installed as $ProgramFiles/Adobe/Adobe Lightroom Classic/Lightroom.exe: the
# plug-in installation, request and trigger files, dispatch to a closed,
# current or older Lightroom, the restart, status reading, and the errors.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"
REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
GOLD="$REPO/tools/tests/golden"
TOOL="$ZS_BIN/zs-tool"
unset DISPLAY TMPDIR
export APPDATA="$T/roaming" ProgramFiles="$T/pf" ZS_FAKE_LR_LOG="$T/lr.log" ZS_FAKE_LR_MODE=idle
export ZS_TEST_SET="lightroom_exe_under=$T/pf,lightroom_close_poll_ms=20"
LR_EXE="$ProgramFiles/Adobe/Adobe Lightroom Classic/Lightroom.exe"
mkdir -p "$(dirname "$LR_EXE")" "$T/p"
cp "$ZS_BIN/fake-lightroom" "$LR_EXE"
ROOT="$T/root/Lightroom"
TR="$ROOT/Transfers"
PLUG="$APPDATA/Adobe/Lightroom/Modules/Zelnor Select.lrplugin"
PRIV="$XDG_RUNTIME_DIR/ZelnorSelect/Lightroom"

# The fakes of this test: Lightroom.exe processes started from $T/pf.
fakes() {
  local p
  for p in $(pgrep -x Lightroom.exe); do
    [[ "$(readlink "/proc/$p/exe" 2>/dev/null)" == "$T/pf/"* ]] && echo "$p"
  done
}
kill_fakes() {
  local p
  for p in $(fakes); do kill -KILL "$p" 2>/dev/null; done
  for _ in $(seq 100); do [[ -z "$(fakes)" ]] && break; sleep 0.05; done
}
trap 'kill_fakes; rm -rf "$T"' EXIT
wait_for() { # seconds command...
  local n=$(( $1 * 20 )); shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.05; done
  return 1
}
fake_count() { fakes | wc -l; }
some_fake() { [[ -n "$(fakes)" ]]; }
log_lines() { if [[ -f "$ZS_FAKE_LR_LOG" ]]; then wc -l <"$ZS_FAKE_LR_LOG"; else echo 0; fi; }
logged() { (( $(log_lines) >= $1 )); }
start_fake() { # mode: a fake started by the test itself
  ZS_FAKE_LR_MODE="$1" "$LR_EXE" &
  disown
  wait_for 5 some_fake || fail "fake $1 did not start"
  [[ "$1" != announce:* ]] || wait_for 5 test -f "$ROOT/Plugin.json" || fail "fake $1 did not announce"
}
send_line() { cmd "$1" lightroom_send_photos "$2"; }
rid() { ok "$1" | jq -r .requestId; }
pending_id() { jq -r .requestId "$TR/Pending.json" 2>/dev/null; }
req() { jq -c "$2" "$TR/$(rid "$1").request.json"; }

printf 'aaa' >"$T/p/a.jpg"
printf 'bbbb' >"$T/p/b.jpg"
printf 'cc' >"$T/p/c.jpg"
touch -d '2024-01-02 03:04:05.25 UTC' "$T/p/a.jpg"
touch -d '2023-06-15 12:00:00 UTC' "$T/p/b.jpg"
touch -d '2001-01-01 00:00:10.5 UTC' "$T/p/c.jpg"
REG="$(reg 0 "$T/p/a.jpg" "$T/p/b.jpg" "$T/p/c.jpg")"

# --- errors that come before anything is written ------------------------------------------------
call "$REG" "$(send_line 1 '{"fileIds":[]}')" "$(send_line 2 '{"fileIds":[1,9]}')"
expect 1 . '{"err":"Select at least one photo to add to Lightroom Classic."}' "no photos"
expect 2 . '{"err":"Selection changed. Reopen the folder and review the photos."}' "unknown id"
[[ ! -e "$PLUG" && ! -e "$TR" ]] || fail "an error installed or wrote something"

# --- a send with Lightroom closed ---------------------------------------------------------------
open_invoke
ask "$REG"
ask "$(send_line 1 '{"fileIds":[1,2]}')"
want='{"state":"queued","added":0,"existing":0,"failed":0,"error":null,"fileErrors":[],"skippedMissing":0,"pluginInstalled":true,"pluginLoaded":false,"lightroomRunning":true,"needsRestart":false}'
[[ "$(ok 1 | jq -c 'del(.requestId)')" == "$want" ]] || fail "send, Lightroom closed: $(ok 1)"
ID1="$(rid 1)"
[[ "$ID1" =~ ^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$ ]] || fail "request id $ID1"
for f in Info Transfer Import Init Shutdown Share; do
  cmp -s "$PLUG/$f.lua" "$REPO/zs-win32/lightroom-plugin/$f.lua" || fail "$f.lua differs"
done
[[ "$(ls "$PLUG" | wc -l)" == 7 ]] || fail "plug-in files: $(ls "$PLUG")"
cmp -s "$PLUG/Config.lua" <(sed "s|@ROOT@|$ROOT|" "$GOLD/lightroom-config.lua") || fail "Config.lua: $(cat -A "$PLUG/Config.lua")"
cmp -s "$ROOT/App.json" <(printf '{\n  "appPath": "%s",\n  "version": 1\n}' "$(readlink -f "$I")") ||
  fail "App.json: $(cat "$ROOT/App.json")"
[[ "$(cat "$TR/Pending.json")" =~ ^\{\"nonce\":[0-9]+,\"requestId\":\"[0-9a-f-]{36}\"\}$ && "$(pending_id)" == "$ID1" ]] ||
  fail "Pending.json: $(cat "$TR/Pending.json")"
[[ -f "$TR/$ID1.request.json" ]] || fail "no request file"
wait_for 5 logged 1 || fail "the fake was not started"
[[ "$(jq -c .argv "$ZS_FAKE_LR_LOG")" == "$(jq -cn --arg e "$LR_EXE" '[$e]')" ]] || fail "fake arguments: $(cat "$ZS_FAKE_LR_LOG")"
pid="$(jq -r .pid "$ZS_FAKE_LR_LOG")"
kill -TERM "$pid"
gone() { [[ -z "$(ps -o stat= -p "$pid")" ]]; }
wait_for 5 gone || fail "the ended fake stays: $(ps -o pid,stat,cmd -p "$pid")"
close_invoke
ls "$PLUG" "$ROOT" "$TR" | grep -q 'tmp-' && fail "a temporary file was left"

# Without a data root the exchange lies in the private temporary folder, with no marks store.
call --no-data-root "$REG" "$(send_line 1 '{"fileIds":[3]}')"
PR="$PRIV/Transfers/$(rid 1).request.json"
[[ -f "$PR" ]] || fail "no-data-root request: $(ok 1)"
[[ "$(jq -c '[.store, .photos[0].rating, .photos[0].ratingRevision, .photos[0].picked, .photos[0].pickedRevision]' "$PR")" == \
   '["default-store",0,0,false,0]' ]] || fail "no marks store: $(cat "$PR")"
kill_fakes

# --- requests with marks, byte for byte ---------------------------------------------------------
call "$REG" \
  "$(cmd 1 set_rating '{"fileIds":[1],"rating":4}')" \
  "$(cmd 2 set_picked '{"fileIds":[1,2],"picked":true}')" \
  "$(cmd 3 set_rating '{"fileIds":[3],"rating":5}')" \
  "$(send_line 4 '{"fileIds":[1,2,3]}')" \
  "$(send_line 5 '{"fileIds":[1],"folderPath":""}')" \
  "$(send_line 6 '{"fileIds":[1],"folderPath":"/f","develop":true,"copies":null}')" \
  "$(send_line 7 '{"fileIds":[1],"folderPath":"/f","selectedOnly":true,"copies":true}')"
STORE="$(sqlite3 "$T/root/marks.sqlite" "SELECT value FROM meta WHERE key = 'store_uuid'")"
ID="$(rid 4)"
cmp -s "$TR/$ID.request.json" <(sed -e "s|@T@|$T|g; s|@ID@|$ID|; s|@STORE@|$STORE|" "$GOLD/lightroom-request.json" | head -c -1) ||
  fail "request file: $(cat "$TR/$ID.request.json")"
[[ "$(req 5 '[.version, has("folder"), has("develop"), has("copies")]')" == '[1,false,false,false]' ]] || fail "empty folder: $(req 5 .)"
[[ "$(req 6 '[.version, .folder, .develop, has("copies")]')" == '[2,"/f",true,false]' ]] || fail "folder: $(req 6 .)"
[[ "$(req 7 '[.version, has("folder"), has("develop"), .copies]')" == '[3,false,false,true]' ]] || fail "selected only: $(req 7 .)"
# A file dated before 1970: modified 0, created the same.
printf 'old' >"$T/p/old.jpg"
touch -d '1969-07-20 20:17:00 UTC' "$T/p/old.jpg"
call "$(reg 0 "$T/p/old.jpg")" "$(send_line 1 '{"fileIds":[1]}')"
[[ "$(req 1 '.photos[0].identity | [.modified, .created]')" == '[0,0]' ]] || fail "1969: $(req 1 .photos)"

# --- dispatch to a running Lightroom ------------------------------------------------------------
kill_fakes
start_fake announce:11
# The fake announces version 11 and nothing changed: a trigger, no new process.
before="$(log_lines)"
call "$REG" "$(send_line 1 '{"fileIds":[1]}')"
[[ "$(ok 1 | jq -c '[.pluginLoaded, .lightroomRunning, .needsRestart]')" == '[true,true,false]' ]] || fail "current: $(ok 1)"
[[ "$(pending_id)" == "$(rid 1)" && "$(log_lines)" == "$before" && "$(fake_count)" == 1 ]] || fail "current: trigger or process"
# An edited Info.lua is put back; Plugin.json goes, and no trigger is written.
PREV="$(pending_id)"
echo '-- edited' >>"$PLUG/Info.lua"
open_invoke
ask "$REG"
ask "$(send_line 1 '{"fileIds":[1]}')"
ask "$(cmd 2 lightroom_poll_transfer "$(jq -cn --arg r "$(rid 1)" '{requestId: $r}')")"
close_invoke
cmp -s "$PLUG/Info.lua" "$REPO/zs-win32/lightroom-plugin/Info.lua" || fail "Info.lua not rewritten"
[[ ! -e "$ROOT/Plugin.json" ]] || fail "Plugin.json kept after a change"
[[ "$(pending_id)" == "$PREV" ]] || fail "a trigger was written for a changed plug-in"
[[ "$(ok 1 | jq -c '[.state, .pluginLoaded, .needsRestart]')" == '["queued",false,true]' ]] || fail "changed: $(ok 1)"
[[ "$(ok 2 | jq -c '[.state, .pluginInstalled, .needsRestart]')" == '["queued",true,true]' ]] || fail "poll: $(ok 2)"
kill_fakes
start_fake announce:10
call "$REG" "$(send_line 1 '{"fileIds":[1]}')"
[[ "$(ok 1 | jq -c '[.pluginLoaded, .needsRestart]')" == '[false,true]' ]] || fail "announce 10: $(ok 1)"
STALE="$(rid 1)"

# --- restart ------------------------------------------------------------------------------------
kill_fakes
start_fake stubborn
PREV="$(pending_id)"
restart() { cmd "$1" lightroom_restart_and_resume "$(jq -cn --arg r "$2" '{requestId: $r}')"; }
call "$(restart 1 "$STALE")"
expect 1 . '{"err":"Lightroom Classic is still open (finish any save/backup dialog there, close it, then click Retry)."}' "stubborn"
[[ "$(pending_id)" == "$PREV" ]] || fail "stubborn: a trigger was written"
kill_fakes
start_fake idle
old="$(fakes)"
call "$(restart 1 "$STALE")"
[[ "$(ok 1 | jq -c '[.requestId, .state, .lightroomRunning]')" == "[\"$STALE\",\"queued\",true]" ]] || fail "restart: $(ok 1)"
[[ "$(pending_id)" == "$STALE" ]] || fail "restart: no trigger"
new_fake() { [[ -n "$(fakes)" && "$(fakes)" != "$old" ]]; }
wait_for 5 new_fake || fail "restart: no new Lightroom ($(fakes), was $old)"
kill_fakes
# No executable: the request stays; an App Paths value finds the fake.
(
  unset ProgramFiles
  call "$REG" "$(send_line 1 '{"fileIds":[1]}')"
  expect 1 . '{"err":"Adobe Lightroom Classic (Lightroom.exe) was not found"}' "no Lightroom"
  [[ -f "$TR/$(pending_id).request.json" && "$(pending_id)" != "$STALE" ]] || fail "no Lightroom: request gone"
  jq -n --arg p "$LR_EXE" '[{key: "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Lightroom.exe", values: {"": {type: "REG_SZ", data: $p}}}]' >"$T/hklm.json"
  "$TOOL" reg seed "$T/hklm.json" --hklm >/dev/null || fail "seed HKLM"
  call "$REG" "$(send_line 1 '{"fileIds":[1]}')" "$(cmd 2 lightroom_status '{}')"
  [[ "$(ok 1 | jq -c .lightroomRunning)" == true ]] || fail "App Paths: $(ok 1)"
  [[ "$(ok 2 | jq -r .lightroomExePath)" == "$LR_EXE" ]] || fail "App Paths status: $(ok 2)"
  exit "$failures"
) || failures=$((failures + $?))
rm -f "$XDG_CONFIG_HOME/zelnor-select/registry/HKLM.json"
kill_fakes

# --- more errors --------------------------------------------------------------------------------
mv "$T/p/b.jpg" "$T/p/b.moved"
call "$REG" "$(send_line 1 '{"fileIds":[1,2]}')"
expect 1 . "$(jq -cn --arg e "Photo unavailable: $T/p/b.jpg. Reconnect the drive and try again." '{err: $e}')" "deleted photo"
mv "$T/p/b.moved" "$T/p/b.jpg"
# The files vanish between the command's test and the request (the job held until go5 exists).
cp "$T/p/a.jpg" "$T/p/v1.jpg"; cp "$T/p/a.jpg" "$T/p/v2.jpg"
(
  export ZS_FAULTS="blocking_command=wait:$T/go5"
  open_invoke
  ask "$(reg 0 "$T/p/v1.jpg" "$T/p/v2.jpg")"
  send "$(send_line 1 '{"fileIds":[1,2]}')"
  sleep 0.3
  rm "$T/p/v1.jpg" "$T/p/v2.jpg"; touch "$T/go5"
  await 1
  close_invoke
  expect 1 . '{"err":"None of the selected photo files exist on disk."}' "vanished files"
  exit "$failures"
) || failures=$((failures + $?))
kill_fakes

# --- status reading -----------------------------------------------------------------------------
poll() { cmd "$1" lightroom_poll_transfer "$(jq -cn --arg r "$2" '{requestId: $r}')"; }
files="$(jq -cn '[range(20) | {path: "C:\\x\\f\(.).jpg", error: "bad"}] + [{error: "no path"}]')"
jq -cn --argjson f "$files" '{state: "partial", added: 1, existing: 2, failed: 21, files: $f}' >"$TR/r20.result.json"
jq -cn '{state: "partial", failed: 1, files: [{error: "no path"}]}' >"$TR/rnopath.result.json"
printf '{' >"$TR/rbad.result.json"
printf '{"state":7,"added":3,"files":[{"path":"/a/e.jpg","error":"e"}]}' >"$TR/rnostate.result.json"
printf '{"state":"complete"}' >"$TR/rbig.result.json"; truncate -s 65M "$TR/rbig.result.json"
call "$(poll 1 r20)" "$(poll 2 rbad)" "$(poll 3 rnostate)" "$(poll 4 rbig)" "$(poll 5 rnopath)"
[[ "$(ok 1 | jq -c '[.state, .added, .existing, .failed, (.fileErrors | length), .fileErrors[0], .fileErrors[14]]')" == \
   '["partial",1,2,21,15,"f0.jpg: bad","f14.jpg: bad"]' ]] || fail "20 failures: $(ok 1)"
[[ "$(ok 2 | jq -c '[.state, .added, .fileErrors, .error]')" == '["queued",0,[],null]' ]] || fail "invalid JSON: $(ok 2)"
[[ "$(ok 3 | jq -c '[.state, .added, .fileErrors]')" == '["queued",3,["e.jpg: e"]]' ]] || fail "no state: $(ok 3)"
[[ "$(ok 4 | jq -c .state)" == '"queued"' ]] || fail "65 MiB: $(ok 4)"
[[ "$(ok 5 | jq -c .fileErrors)" == '["file: no path"]' ]] || fail "no path: $(ok 5)"
rm "$TR"/r*.result.json
# Status: Init.lua missing; an old complete request goes; the newest unfinished one is pending.
rm "$PLUG/Init.lua"
for f in "$TR"/*.request.json; do touch -d '2 days ago' "$f"; done
printf '{}' >"$TR/done.request.json"; printf '{"state":"complete"}' >"$TR/done.result.json"
touch -d '8 days ago' "$TR/done.request.json"
printf '{}' >"$TR/newest.request.json"; printf '{"state":"working"}' >"$TR/newest.result.json"
call "$(cmd 1 lightroom_status '{}')"
[[ "$(ok 1 | jq -c '[.lightroomInstalled, .lightroomExePath, .lightroomRunning, .pluginInstalled, .pluginLoaded, .pluginPath, .pendingRequestId]')" == \
   "$(jq -cn --arg e "$LR_EXE" --arg p "$PLUG" '[true, $e, false, false, false, $p, "newest"]')" ]] || fail "status: $(ok 1)"
[[ ! -e "$TR/done.request.json" && ! -e "$TR/done.result.json" ]] || fail "old complete request kept"
rm "$TR/newest.request.json" "$TR/newest.result.json"

# Resume: a "partial" result goes before the dispatch, a "complete" one stays.
resume() { cmd "$1" lightroom_resume_transfer "$(jq -cn --arg r "$2" '{requestId: $r}')"; }
printf '{"state":"partial","added":1}' >"$TR/$STALE.result.json"
call "$(resume 1 "$STALE")"
[[ ! -e "$TR/$STALE.result.json" && "$(ok 1 | jq -c '[.state, .pluginInstalled, .lightroomRunning]')" == '["queued",true,true]' ]] ||
  fail "resume partial: $(ok 1)"
[[ -f "$PLUG/Init.lua" ]] || fail "resume did not install"
printf '{"state":"complete","added":1}' >"$TR/$STALE.result.json"
call "$(resume 1 "$STALE")"
[[ -f "$TR/$STALE.result.json" && "$(ok 1 | jq -c '[.state, .added]')" == '["complete",1]' ]] || fail "resume complete: $(ok 1)"
kill_fakes

# --- unsent requests, temporary photos, undo of a copy ------------------------------------------
mkdir -p "$T/u/Transfers"
jq -n --arg p "$T/p/A.jpg" '{photos: [{path: $p}]}' >"$T/u/Transfers/q.request.json"
jq -n --arg p "$T/p/app.jpg" '{photos: [{path: $p}]}' >"$T/u/Transfers/App.json"
jq -n --arg p "$T/p/plugin.jpg" '{photos: [{path: $p}]}' >"$T/u/Transfers/Plugin.json"
[[ "$("$TOOL" lr unsent "$T/u" "$T/p/A.jpg")" == true ]] || fail "unsent"
[[ "$("$TOOL" lr unsent "$T/u" "$T/p/a.jpg")" == false ]] || fail "unsent, other case"
[[ "$("$TOOL" lr unsent "$T/u" "$T/p/app.jpg")$("$TOOL" lr unsent "$T/u" "$T/p/plugin.jpg")" == falsefalse ]] ||
  fail "App.json or Plugin.json read as a request"
printf '{}' >"$T/u/Transfers/q.result.json"
[[ "$("$TOOL" lr unsent "$T/u" "$T/p/A.jpg")" == false ]] || fail "unsent after its result"
[[ "$("$TOOL" lr lua-literal 'a"b\c')" == '"\"a\\\"b\\\\c\""' ]] || fail "lua-literal: $("$TOOL" lr lua-literal 'a"b\c')"
mkdir -p "$T/tmp/a" "$T/tmpfoo"
printf 'x' >"$T/tmp/a/x.jpg"; printf 'x' >"$T/tmpfoo/x.jpg"
TMPDIR="$T/tmp" call "$(reg 0 "$T/tmp/a/x.jpg" "$T/tmpfoo/x.jpg")" "$(cmd 1 lightroom_temporary_files '{"fileIds":[1,2,1,9]}')"
expect 1 . 2 "temporary files"
mkdir -p "$T/copies"
open_invoke --no-data-root
ask "$(reg 0 "$T/p/c.jpg")"
ask "$(cmd 1 copy_originals_c "$(jq -cn --arg d "$T/copies" '{fileIds: [1], destDir: $d}')")"
mkdir -p "$PRIV/Transfers"
jq -n --arg p "$T/copies/c.jpg" '{id: "u", photos: [{path: $p}]}' >"$PRIV/Transfers/u.request.json"
ask "$(cmd 2 undo_copy_z "$(jq -cn --arg d "$T/copies" '{fileId: 1, destDir: $d}')")"
close_invoke
expect 2 . '{"err":"Lightroom Classic has a pending import referencing this copy, so Z will not remove it."}' "undo, no data root"
[[ -f "$T/copies/c.jpg" ]] || fail "the listed copy was removed"

# --- installation -------------------------------------------------------------------------------
start_fake announce:11
call "$REG" "$(send_line 1 '{"fileIds":[1]}')"
snap() { stat -c '%n %i %Y' "$PLUG"/* "$ROOT/App.json"; }
before="$(snap)"
call "$REG" "$(send_line 1 '{"fileIds":[1]}')"
[[ "$(snap)" == "$before" && -f "$ROOT/Plugin.json" ]] || fail "a second install changed files"
ls "$PLUG" "$ROOT" "$TR" | grep -q 'tmp-' && fail "a temporary file was left"
kill_fakes
MODS="$(dirname "$PLUG")"
mkdir -p "$MODS/Quillmar.lrplugin" "$T/outside"
printf 'keep' >"$T/outside/keep"
printf 'LrPluginName = "Zelnor Select"' >"$MODS/Quillmar.lrplugin/Info.lua"
ln -s "$T/outside" "$MODS/Quillmar.lrplugin/link"
call "$REG" "$(send_line 1 '{"fileIds":[1]}')"
[[ ! -e "$MODS/Quillmar.lrplugin" && -f "$T/outside/keep" ]] || fail "older plug-in folder"
mkdir -p "$T/full"; printf 'LrPluginName = "Zelnor Select"' >"$T/full/Info.lua"
ln -s "$T/full" "$MODS/Quillmar.lrplugin"
call "$REG" "$(send_line 1 '{"fileIds":[1]}')"
[[ -L "$MODS/Quillmar.lrplugin" && -f "$T/full/Info.lua" ]] || fail "a linked older folder was touched"
rm "$MODS/Quillmar.lrplugin"
mkdir -p "$MODS/Quillmar.lrplugin"; printf 'other' >"$MODS/Quillmar.lrplugin/Info.lua"
call "$REG" "$(send_line 1 '{"fileIds":[1]}')"
[[ -f "$MODS/Quillmar.lrplugin/Info.lua" ]] || fail "a foreign older folder was removed"
kill_fakes
ODD="$T/ro\"o\\t"
mkdir -p "$ODD"
QUILLMAR_GALLERY_WORK_ROOT="$ODD" call "$REG" "$(send_line 1 '{"fileIds":[1]}')"
grep -qF "    root = \"$T/ro\\\"o\\\\t/Lightroom\"," "$PLUG/Config.lua" || fail "escaped root: $(cat "$PLUG/Config.lua")"
kill_fakes

# --- the marks lock is not held over the file tests ---------------------------------------------
MANY=()
for n in $(seq 10); do cp "$T/p/a.jpg" "$T/p/m$n.jpg"; MANY+=("$T/p/m$n.jpg"); done
(
  export ZS_FAULTS="lightroom_file_test=wait:$T/go9"
  open_invoke
  ask "$(reg 0 "${MANY[@]}" "$T/p/c.jpg")"
  send "$(send_line 1 '{"fileIds":[1,2,3,4,5,6,7,8,9,10]}')"
  sleep 0.2
  ask "$(cmd 2 set_rating '{"fileIds":[11],"rating":3}')"
  [[ "$OUT" != *'"id":1,'* ]] || fail "the send answered before the rating"
  expect 2 . null "rating while a send tests its files"
  touch "$T/go9"
  await 1
  close_invoke
  [[ "$(ok 1 | jq -r .state)" == queued ]] || fail "held send: $(ok 1)"
  exit "$failures"
) || failures=$((failures + $?))
kill_fakes

# --- the table ----------------------------------------------------------------------------------
[[ "$("$I" --list | jq -r 'select(.name | startswith("lightroom_")) | select(.status == "built") | .name' | wc -l)" == 7 ]] ||
  fail "seven Lightroom commands built"

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "lightroom: ok"
