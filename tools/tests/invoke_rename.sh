#!/usr/bin/env bash
# Batch rename and its undo through zs-invoke, with plans from zs-tool
# rename-plan: the journals, the answers and the records that follow.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"

R="$QUILLMAR_GALLERY_WORK_ROOT"
J="$R/Journals"
FX="$ZS_BIN/zs-fixtures"
mkdir -p "$R"
T="$(realpath "$T")"
rating_of() { sqlite3 "$R/marks.sqlite" "select rating from marks where path_key = '$1'"; }
header() { jq -r --argjson id "$1" --arg h "$2" 'select(.id == $id) | (.headers // []) | map(select(.[0] == $h))[0][1] // "absent"' <<<"$OUT"; }
err() { jq -cn --arg e "$1" '{err: $e}'; }
# Names, inodes and sizes of the photos (not the folder cache) and the journals.
tree_state() { { find "$@" -not -name '.korvid-cache*' -printf '%p %i %s\n' | sort; find "$R" -path "$R/Journals*" -printf '%p %s\n' | sort; } | md5sum; }

# F: three CR2 photos, each with a JPEG and an XMP.
F="$T/F"
mkdir -p "$F"
for i in 1 2 3; do
  "$FX" raw --layout cr2 -o "$F/IMG_000$i.CR2" >/dev/null || fail "fixture CR2 $i"
  "$FX" jpeg --size 32x24 -o "$F/IMG_000$i.JPG" >/dev/null || fail "fixture JPG $i"
  printf '<x:xmpmeta xmlns:x="adobe:ns:meta/"/>\n' >"$F/IMG_000$i.xmp"
done
jq -cn --arg f "$F" '[range(1; 4) | {path: "\($f)/IMG_000\(.).CR2", cameraId: "cam", cameraLabel: "Cam",
  captureEpochMs: (1714559400000 + . * 1000), mtimeSecs: 0}]' >"$T/inputs.json"
jq -cn '{template: "textNumber", text: "Trip", separator: "_", startNumber: 1, automaticDigits: true,
  extraLeadingZero: false, orderMode: "filename", cameraOffsetsSecs: {}}' >"$T/config.json"
"$ZS_BIN/zs-tool" rename-plan --inputs "$T/inputs.json" --config "$T/config.json" >"$T/plan.json" || fail "rename-plan"
REVIEWED="$(jq -c '[.items[].operations[] | [.from, .to]]' "$T/plan.json")"
[[ "$(jq length <<<"$REVIEWED")" == 9 ]] || fail "plan: $REVIEWED"
execute() { # id reviewed
  cmd "$1" execute_batch_rename_cmd "$(jq -cn --slurpfile i "$T/inputs.json" --slurpfile c "$T/config.json" \
    --argjson r "$2" '{inputs: $i[0], config: $c[0], reviewed: $r}')"
}
UNDO_CMD() { cmd "$1" undo_last_batch_rename_cmd '{}'; }
HAS() { cmd "$1" has_undoable_batch_rename '{}'; }
WARM=("$(reg 1 "$F/IMG_0001.CR2" "$F/IMG_0002.CR2" "$F/IMG_0003.CR2")"
  "$(cmd 2 open_catalog "$(jq -cn --arg p "$F" '{path: $p}')")"
  "$(img 3 /thumb/1)" "$(img 4 /thumb/2)" "$(img 5 /thumb/3)" '{"id":6,"idle":true}'
  "$(cmd 7 set_rating '{"fileIds":[1],"rating":4}')")
NEW1="$(jq -r '.[0][1]' <<<"$REVIEWED")"

# --- 1. refusals change nothing, not even the open folder cache -------------------------------
before="$(tree_state "$F")"
REORDERED="$(jq -c '[.[1], .[0]] + .[2:]' <<<"$REVIEWED")"
CHANGED="$(jq -c '.[8][1] += "x"' <<<"$REVIEWED")"
INSERT="$(jq -cn --slurpfile i "$T/inputs.json" --slurpfile c "$T/config.json" --argjson r "$REVIEWED" \
  '{inputs: $i[0], config: ($c[0] | .template = "insert"), reviewed: $r}')"
call "${WARM[@]}" '{"id":8,"stats":true}' "$(execute 9 "$REORDERED")" "$(execute 10 "$CHANGED")" \
  '{"id":11,"stats":true}' "$(cmd 15 execute_batch_rename_cmd "$INSERT")" \
  '{"id":12,"export_slot":true}' "$(execute 13 "$REVIEWED")" "$(UNDO_CMD 14)"
expect 8 .open_folder_caches 1 "cache open"
expect 9 . "$(err "File list changed. Refresh the preview before renaming.")" "reordered"
expect 10 . "$(err "File list changed. Refresh the preview before renaming.")" "changed to"
expect 11 .open_folder_caches 1 "cache kept after a refusal"
expect 15 . "$(err "Select one folder, capture time order and no skipped photos.")" "plan error (insert by name)"
expect 13 . "$(err "Cannot batch rename while a background export is running. Wait or cancel the export first.")" \
  "export slot (execute)"
expect 14 . "$(err "Cannot undo batch rename while a background export is running. Wait or cancel the export first.")" \
  "export slot (undo)"
[[ "$(tree_state "$F")" == "$before" ]] || fail "a refusal changed something"

# --- 2. the rename: answer, journals, ratings, link lines, thumbnails, undo offered -----------
call "${WARM[@]}" "$(execute 8 "$REVIEWED")" "$(HAS 9)" "$(reg 10 "$NEW1")" "$(img 11 /thumb/10)" \
  '{"id":12,"stats":true}'
expect 8 '[.renamedFiles, (.journalId | test("^rename-[0-9]+-[0-9]+-[0-9]+-[0-9]+$")), .remapped]' \
  "$(jq -c '[9, true, .]' <<<"$REVIEWED")" "rename answer"
expect 9 . true "undo offered"
[[ "$(ls -A "$J")" == last-batch-rename-undo.json ]] || fail "journals: $(ls -A "$J")"
[[ "$(jq -r .state "$J/last-batch-rename-undo.json")" == committed ]] || fail "record state"
[[ "$(jq -c '[.moves[] | [.from, .to]]' "$J/last-batch-rename-undo.json")" == "$REVIEWED" ]] || fail "record moves"
# Each identity is that of the renamed file.
while IFS=$'\t' read -r to size sec nsec; do
  frac="$(stat -c %y "$to" | sed -E 's/^[^.]*\.([0-9]{9}).*/\1/')"
  [[ "$(stat -c '%s %Y' "$to") $((10#$frac))" == "$size $sec $nsec" ]] || fail "identity of $to: $size $sec $nsec"
done < <(jq -r '.moves[] | [.to, .expectedSize, .expectedMtimeSec, .expectedMtimeNsec] | @tsv' "$J/last-batch-rename-undo.json")
[[ "$(jq -r '.moves[0].expectedFileIdx' "$J/last-batch-rename-undo.json")" == "$(stat -c %i "$NEW1")" ]] ||
  fail "file index"
[[ "$(rating_of "$NEW1")|$(rating_of "$F/IMG_0001.CR2")" == "4|" ]] || fail "rating not carried"
links="$(find "$R" -name 'photo-links-v1.tsv' -exec cat {} +)"
[[ "$(grep -c rename <<<"$links")" == 9 ]] || fail "link lines: $links"
[[ "$(header 11 X-Cache-Status)" == sqlite ]] || fail "carried thumbnail: $(header 11 X-Cache-Status)"
[[ -z "$(find "$F" -name '.korvid-rn-*' -o -name '.korvid-undo-*')" ]] || fail "temporary names left"

# --- 3. the undo: [to, from] pairs, ratings back, no undo offered -------------------------------
call "$(UNDO_CMD 1)" "$(HAS 2)" "$(UNDO_CMD 3)"
expect 1 '[.renamedFiles, .remapped]' "$(jq -c '[9, map([.[1], .[0]])]' <<<"$REVIEWED")" "undo answer"
expect 2 . false "undo no longer offered"
expect 3 . "$(err "No such file or directory")" "second undo"
[[ "$(rating_of "$F/IMG_0001.CR2")|$(rating_of "$NEW1")" == "4|" ]] || fail "rating not back"
[[ "$(ls "$F" | tr '\n' ' ')" == "IMG_0001.CR2 IMG_0001.JPG IMG_0001.xmp IMG_0002.CR2 IMG_0002.JPG IMG_0002.xmp IMG_0003.CR2 IMG_0003.JPG IMG_0003.xmp " ]] ||
  fail "files after undo: $(ls "$F")"
[[ -z "$(ls -A "$J")" ]] || fail "journals after undo: $(ls -A "$J")"
[[ "$(find "$R" -name 'photo-links-v1.tsv' -exec cat {} + | grep -c rename)" == 18 ]] || fail "undo link lines"

# --- 4. the record is replaced before the execution journal is unlinked ---------------------------
if command -v strace >/dev/null; then
  I_PLAIN="$I"
  I="$T/strace-invoke"
  printf '#!/bin/sh\nexec strace -f -qq -e trace=rename,renameat,renameat2,unlink,unlinkat -o "%s" "%s" "$@"\n' \
    "$T/strace.txt" "$I_PLAIN" >"$I"
  chmod +x "$I"
  # The leak checker cannot run under ptrace.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" call "$(execute 1 "$REVIEWED")"
  I="$I_PLAIN"
  replaced="$(grep -n 'rename.*last-batch-rename-undo\.tmp-.*last-batch-rename-undo\.json' "$T/strace.txt" | head -1 | cut -d: -f1)"
  unlinked="$(grep -n 'unlink.*Journals/rename-[0-9-]*\.json' "$T/strace.txt" | head -1 | cut -d: -f1)"
  [[ -n "$replaced" && -n "$unlinked" && "$replaced" -lt "$unlinked" ]] ||
    fail "record before the journal's unlink: replaced=$replaced unlinked=$unlinked"
fi

((failures == 0)) && echo "invoke_rename: ok"
exit $((failures > 0))
