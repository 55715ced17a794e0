#!/usr/bin/env bash
# The command table, argument reading and the small command bodies through zs-invoke.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
mkdir -p "$T/w"

# run [flags...] < lines: answers sorted by id, one line each.
# The lines are kept as zs-invoke wrote them (numbers like 170.0 stay as written).
run() { "$I" "$@" | grep '^{"id":' | sort -t: -k2 -n; }
# answer ID: the "ok" text of one answer line from $OUT verbatim, or {"err":...}.
answer() {
  local line; line="$(grep -m1 "^{\"id\":$1," <<<"$OUT")"
  if [[ "$line" == "{\"id\":$1,\"ok\":"* ]]; then
    line="${line#\{\"id\":$1,\"ok\":}"; echo "${line%\}}"
  else
    jq -c '{err: .err}' <<<"$line"
  fi
}
expect() { # id want label
  local got; got="$(answer "$1")"
  [[ "$got" == "$2" ]] || fail "$3: got $got, want $2"
}
expect_err() { expect "$1" "$(jq -c -n --arg e "$2" '{err: $e}')" "$3"; }

# --- 1. table and names -------------------------------------------------
LIST="$("$I" --list)"
[[ "$(jq -r .name <<<"$LIST" | sort -u | wc -l)" == 103 ]] || fail "list: not 103 unique names"
[[ "$(jq -r .name <<<"$LIST" | wc -l)" == 103 ]] || fail "list: not 103 entries"
for k in sync:35 inline:5 async:63; do
  n="$(jq -r --arg k "${k%%:*}" 'select(.kind == $k) | .name' <<<"$LIST" | wc -l)"
  [[ "$n" == "${k##*:}" ]] || fail "list: $n ${k%%:*} commands, want ${k##*:}"
done
BUILT=(app_info card_progress gallery_upload_cancel gallery_upload_pause cancel_export_batch_cmd
  is_export_running_cmd get_settings list_interrupted_operations set_picked set_rating save_settings
  show_in_explorer resolve_filenames clipboard_copy_cut create_photo_folder get_copied_file_ids
  has_undoable_batch_rename scan_export_sequence_start dismiss_interrupted_operations
  suggest_export_shoot_dir suggest_copy_destination preview_folder_rename expand_delete_targets startup_warnings
  copy_originals_c undo_copy_z delete_photos get_folder_rename_suggestion execute_folder_rename_cmd
  execute_move_to_originals_cmd recover_interrupted_operations execute_batch_rename_cmd
  undo_last_batch_rename_cmd import_card prepare_batch_rename_context preview_batch_rename
  suggest_camera_offset_cmd find_similar_frame_cmd clipboard_paste photo_transfer run_export_batch_cmd
  run_social_media_export_cmd list_pending_lightroom_shares_cmd read_quillmar_share_cmd gallery_order_framed_print
  gallery_open_portal)
for c in "${BUILT[@]}"; do
  [[ "$(jq -r --arg c "$c" 'select(.name == $c) | .status' <<<"$LIST")" == built ]] || fail "list: $c not built"
done
# Every pending command answers "not available yet" once its arguments are read
# (no arguments given here: either that text or a missing-key/state error).
mapfile -t NAMES < <(jq -r .name <<<"$LIST")
mapfile -t PENDING < <(jq -r 'select(.status == "pending") | .name' <<<"$LIST")

OUT="$(printf '%s\n' '{"id":1,"cmd":"app_info","bytes":"AA=="}' '{"id":2,"cmd":"Set_rating"}' \
  '{"id":3,"cmd":"set_rating "}' '{"id":4,"cmd":"set_ratin"}' '{"id":5,"cmd":""}' | run)"
expect 1 '{"productName":"Zelnor Select","version":"1.8.5","build":123,"platform":"linux","protocolScheme":"zsimg"}' app_info
expect_err 2 "Command Set_rating not found" "upper case"
expect_err 3 "Command set_rating  not found" "trailing blank"
expect_err 4 "Command set_ratin not found" "cut name"
expect_err 5 "Command  not found" "empty name"

for caller in "zelnor-portal@https://example.invalid/" "main@https://example.invalid/x" "other@zsapp://localhost/index.html"; do
  OUT="$(for i in "${!NAMES[@]}"; do jq -c -n --argjson id "$i" --arg c "${NAMES[$i]}" '{id: $id, cmd: $c, args: {}}'; done |
    run --caller "$caller")"
  for i in "${!NAMES[@]}"; do
    expect_err "$i" "Command ${NAMES[$i]} refused: caller is not the main window's page" "refusal from $caller"
  done
done

# --- 2. arguments ---------------------------------------------------------
mkdir -p "$T/empty-card" "$T/empty-dest"
OUT="$(printf '%s\n' \
  '{"id":1,"cmd":"set_rating","args":{"rating":3}}' \
  '{"id":2,"cmd":"set_rating","args":{"fileIds":[1],"rating":300}}' \
  '{"id":3,"cmd":"set_picked","args":{"fileIds":null,"picked":true}}' \
  '{"id":4,"cmd":"set_rating","bytes":"AAEC"}' \
  '{"id":5,"cmd":"import_card","args":{}}' \
  "$(jq -cn --arg s "$T/empty-card" --arg d "$T/empty-dest" '{id: 6, cmd: "import_card", args: {source: $s, destination: $d, organized: true}}')" \
  '{"id":7,"cmd":"set_rating","args":{"fileIds":[1],"rating":-1}}' \
  '{"id":8,"cmd":"gallery_upload_pause","args":{}}' \
  '{"id":9,"cmd":"get_settings","bytes":"AAEC"}' \
  '{"id":10,"cmd":"set_rating","args":{"fileIds":[],"rating":2,"extra":{"x":1}}}' \
  '{"id":11,"cmd":"execute_batch_rename_cmd","args":{"inputs":[],"config":{"template":"textNumber","text":"x","separator":"_","startNumber":1,"automaticDigits":true,"extraLeadingZero":false,"orderMode":"name","cameraOffsetsSecs":{}},"reviewed":["a"]}}' \
  '{"id":12,"cmd":"warm_thumbnails","args":{"revision":1,"batch":[[1,"v"]]}}' | run)"
expect_err 1 'invalid args `fileIds` for command `set_rating`: command set_rating missing required key fileIds' "missing key"
expect_err 2 'invalid args `rating` for command `set_rating`: invalid value: integer `300`, expected u8' "rating 300"
expect_err 3 'invalid args `fileIds` for command `set_picked`: invalid type: unit value, expected a sequence' "null fileIds"
expect_err 4 'invalid args `fileIds` for command `set_rating`: command set_rating expected a value for key fileIds but the IPC call used a bytes payload' "bytes"
expect_err 5 'invalid args `source` for command `import_card`: command import_card missing required key source' "import_card {}"
expect 6 '"0 copied · 0 identical files skipped · 0 groups without capture time"' "import_card on an empty card"
expect_err 7 'invalid args `rating` for command `set_rating`: invalid value: integer `-1`, expected u8' "rating -1"
expect_err 8 'invalid args `paused` for command `gallery_upload_pause`: command gallery_upload_pause missing required key paused' "pause without key"
[[ "$(answer 9 | jq -r .theme)" == dark ]] || fail "get_settings with a byte body"
expect 10 'null' "empty ids with an extra key"
[[ "$(answer 11 | jq -r .err)" == *'`reviewed`'*'expected a tuple of size 2'* ]] || fail "reviewed pairs: $(answer 11)"
expect 12 '0' "warm_thumbnails at another revision"

OUT="$(printf '%s\n' '{"id":1,"cmd":"minimize_window"}' '{"id":2,"cmd":"toggle_fullscreen"}' '{"id":3,"cmd":"present_main_window"}' |
  run --no-window)"
expect_err 1 "current webview is not a WebviewWindow" "minimize without a window"
expect_err 2 "current webview is not a WebviewWindow" "fullscreen without a window"
OUT="$(printf '%s\n' '{"id":1,"cmd":"minimize_window"}' '{"id":2,"cmd":"toggle_fullscreen"}' '{"id":3,"cmd":"toggle_fullscreen"}' |
  run)"
expect 1 null "minimize with a window"
expect 2 true "fullscreen on"
expect 3 false "fullscreen off"

# Each pending command with arguments of the wrong shape fails on its first
# parameter or answers the pending text; none answers a value.
OUT="$(for i in "${!PENDING[@]}"; do jq -c -n --argjson id "$i" --arg c "${PENDING[$i]}" '{id: $id, cmd: $c, args: {}}'; done | run)"
for i in "${!PENDING[@]}"; do
  got="$(answer "$i")"
  [[ "$got" == *'"err":'* ]] || fail "pending ${PENDING[$i]} answered $got"
  [[ "$got" == *"not available yet"* || "$got" == *"missing required key"* ]] || fail "pending ${PENDING[$i]}: $got"
done

# --- 3. control commands ------------------------------------------------------
for flags in "" "--no-data-root"; do
  OUT="$(printf '%s\n' '{"id":1,"cmd":"card_progress","args":{"cancel":false}}' \
    '{"id":2,"cmd":"card_progress","args":{"cancel":true}}' '{"id":3,"cmd":"card_progress","args":{"cancel":false}}' \
    '{"id":4,"cmd":"gallery_upload_cancel"}' '{"id":5,"cmd":"gallery_upload_pause","args":{"paused":true}}' \
    '{"id":6,"cmd":"cancel_export_batch_cmd"}' '{"id":7,"cmd":"is_export_running_cmd"}' \
    '{"id":8,"cmd":"list_interrupted_operations"}' '{"id":9,"cmd":"dismiss_interrupted_operations"}' | run $flags)"
  expect 1 0 "card_progress 1 $flags"; expect 2 101 "card_progress 2 $flags"; expect 3 101 "card_progress 3 $flags"
  for i in 4 5 6 7; do expect $i false "control $i $flags"; done
  expect 8 '[]' "list_interrupted_operations $flags"; expect 9 0 "dismiss_interrupted_operations $flags"
done

# --- 4. marks ---------------------------------------------------------------------
touch "$T/w/a.jpg" "$T/w/b.NEF"
OUT="$(printf '%s\n' "{\"id\":1,\"register\":[\"$T/w/a.jpg\",\"$T/w/b.NEF\"]}" \
  '{"id":2,"cmd":"set_rating","args":{"fileIds":[1,2],"rating":9}}' | run)"
expect 1 '[1,2]' register
expect 2 null "set_rating 9"
DB="$QUILLMAR_GALLERY_WORK_ROOT/marks.sqlite"
rows="$(sqlite3 "$DB" "select rating, rating_rev from marks order by path_key")"
[[ "$(cut -d'|' -f1 <<<"$rows" | tr '\n' ' ')" == "5 5 " ]] || fail "ratings: $rows"
[[ "$(cut -d'|' -f2 <<<"$rows" | sort -u | wc -l)" == 1 ]] || fail "one revision: $rows"
rev1="$(head -1 <<<"$rows" | cut -d'|' -f2)"
OUT="$(printf '%s\n' "{\"id\":1,\"register\":[\"$T/w/a.jpg\",\"$T/w/b.NEF\"]}" \
  '{"id":2,"cmd":"set_rating","args":{"fileIds":[2,1,99],"rating":2}}' \
  '{"id":3,"cmd":"set_picked","args":{"fileIds":[1,2],"picked":true}}' \
  '{"id":4,"cmd":"set_rating","args":{"fileIds":[77],"rating":4}}' | run)"
expect 2 null "second set_rating"; expect 4 null "unknown ids"
rows="$(sqlite3 "$DB" "select rating, rating_rev, picked, picked_rev from marks order by path_key")"
[[ "$(wc -l <<<"$rows")" == 2 ]] || fail "unknown ids added rows: $rows"
[[ "$(cut -d'|' -f1 <<<"$rows" | tr '\n' ' ')" == "2 2 " ]] || fail "second ratings: $rows"
rev2="$(head -1 <<<"$rows" | cut -d'|' -f2)"
(( rev2 > rev1 )) || fail "revision did not rise: $rev1 -> $rev2"
[[ "$(cut -d'|' -f3 <<<"$rows" | tr '\n' ' ')" == "1 1 " ]] || fail "picks: $rows"
[[ "$(cut -d'|' -f4 <<<"$rows" | sort -u | wc -l)" == 1 ]] || fail "one pick revision: $rows"

# Every built command that takes file ids, given one the registry does not know,
# answers as its Part says: skipped, a null record, or the "Unknown ..." error.
mkdir -p "$T/w/copies"
c() { jq -cn --argjson id "$1" --arg n "$2" --argjson a "$3" '{id: $id, cmd: $n, args: $a}'; }
OUT="$(printf '%s\n' "$(c 1 clipboard_copy_cut '{"fileIds":[999],"isCut":false}')" \
  "$(c 2 copy_originals_c "{\"fileIds\":[999],\"destDir\":\"$T/w/copies\"}")" \
  "$(c 3 decide_version '{"fileId":999,"otherId":998,"token":"x","accept":true}')" \
  "$(c 4 expand_delete_targets '{"fileIds":[999]}')" \
  "$(c 5 get_copied_file_ids "{\"fileIds\":[999],\"destDir\":\"$T/w/copies\"}")" \
  "$(c 6 get_photo_details '{"fileId":999,"fullRaw":false}')" \
  "$(c 7 read_capture_dates '{"fileIds":[999]}')" "$(c 8 read_search_fields '{"fileIds":[999]}')" \
  "$(c 9 related_versions '{"fileId":999}')" "$(c 10 set_grid_interest '{"revision":1,"ids":[999]}')" \
  "$(c 11 set_picked '{"fileIds":[999],"picked":true}')" \
  "$(c 12 undo_copy_z "{\"fileId\":999,\"destDir\":\"$T/w/copies\"}")" \
  "$(c 13 find_similar_frame_cmd '{"referenceFileId":999,"candidateFileIds":[998]}')" \
  "$(c 14 prepare_batch_rename_context '{"fileIds":[999]}')" \
  "$(c 15 photo_transfer "{\"fileIds\":[999],\"folder\":\"$T/w/copies\",\"action\":\"copy\",\"review\":\"\"}")" | run)"
expect 1 0 "clipboard_copy_cut unknown id"; expect 2 '[]' "copy_originals_c unknown id"
expect_err 3 "Unknown photo" "decide_version unknown id"; expect 4 '[]' "expand_delete_targets unknown id"
expect 5 '[]' "get_copied_file_ids unknown id"; expect_err 6 "Unknown photo file ID" "get_photo_details unknown id"
expect 7 '[{"fileId":999,"captureEpochMs":null}]' "read_capture_dates unknown id"
expect 8 '[]' "read_search_fields unknown id"; expect_err 9 "Unknown photo" "related_versions unknown id"
expect 10 null "set_grid_interest unknown id"; expect 11 null "set_picked unknown id"
expect_err 12 "Unknown photo file ID" "undo_copy_z unknown id"
expect_err 13 "Reference photo not registered" "find_similar_frame_cmd unknown id"
[[ "$(answer 14 | jq -c .items)" == '[]' ]] || fail "prepare_batch_rename_context unknown id: $(answer 14)"
expect_err 15 "Selection changed." "photo_transfer unknown id"
[[ -z "$(ls -A "$T/w/copies")" ]] || fail "unknown ids copied something"

# --- 5. settings ------------------------------------------------------------------
SAVE='{"id":1,"cmd":"save_settings","args":{"settings":{"sidebarWidth":100,"theme":"x"}}}'
OUT="$(printf '%s\n' "$SAVE" '{"id":2,"cmd":"get_settings"}' | run)"
[[ "$(answer 1 | jq -c '[.sidebarWidth, .theme]')" == '[170,"dark"]' ]] || fail "save_settings: $(answer 1)"
[[ "$(answer 1)" == *'"sidebarWidth":170.0,'* ]] || fail "sidebarWidth not written as 170.0"
[[ "$(answer 1)" == "$(answer 2)" ]] || fail "get_settings differs from the saved settings"
SJ="$QUILLMAR_GALLERY_WORK_ROOT/settings.json"
[[ -f "$SJ" ]] || fail "no settings.json"
[[ "$(tail -c1 "$SJ" | od -An -c | tr -d ' ')" == "}" ]] || fail "settings.json ends with a newline"
[[ "$(sed -n 2p "$SJ")" == '  "lastBrowseFolder": null,' ]] || fail "settings.json indentation: $(sed -n 2p "$SJ")"
[[ "$(jq -r 'keys_unsorted | join(",")' "$SJ")" == "$(answer 1 | jq -r 'keys_unsorted | join(",")')" ]] ||
  fail "settings.json key order"
saved="$(answer 1)"
OUT="$(printf '%s\n' "$SAVE" '{"id":2,"cmd":"get_settings"}' | QUILLMAR_GALLERY_WORK_ROOT= run --no-data-root)"
[[ "$(answer 1)" == "$saved" && "$(answer 2)" == "$saved" ]] || fail "no-data-root settings: $(answer 1)"
found="$(find "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" -name settings.json 2>/dev/null)"
[[ -z "$found" ]] || fail "settings.json written without a data root: $found"

# --- 5b. the boundary refuses what would change a call's meaning ---------------------
before="$(cat "$SJ")"
OUT="$(printf '%s\n' '{"id":1,"cmd":"save_settings","args":{"settings":[]}}' \
  '{"id":2,"cmd":"save_settings","args":{"settings":[null]}}' | run)"
expect_err 1 'invalid args `settings` for command `save_settings`: invalid type: sequence, expected struct AppSettings' "settings []"
expect_err 2 'invalid args `settings` for command `save_settings`: invalid type: sequence, expected struct AppSettings' "settings [null]"
[[ "$(cat "$SJ")" == "$before" ]] || fail "a refused save_settings changed settings.json"
mkdir -p "$T/nul/sub"
NP="$T/nul\u0000/x"
OUT="$(printf '%s\n' "{\"id\":1,\"cmd\":\"open_catalog\",\"args\":{\"path\":\"$NP\"}}" \
  "{\"id\":2,\"cmd\":\"list_subfolders\",\"args\":{\"path\":\"$NP\"}}" \
  "{\"id\":3,\"cmd\":\"preview_folder_rename\",\"args\":{\"folder\":\"$NP\",\"newName\":\"y\",\"updateSubfolders\":false}}" \
  "{\"id\":4,\"cmd\":\"folder_covers\",\"args\":{\"path\":\"$NP\"}}" \
  "{\"id\":5,\"cmd\":\"create_photo_folder\",\"args\":{\"parent\":\"$T/nul/sub\u0000/gone\",\"name\":\"made\"}}" \
  "{\"id\":6,\"cmd\":\"check_paths_exist\",\"args\":{\"paths\":[\"$T/nul\",\"$NP\"]}}" | run)"
for c in 1:path:open_catalog 2:path:list_subfolders 3:folder:preview_folder_rename 4:path:folder_covers \
  5:parent:create_photo_folder 6:paths:check_paths_exist; do
  IFS=: read -r id key name <<<"$c"
  expect_err "$id" "invalid args \`$key\` for command \`$name\`: path contains a NUL character" "NUL in $name"
done
[[ ! -e "$T/nul/sub/made" && ! -e "$T/nul/made" ]] || fail "create_photo_folder made a folder from a cut path"
# Paths inside record arguments: a rename input, an export request's photos and
# destination folders, a gallery draft's source folder.
touch "$T/nul/IMG_1.JPG"
INPUT="{\"path\":\"$T/nul\u0000/IMG_1.JPG\",\"cameraId\":\"c\",\"cameraLabel\":\"C\",\"captureEpochMs\":null,\"mtimeSecs\":0}"
CONFIG='{"template":"textNumber","text":"Trip","separator":"_","startNumber":1,"automaticDigits":true,"extraLeadingZero":false,"orderMode":"filename","cameraOffsetsSecs":{}}'
export_with() { # id destination photo
  jq -cn --argjson id "$1" --argjson d "$2" --arg p "$3" '{id: $id, cmd: "run_export_batch_cmd", args: {request: {
    photoPaths: [$p], destination: $d, format: "jpg", quality: 90, webpLossless: false, tiffCompression: "none",
    colorSpace: "srgb", resizeMode: "original", targetWidth: 0, targetHeight: 0, allowEnlarging: false,
    rawSource: "embeddedJpeg", copyExifGps: false, useSequence: false, sequencePrefix: "", sequenceStart: 1,
    automaticDigits: true, extraLeadingZero: false}}}'
}
OUT="$(printf '%s\n' "{\"id\":1,\"cmd\":\"preview_batch_rename\",\"args\":{\"inputs\":[$INPUT],\"config\":$CONFIG}}" \
  "{\"id\":2,\"cmd\":\"execute_batch_rename_cmd\",\"args\":{\"inputs\":[$INPUT],\"config\":$CONFIG,\"reviewed\":[]}}" \
  "$(export_with 3 '{"custom":{"path":"/tmp"}}' "$T/nul"$'\x01'"/a.jpg" | sed 's/\\u0001/\\u0000/')" \
  "$(export_with 4 '{"custom":{"path":"/tmp/x\u0000y"}}' "$T/nul/IMG_1.JPG")" \
  "$(export_with 5 '{"shootExport":{"shootDir":"/tmp","folderName":"E\u0000x"}}' "$T/nul/IMG_1.JPG")" \
  "$(export_with 6 '{"perPhotoSubdir":{"subdirName":"E\u0000x"}}' "$T/nul/IMG_1.JPG")" \
  "{\"id\":7,\"cmd\":\"gallery_save_draft\",\"args\":{\"draft\":{\"clientDraftId\":\"d\",\"sourceFolder\":\"$T/nul\u0000\",\"photoPaths\":[],\"recommendedPhotoPaths\":[],\"title\":\"t\",\"clientName\":\"c\"}}}" \
  | run)"
for c in 1:inputs:preview_batch_rename 2:inputs:execute_batch_rename_cmd 3:request:run_export_batch_cmd \
  4:request:run_export_batch_cmd 5:request:run_export_batch_cmd 6:request:run_export_batch_cmd 7:draft:gallery_save_draft; do
  IFS=: read -r id key name <<<"$c"
  expect_err "$id" "invalid args \`$key\` for command \`$name\`: path contains a NUL character" "NUL inside $key of $name ($id)"
done

# --- 6. small bodies ----------------------------------------------------------------
touch "$T/w/file.txt"; mkdir -p "$T/w/exists"
mk() { jq -c -n --argjson id "$1" --arg p "$2" --arg n "$3" '{id: $id, cmd: "create_photo_folder", args: {parent: $p, name: $n}}'; }
OUT="$({ mk 1 "rel/dir" "x"; mk 2 "$T/w/file.txt" "x"; mk 3 "$T/w" ".x"; mk 4 "$T/w" "a/b"; mk 5 "$T/w" "exists"; mk 6 "$T/w" "New"
  echo '{"id":7,"cmd":"resolve_filenames","args":{"names":["IMG_0042.CR3","IMG_0043.jpg","DSC_0042.NEF"],"message":"12 x, 42; img_0043.JPG and IMG_0043"}}'
  mkdir -p "$T/seq/Wed_0099.jpg"; touch "$T/seq/Wed_0007.jpg" "$T/seq/Wed-0012 (2).JPG" "$T/seq/Wed_abc.jpg"
  jq -c -n --arg d "$T/seq" '{id: 8, cmd: "scan_export_sequence_start", args: {destDir: $d, prefix: "wed", ext: ".jpg"}}'
  jq -c -n --arg d "$T/none" '{id: 9, cmd: "scan_export_sequence_start", args: {destDir: $d, prefix: "wed", ext: ".jpg"}}'
  echo '{"id":10,"cmd":"has_undoable_batch_rename"}'; } | run)"
# A relative path is refused for every command where the arguments are read.
expect_err 1 "invalid args \`parent\` for command \`create_photo_folder\`: path is not absolute" "relative parent"
expect_err 2 "Choose an existing folder and a single folder name." "file parent"
expect_err 3 "Name cannot start with a dot ('.')." "dot name"
expect_err 4 "Name contains an illegal character: '/'." "slash name"
expect_err 5 "File exists" "existing name"
expect 6 "\"$T/w/New\"" "new folder"
[[ -d "$T/w/New" ]] || fail "folder New not created"
expect 7 '[["42",[0,2]],["img_0043.JPG",[1]],["IMG_0043",[1]]]' resolve_filenames
expect 8 13 "sequence scan"
expect 9 1 "sequence scan of a missing folder"
expect 10 false "no undo record"
mkdir -p "$QUILLMAR_GALLERY_WORK_ROOT/Journals" && echo '{}' >"$QUILLMAR_GALLERY_WORK_ROOT/Journals/last-batch-rename-undo.json"
OUT="$(echo '{"id":1,"cmd":"has_undoable_batch_rename"}' | run)"
expect 1 true "undo record present"

# --- 7. folders ----------------------------------------------------------------------
shoot() { jq -c -n --argjson id "$1" --arg f "$2" '{id: $id, cmd: "suggest_export_shoot_dir", args: {currentFolder: $f}}'; }
copy() { jq -c -n --argjson id "$1" --arg f "$2" '{id: $id, cmd: "suggest_copy_destination", args: {folder: $f}}'; }
mkdir -p "$T/Wedding/DCIM/100CANON"
OUT="$({ shoot 1 "$T/Wedding/Wedding Selected"; shoot 2 "$T/Wedding/RAW"; shoot 3 /; shoot 4 "$T/Wedding"
  copy 5 "$T/Wedding Originals"; copy 6 "$T/Wedding"; copy 7 "$T/Wedding/DCIM/100CANON"
  jq -c -n --arg f "$T/Wedding" '{id: 8, cmd: "preview_folder_rename", args: {folder: $f, newName: "  ", updateSubfolders: true}}'
  jq -c -n --arg f "$T/Wedding" '{id: 9, cmd: "preview_folder_rename", args: {folder: $f, newName: "Party", updateSubfolders: false}}'
  } | run)"
expect 1 "\"$T/Wedding\"" "shoot of Selected"; expect 2 "\"$T/Wedding\"" "shoot of RAW"
expect 3 '"/"' "shoot of /"; expect 4 "\"$T/Wedding\"" "shoot of itself"
want="{\"shootFolderName\":\"Wedding\",\"sourceFolder\":\"$T/Wedding Originals\",\"suggestedSelectedName\":\"Wedding Selected\",\"suggestedSelectedPath\":\"$T/Wedding Selected\",\"suggestedOriginalsName\":\"Wedding Originals\",\"suggestedOriginalsPath\":\"$T/Wedding Originals\",\"canOfferOriginalsMove\":false,\"exportName\":\"Export\",\"socialName\":\"Social\"}"
[[ "$(answer 5)" == "$want" ]] || fail "suggest_copy_destination of Wedding Originals: $(answer 5)"
[[ "$(answer 6 | jq -c '[.suggestedOriginalsPath, .canOfferOriginalsMove]')" == "[\"$T/Wedding/Wedding Originals\",true]" ]] ||
  fail "copy destination of Wedding: $(answer 6)"
[[ "$(answer 7 | jq .canOfferOriginalsMove)" == false ]] || fail "offered under DCIM"
expect_err 8 "Name cannot be empty, '.', or '..'." "blank new name"
[[ "$(answer 9 | jq -r '.items[0].newPath')" == "$T/Party" ]] || fail "preview rename: $(answer 9)"
[[ -d "$T/Wedding" ]] || fail "preview renamed the folder"
for variant in declined structure; do
  if [[ $variant == declined ]]; then s="{\"originalsDeclinedFolders\":[\"$T/Wedding\"]}"; else s='{"suggestFolderStructure":false}'; fi
  OUT="$({ jq -c -n --argjson s "$s" '{id: 1, cmd: "save_settings", args: {settings: $s}}'; copy 2 "$T/Wedding"; } | run)"
  [[ "$(answer 2 | jq .canOfferOriginalsMove)" == false ]] || fail "offered when $variant"
done

# --- 8. delete targets ----------------------------------------------------------------
mkdir -p "$T/del"; touch "$T/del/IMG_1.CR3" "$T/del/IMG_1.JPG" "$T/del/IMG_1.xmp" "$T/del/IMG_1.aae"
OUT="$(printf '%s\n' "{\"id\":1,\"register\":[\"$T/del/IMG_1.JPG\",\"$T/del/IMG_1.CR3\"]}" \
  '{"id":2,"cmd":"expand_delete_targets","args":{"fileIds":[1,2,5]}}' \
  '{"id":3,"cmd":"clipboard_copy_cut","args":{"fileIds":[9],"isCut":true}}' \
  '{"id":4,"cmd":"clipboard_copy_cut","args":{"fileIds":[1],"isCut":false}}' | run)"
expect 2 "[\"$T/del/IMG_1.CR3\",\"$T/del/IMG_1.JPG\",\"$T/del/IMG_1.xmp\"]" "delete targets"
expect 3 0 "clipboard with unknown ids"
expect_err 4 "SetClipboardData(CF_HDROP) failed" "clipboard with known ids, no clipboard"
mkdir -p "$T/cb"
OUT="$(printf '%s\n' "{\"id\":1,\"register\":[\"$T/del/IMG_1.JPG\"]}" \
  '{"id":4,"cmd":"clipboard_copy_cut","args":{"fileIds":[1],"isCut":false}}' | ZS_TEST_SET="clipboard_dir=$T/cb" run)"
expect 4 1 "clipboard with known ids"
[[ "$(od -An -v -tx1 "$T/cb/CF_HDROP.bin" | tr -d ' \n')" == "$("$ZS_BIN/zs-tool" dropfiles "$T/del/IMG_1.JPG" | jq -r .hex)" ]] ||
  fail "CF_HDROP.bin does not hold the path"

if (( failures )); then echo "$failures failure(s)" >&2; exit 1; fi
echo "invoke_commands: ok"
