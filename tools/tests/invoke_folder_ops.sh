#!/usr/bin/env bash
# Folder rename, move into Originals and recovery of interrupted operations
# through zs-invoke: the files, the journals and the records that follow.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"

R="$QUILLMAR_GALLERY_WORK_ROOT"
FX="$ZS_BIN/zs-fixtures"
mkdir -p "$R"
rating_of() { sqlite3 "$R/marks.sqlite" "select rating from marks where path_key = '$1'"; }
sources() { jq -c '[.records[].sourcePath]' "$R/copy-history.json"; }
state_of() { jq -r .state "$1"; }
photo() { # path [DateTimeOriginal]
  mkdir -p "$(dirname "$1")"
  "$FX" jpeg --size 32x24 -o "$1" >/dev/null || fail "fixture $1"
  [[ -z "${2:-}" ]] || exiftool -q -overwrite_original -DateTimeOriginal="$2" "$1" || fail "exiftool $1"
}
# Name, inode and size of every entry below the folders (and the journals' bytes).
files_state() { find "$@" -printf '%p %i %s\n' | sort | md5sum; }
tree_state() { { files_state "$@"; cat "$R"/*-journal.json 2>/dev/null; } | md5sum; }
open_cat() { cmd "$1" open_catalog "$(jq -cn --arg p "$2" '{path: $p}')"; }
rename() { cmd "$1" execute_folder_rename_cmd "$(jq -cn --arg f "$2" --arg n "$3" --argjson s "${4:-true}" \
  '{folder: $f, newName: $n, updateSubfolders: $s}')"; }
to_originals() { cmd "$1" execute_move_to_originals_cmd "$(jq -cn --arg f "$2" --arg n "${3:-Originals}" \
  '{folder: $f, originalsName: $n}')"; }
err() { jq -cn --arg e "$1" '{err: $e}'; }
RECOVER='{"id":1,"cmd":"recover_interrupted_operations","args":{}}'
ZERO='{"recoveredJournals":0,"movedItems":0,"remainingJournals":0,"messages":[]}'

# --- 1. rename with its workflow subfolder; marks, copy record, settings, ids follow ----------
W="$T/Wedding" NW="$T/Smith Wedding"
photo "$W/IMG_1.jpg" "2024:05:17 14:03:22"
mkdir -p "$W/wedding originals" "$W/Originals"
SETTINGS="$(jq -cn --arg a "$W/Originals" --arg b "$T/Wedding2" --arg c "$T/WEDDING/x" --arg k "$W" --arg d "$T/Copies" \
  '{favoriteFolders: [$a, $b, $c], copyDestinationsByFolder: {($k): $d}}')"
call "$(open_cat 1 "$W")" "$(cmd 2 set_rating '{"fileIds":[1],"rating":3}')" \
  "$(cmd 3 copy_originals_c "$(jq -cn --arg d "$T/Copies" '{fileIds: [1], destDir: $d}')")" \
  "$(cmd 4 save_settings "$(jq -cn --argjson s "$SETTINGS" '{settings: $s}')")" \
  "$(img 5 '/thumb/1?v=a')" '{"id":6,"idle":true}' '{"id":7,"stats":true}' \
  "$(rename 8 "$W" "  Smith Wedding ")" '{"id":9,"stats":true}' "$(img 10 '/thumb/1?v=b')"
expect 5 .status 200 "thumbnail before"
expect 7 .open_folder_caches 1 "cache open"
expect 8 . "$(jq -cn --arg w "$W" --arg n "$NW" '{parentCurrentPath: $w, parentNewPath: $n, items: [
  {currentName: "Wedding", newName: "Smith Wedding", currentPath: $w, newPath: $n},
  {currentName: "wedding originals", newName: "Smith Wedding Originals", currentPath: ($w + "/wedding originals"),
   newPath: ($n + "/Smith Wedding Originals")}]}')" "rename answer"
[[ -d "$NW/Smith Wedding Originals" && -d "$NW/Originals" && ! -e "$W" ]] || fail "renamed tree: $(ls "$T")"
[[ "$(state_of "$R/folder-rename-journal.json")" == committed ]] || fail "journal not committed"
[[ "$(rating_of "$NW/IMG_1.jpg")|$(rating_of "$W/IMG_1.jpg")" == "3|" ]] || fail "rating not carried"
[[ "$(sources)" == "$(jq -cn --arg p "$NW/IMG_1.jpg" '[$p]')" ]] || fail "copy record: $(sources)"
[[ "$(jq -c '[.favoriteFolders, (.copyDestinationsByFolder | keys)]' "$R/settings.json")" == "$(jq -cn \
  --arg a "$NW/Originals" --arg b "$T/Wedding2" --arg c "$T/WEDDING/x" --arg k "$NW" '[[$a, $b, $c], [$k]]')" ]] ||
  fail "settings: $(jq -c '[.favoriteFolders, .copyDestinationsByFolder]' "$R/settings.json")"
expect 9 .open_folder_caches 0 "cache closed"
expect 10 '[.status, .text]' '[404,"file id not registered"]' "old id"

# --- 2. rename refusals leave the tree and the journal unchanged -------------------------
mkdir -p "$T/Other"
before="$(tree_state "$T/Smith Wedding" "$T/Other")"
call --no-data-root "$(rename 1 "$NW" "x")"
expect 1 . "$(err "Storage directory unavailable")" "no data root"
call '{"id":1,"export_slot":true}' "$(rename 2 "$NW" "x")"
expect 2 . "$(err "Cannot rename a folder while a background export is running. Wait or cancel the export first.")" \
  "export slot"
call "$(rename 1 "$NW" "Other")" "$(rename 2 "$NW" ".x")" "$(rename 3 / x)"
expect 1 . "$(err "A folder with that name already exists.")" "existing"
expect 2 . "$(err "Name cannot start with a dot ('.').")" "dot name"
expect 3 . "$(err "Cannot rename a drive root.")" "root"
[[ "$(tree_state "$T/Smith Wedding" "$T/Other")" == "$before" ]] || fail "a refusal changed something"
cp "$R/folder-rename-journal.json" "$T/committed.json"
jq -c '.state = "prepared"' "$T/committed.json" >"$R/folder-rename-journal.json"
before="$(tree_state "$T/Smith Wedding")"
call "$(rename 1 "$NW" "x")"
expect 1 . "$(err "An interrupted folder operation must be recovered or dismissed first.")" "prepared journal"
[[ "$(tree_state "$T/Smith Wedding")" == "$before" ]] || fail "prepared refusal changed something"
cp "$T/committed.json" "$R/folder-rename-journal.json"
C="$T/Case"
mkdir -p "$C"
call "$(rename 1 "$C" "CASE")"
[[ -d "$T/CASE" && ! -e "$C" ]] || fail "case-only rename: $(ok 1)"

# --- 3. the suggestion ---------------------------------------------------------------------
S="$T/S1" S2="$T/S2" S3="$T/S3"
photo "$S2/Shoot Originals/IMG_5.jpg" "2023:01:02 03:04:05"
photo "$S3/Wedding Originals/IMG_6.jpg" "2023:01:02 03:04:05"
photo "$S3/Originals/IMG_7.jpg"
photo "$T/S4/IMG_8.jpg"
call "$(cmd 1 get_folder_rename_suggestion "$(jq -cn --arg f "$NW" '{folder: $f}')")" \
  "$(cmd 2 get_folder_rename_suggestion "$(jq -cn --arg f "$S2" '{folder: $f}')")" \
  "$(cmd 3 get_folder_rename_suggestion "$(jq -cn --arg f "$S3" '{folder: $f}')")" \
  "$(cmd 4 get_folder_rename_suggestion "$(jq -cn --arg f "$T/S4" '{folder: $f}')")" \
  "$(cmd 5 get_folder_rename_suggestion '{"folder":"/"}')"
expect 1 'keys_unsorted' '["folderPath","currentName","exifDate","exifSourcePhoto","plan"]' "key order"
expect 1 '[.currentName, .exifDate, .exifSourcePhoto, .plan.items[1].newName]' \
  '["Smith Wedding","2024-05-17","IMG_1.jpg","Smith Wedding Originals"]' "own photo"
expect 2 '[.exifDate, .exifSourcePhoto]' '["2023-01-02","IMG_5.jpg"]' "Originals subfolder's photo"
expect 3 '[.exifDate, .exifSourcePhoto]' '[null,null]' "two Originals subfolders"
expect 4 '[.exifDate, .exifSourcePhoto]' '[null,"IMG_8.jpg"]' "no capture time"
expect 5 . "$(err "Name cannot be empty, '.', or '..'.")" "drive root"

# --- 5. move into Originals ------------------------------------------------------------------
F="$T/F" O="$T/F/Originals"
mkdir -p "$F"
photo "$F/IMG_1.JPG"
for n in IMG_1.CR2 IMG_1.xmp IMG_2.CR2.xmp IMG_2.CR2 notes.txt; do printf '%s' "$n" >"$F/$n"; done
photo "$F/.hidden.jpg"
J="$R/Journals"
mkdir -p "$J"
undo_record() { # to: a committed undo record with one move to that path
  jq -n --arg d "$(dirname "$1")" --arg t "$1" '{id: "rename-1", operation: "batch_rename", state: "committed",
    createdEpochSecs: 1, rootFolder: $d, moves: [{from: ($d + "/old.CR2"), temp: ($d + "/.korvid-rn-1.tmp"), to: $t,
    expectedSize: 9, expectedMtimeSec: 1, expectedMtimeNsec: 0, expectedVolId: 7, expectedFileIdx: 8}]}' \
    >"$J/last-batch-rename-undo.json"
}
undo_record "$F/IMG_2.CR2"
call "$(open_cat 1 "$F")" "$(cmd 2 set_rating '{"fileIds":[1],"rating":4}')" \
  "$(cmd 3 copy_originals_c "$(jq -cn --arg d "$T/Copies" '{fileIds: [1], destDir: $d}')")" \
  "$(img 4 '/thumb/1?v=a')" '{"id":5,"idle":true}' \
  "$(to_originals 6 "$F" " Originals ")" "$(img 7 '/thumb/1?v=b')"
expect 1 '[.photos[].fileId] | length' 2 "F opened"
want="$(jq -cn --arg f "$F" --arg o "$O" '[ "IMG_1.CR2", "IMG_1.JPG", "IMG_1.xmp", "IMG_2.CR2", "IMG_2.CR2.xmp" ]
  | {originalsFolder: $o, movedCount: 5, mappings: [.[] | [($f + "/" + .), ($o + "/" + .)]]}')"
expect 6 . "$want" "move answer"
[[ -f "$F/notes.txt" && -f "$F/.hidden.jpg" && -f "$O/.korvid-cache" && ! -e "$F/.korvid-cache" ]] ||
  fail "what stays and the cache: $(ls -a "$F" "$O")"
[[ "$(state_of "$R/originals-move-journal.json")" == committed ]] || fail "move journal not committed"
[[ "$(rating_of "$O/IMG_1.CR2")$(rating_of "$O/IMG_1.JPG")" == 4 ]] || fail "rating not moved"
[[ "$(sources | jq -c '.[1]')" == "\"$O/IMG_1.CR2\"" ]] || fail "copy record not moved: $(sources)"
expect 7 '[.status, .text]' '[404,"file id not registered"]' "old id after the move"
[[ "$(jq -c '.moves[0] | [.from, .to, .temp, .expectedVolId]' "$J/last-batch-rename-undo.json")" == "$(jq -cn \
  --arg o "$O" --arg f "$F" '[($o + "/old.CR2"), ($o + "/IMG_2.CR2"), ($f + "/.korvid-rn-1.tmp"), 7]')" ]] ||
  fail "undo record: $(jq -c .moves "$J/last-batch-rename-undo.json")"
G="$T/G"
photo "$G/IMG_3.JPG"
undo_record "$T/elsewhere/IMG_2.CR2"
untouched="$(md5sum <"$J/last-batch-rename-undo.json")"
call "$(to_originals 1 "$G")"
expect 1 .movedCount 1 "G moved"
[[ "$(md5sum <"$J/last-batch-rename-undo.json")" == "$untouched" ]] || fail "unrelated undo record rewritten"
rm -f "$J/last-batch-rename-undo.json"

# --- 6. move refusals change nothing ----------------------------------------------------------
H="$T/H"
mkdir -p "$H"
for n in IMG_1.CR2 IMG_2.CR2 IMG_3.CR2 IMG_4.CR2 IMG_5.CR2; do printf '%s' "$n" >"$H/$n"; done
mkdir -p "$H/DCIM" "$HOME/Pictures"
before="$(tree_state "$H")"
call '{"id":1,"export_slot":true}' "$(to_originals 2 "$H")"
expect 2 . "$(err "Cannot move files while a background export is running. Wait or cancel the export first.")" "export"
call --no-data-root "$(to_originals 1 "$H")"
expect 1 . "$(err "Storage directory unavailable")" "no data root"
call "$(to_originals 1 "$H/DCIM")" "$(to_originals 2 "$HOME/Pictures")"
for i in 1 2; do
  expect $i . "$(err "Protected system, removable, DCIM, or root folders cannot be reorganized into Originals.")" \
    "protected $i"
done
[[ "$(tree_state "$H")" == "$before" ]] || fail "a protected refusal changed something"
for kind in file link; do
  if [[ $kind == file ]]; then printf x >"$H/Originals"; else ln -s "$T" "$H/Originals"; fi
  before="$(tree_state "$H")"
  call "$(to_originals 1 "$H")"
  expect 1 . "$(err "Target Originals path already exists and is not a regular folder.")" "Originals a $kind"
  [[ "$(tree_state "$H")" == "$before" ]] || fail "Originals a $kind: changed"
  rm -f "$H/Originals"
done
mkdir -p "$H/Originals" && printf x >"$H/Originals/IMG_1.CR2"
before="$(tree_state "$H")"
call "$(to_originals 1 "$H")"
expect 1 . "$(err "Target file already exists in Originals: $H/Originals/IMG_1.CR2")" "target exists"
[[ "$(tree_state "$H")" == "$before" ]] || fail "target exists: changed"
rm -rf "$H/Originals"
before="$(files_state "$H")"
ZS_FAULTS=move_file_no_replace=EIO@3 call "$(to_originals 1 "$H")"
expect 1 . "$(err "Input/output error")" "third move faulted"
[[ "$(files_state "$H")" == "$before" && ! -e "$R/originals-move-journal.json" ]] ||
  fail "faulted move left something: $(ls -R "$H")"

# --- 7. the committed write fails: the journal goes and the work stands ----------------------
M="$T/M"
photo "$M/IMG_1.JPG"
call "$(open_cat 1 "$M")" "$(cmd 2 set_rating '{"fileIds":[1],"rating":2}')"
# The warning of an operation that finished without its committed journal
# reaches the interface once, through startup_warnings.
WARNINGS="$(cmd 3 startup_warnings '{}')"
WARNINGS_AGAIN="$(cmd 4 startup_warnings '{}')"
ZS_FAULTS=write_journal=EIO@2 call "$(open_cat 1 "$M")" "$(rename 2 "$M" "M2")" "$WARNINGS" "$WARNINGS_AGAIN"
expect 2 .parentNewPath "\"$T/M2\"" "rename with the journal removed"
expect 3 . "[\"folder rename finished, but its journal $R/folder-rename-journal.json could not be committed (Input/output error); it was removed\"]" "rename warning for the interface"
expect 4 . '[]' "rename warning given once"
[[ -d "$T/M2" && ! -e "$R/folder-rename-journal.json" && "$(rating_of "$T/M2/IMG_1.JPG")" == 2 ]] ||
  fail "rename mend: $(ls "$R")"
ZS_FAULTS=write_journal=EIO@2 call "$(open_cat 1 "$T/M2")" "$(to_originals 2 "$T/M2")" "$WARNINGS"
expect 2 .movedCount 1 "move with the journal removed"
expect 3 . "[\"move into Originals finished, but its journal $R/originals-move-journal.json could not be committed (Input/output error); it was removed\"]" "move warning for the interface"
[[ -f "$T/M2/Originals/IMG_1.JPG" && ! -e "$R/originals-move-journal.json" &&
  "$(rating_of "$T/M2/Originals/IMG_1.JPG")" == 2 ]] || fail "move mend"
mv "$T/M2/Originals/IMG_1.JPG" "$T/M2/IMG_1.JPG" && rmdir "$T/M2/Originals"
call "$(open_cat 1 "$T/M2")" "$(cmd 2 set_rating '{"fileIds":[1],"rating":2}')"
before="$(files_state "$T/M2")"
ZS_FAULTS=write_journal=EIO@2,remove_file=EIO call "$(rename 1 "$T/M2" "M3")"
expect 1 . "$(err "Input/output error")" "rename: removal failed too"
# The marks went with the files before the journal's commit, and come back with them.
[[ -d "$T/M3" && "$(state_of "$R/folder-rename-journal.json")" == prepared &&
  "$(rating_of "$T/M2/IMG_1.JPG")|$(rating_of "$T/M3/IMG_1.JPG")" == "|2" ]] || fail "rename left for recovery"
call "$RECOVER"
expect 1 .messages '["Recovered folder_rename (1 item(s) restored)."]' "rename recovered"
[[ "$(files_state "$T/M2")" == "$before" && ! -e "$T/M3" && "$(rating_of "$T/M2/IMG_1.JPG")" == 2 ]] ||
  fail "recovery did not restore M2 with its marks"
ZS_FAULTS=write_journal=EIO@2,remove_file=EIO call "$(to_originals 1 "$T/M2")"
expect 1 . "$(err "Input/output error")" "move: removal failed too"
[[ "$(state_of "$R/originals-move-journal.json")" == prepared && "$(rating_of "$T/M2/Originals/IMG_1.JPG")" == 2 ]] ||
  fail "move left for recovery"
call "$RECOVER"
expect 1 .messages '["Recovered originals_move (1 item(s) restored)."]' "move recovered"
[[ -f "$T/M2/IMG_1.JPG" && ! -e "$T/M2/Originals/IMG_1.JPG" && "$(rating_of "$T/M2/IMG_1.JPG")" == 2 ]] ||
  fail "move not undone with its marks"

# --- 8. recovery ------------------------------------------------------------------------------
call "$RECOVER"
expect 1 . "$ZERO" "nothing to recover"
call --no-data-root "$RECOVER"
expect 1 . "$ZERO" "no data root"
# A move cut after two of five files, a rename cut at its temporary name, a batch
# rename after its first phase, and a journal that is not JSON.
printf '%s\n' "$(to_originals 1 "$H")" | ZS_FAULTS=move_file_no_replace=exit@3 "$I" >/dev/null 2>&1
[[ "$(ls "$H/Originals" | wc -l)" == 2 ]] || fail "cut move: $(ls "$H/Originals")"
K="$T/K"
mkdir -p "$K"
printf '%s\n' "$(rename 1 "$K" "K2" false)" | ZS_FAULTS=move_file_no_replace=exit@2 "$I" >/dev/null 2>&1
[[ ! -e "$K" && -n "$(compgen -G "$T/.korvid-rename-*")" ]] || fail "cut rename: $(ls -a "$T")"
B="$T/B"
photo "$B/a.jpg"
photo "$B/b.jpg"
call "$(open_cat 1 "$B")" "$(cmd 2 set_rating '{"fileIds":[1,2],"rating":5}')" \
  "$(cmd 3 copy_originals_c "$(jq -cn --arg d "$T/Copies" '{fileIds: [1], destDir: $d}')")" \
  "$(img 4 '/thumb/1?v=a')" "$(img 5 '/thumb/2?v=a')" '{"id":6,"idle":true}'
mv "$B/a.jpg" "$B/.korvid-rn-1.tmp" && mv "$B/b.jpg" "$B/.korvid-rn-2.tmp"
jq -n --arg d "$B" '{id: "rename-t", operation: "batch_rename", state: "phase1_done", createdEpochSecs: 1,
  rootFolder: $d, moves: [
  {from: ($d + "/a.jpg"), temp: ($d + "/.korvid-rn-1.tmp"), to: ($d + "/x-a.jpg")},
  {from: ($d + "/b.jpg"), temp: ($d + "/.korvid-rn-2.tmp"), to: ($d + "/x-b.jpg")}] | map(. + {expectedSize: null,
  expectedMtimeSec: null, expectedMtimeNsec: null, expectedVolId: null, expectedFileIdx: null})}' >"$J/rename-t.json"
printf 'not json' >"$J/x.json"
call "$RECOVER"
expect 1 . "$(jq -cn --arg x "$J/x.json" '{recoveredJournals: 3, movedItems: 5, remainingJournals: 1, messages: [
  "Recovered originals_move (2 item(s) restored).", "Recovered folder_rename (1 item(s) restored).",
  "Recovered batch rename (2 file step(s) resolved).", ("Preserved malformed journal verbatim: " + $x)]}')" "report"
[[ ! -e "$H/Originals/IMG_1.CR2" && -f "$H/IMG_2.CR2" && -d "$K" && "$(state_of "$R/folder-rename-journal.json")" == undone ]] ||
  fail "folder operations not rolled back"
[[ "$(cat "$J/x.json")" == "not json" ]] || fail "malformed journal changed"
[[ -f "$B/x-a.jpg" && -f "$B/x-b.jpg" && "$(rating_of "$B/x-a.jpg")|$(rating_of "$B/x-b.jpg")" == "5|5" ]] ||
  fail "batch rename marks: $(ls -a "$B")"
[[ "$(sources)" == *"\"$B/x-a.jpg\""* ]] || fail "batch rename copy record: $(sources)"
[[ "$(sqlite3 "$B/.korvid-cache" "select name from entries order by name" | paste -sd ' ')" == "x-a.jpg x-b.jpg" ]] ||
  fail "cache rows: $(sqlite3 "$B/.korvid-cache" "select name from entries")"
[[ "$(jq -r .state "$J/last-batch-rename-undo.json")" == committed ]] || fail "undo record not written"
call "$RECOVER"
expect 1 . "$(jq -cn --arg x "$J/x.json" '{recoveredJournals: 0, movedItems: 0, remainingJournals: 1,
  messages: [("Preserved malformed journal verbatim: " + $x)]}')" "second call"
rm "$J/x.json"

# --- 9. the journal lock: a recovery sent during a rename waits for it ---------------------
L="$T/L"
mkdir -p "$L/L Originals"
ZS_FAULTS="move_file_no_replace=wait:$T/go@3" open_invoke
send "$(rename 1 "$L" "L2")"
for _ in $(seq 300); do [[ -d "$L/L2 Originals" ]] && break; sleep 0.1; done
ask "$(cmd 2 list_interrupted_operations '{}')"
expect 2 . '[]' "the running rename's journal is not listed"
send "$(cmd 3 recover_interrupted_operations '{}')"
early=""
while IFS= read -r -t 1 got <&"${CI[0]}"; do early+="$got"; done
[[ -z "$early" ]] || fail "answered while the rename held the journal lock: $early"
touch "$T/go"
order=""
while [[ "$order" != *1*3* && "$order" != *3*1* ]] && IFS= read -r -t 30 got <&"${CI[0]}"; do
  id="$(jq -r '.id // empty' <<<"$got")"
  [[ "$id" == 1 || "$id" == 3 ]] && { order+="$id"; OUT+="$got"$'\n'; }
done
close_invoke
[[ "$order" == *1* && "$order" == *3* ]] || fail "answers: $order"
expect 1 .parentNewPath "\"$T/L2\"" "held rename"
expect 3 . "$ZERO" "recovery after the rename"
[[ "$(state_of "$R/folder-rename-journal.json")" == committed && -d "$T/L2/L2 Originals" ]] || fail "held rename state"

exit $((failures > 0))
