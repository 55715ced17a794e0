#!/usr/bin/env bash
# Copies of originals (C), their undo (Z) into the Trash, and photo deletion
# through zs-invoke, with the Trash read back by trash-cli.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"
command -v trash-list >/dev/null || { echo "invoke_fileops: trash-list (trash-cli) missing" >&2; exit 1; }

R="$QUILLMAR_GALLERY_WORK_ROOT"
TR="$XDG_DATA_HOME/Trash"
marks() { sqlite3 "$R/marks.sqlite" "$1"; }
rating_of() { marks "select rating from marks where path_key = '$1'"; }
history_of() { jq -c --arg d "$1" '[.records[] | select(.destDir == $d)]' "$R/copy-history.json"; }
jpeg() { # path: a small real JPEG
  printf 'P6\n16 16\n255\n' >"$T/p.ppm"
  head -c 768 /dev/urandom >>"$T/p.ppm"
  cjpeg -quality 80 "$T/p.ppm" >"$1" 2>/dev/null || fail "cjpeg $1"
}
# Name, inode and size of every entry below the folders: what a refusal must not change.
tree_state() { find "$@" -printf '%p %i %s\n' | sort | md5sum; }

# --- 1. C copies the RAW partner with the JPEG's marks -------------------------------
F="$T/F" D="$T/Sel ected"
mkdir -p "$F"
printf 'raw bytes' >"$F/IMG_1.CR2"
jpeg "$F/IMG_1.JPG"
touch -d '2024-05-01 10:00:00.123456789' "$F/IMG_1.CR2"
REG="$(reg 1 "$F/IMG_1.CR2" "$F/IMG_1.JPG")"
call "$REG" "$(cmd 2 set_rating '{"fileIds":[2],"rating":4}')" \
  "$(cmd 3 copy_originals_c "$(jq -cn --arg d "$D" '{fileIds: [2], destDir: $d}')")" \
  "$(cmd 4 get_copied_file_ids "$(jq -cn --arg d "$D" '{fileIds: [2, 1], destDir: $d}')")"
expect 1 . '[1,2]' "ids"
expect 3 . "$(jq -cn --arg p "$D/IMG_1.CR2" '[{fileId: 2, status: "copied", targetPath: $p, error: null}]')" "copy answer"
cmp -s "$F/IMG_1.CR2" "$D/IMG_1.CR2" || fail "copy bytes"
[[ "$(stat -c %y "$F/IMG_1.CR2")" == "$(stat -c %y "$D/IMG_1.CR2")" ]] || fail "copy time"
[[ "$(history_of "$D" | jq -c '[.[] | [.sourcePath, .aliases]]')" == "$(jq -cn --arg s "$F/IMG_1.CR2" \
  --arg a "$F/IMG_1.JPG" '[[$s, [$a]]]')" ]] || fail "record: $(history_of "$D")"
[[ "$(rating_of "$D/IMG_1.CR2")" == 4 ]] || fail "marks on the copy: $(rating_of "$D/IMG_1.CR2")"
links="$(find "$R" -name 'photo-links-v1.tsv' -exec cat {} +)"
[[ "$(grep -c "Copy" <<<"$links")" == 1 && "$links" == *"$D/IMG_1.CR2"* ]] || fail "link log: $links"
expect 4 . '[2,1]' "copied ids"

# --- 2. busy pairs, "exists", unknown ids, folder errors ------------------------------
touch "$T/plain"
mkdir -p "$T/Existing"
call "$REG" "$(reg 2 "$D/IMG_1.CR2")" "$(cmd 3 set_rating '{"fileIds":[3],"rating":2}')" \
  "$(cmd 4 copy_originals_c "$(jq -cn --arg d "$D" '{fileIds: [1, 2, 77], destDir: $d}')")" \
  "$(cmd 5 copy_originals_c "$(jq -cn --arg d "$D" '{fileIds: [99], destDir: $d}')")" \
  "$(cmd 6 copy_originals_c "$(jq -cn --arg d "$T/plain/D" '{fileIds: [1], destDir: $d}')")" \
  "$(reg 7 "$T/gone/IMG_9.JPG")" \
  "$(cmd 8 copy_originals_c "$(jq -cn --arg d "$T/New" '{fileIds: [4], destDir: $d}')")" \
  "$(cmd 9 copy_originals_c "$(jq -cn --arg d "$T/Existing" '{fileIds: [4], destDir: $d}')")"
expect 4 . "$(jq -cn --arg p "$D/IMG_1.CR2" '[{fileId: 1, status: "exists", targetPath: $p, error: null},
  {fileId: 2, status: "error", targetPath: null, error: "Copy already in progress for this file."}]')" "busy last"
[[ "$(rating_of "$D/IMG_1.CR2")" == 2 ]] || fail "exists copied marks again"
expect 5 . '[]' "unknown ids"
expect 6 . '{"err":"Could not create copy folder: Not a directory"}' "below a file"
expect 8 '.[0].status' '"error"' "gone source"
[[ ! -e "$T/New" ]] || fail "empty new folder left"
[[ -d "$T/Existing" ]] || fail "existing folder removed"

# --- 3. Z into the Trash ------------------------------------------------------------------
call "$REG" "$(cmd 2 undo_copy_z "$(jq -cn --arg d "$D" '{fileId: 2, destDir: $d}')")" \
  "$(cmd 3 get_copied_file_ids "$(jq -cn --arg d "$D" '{fileIds: [2, 1], destDir: $d}')")"
expect 2 . "$(jq -cn --arg p "$D/IMG_1.CR2" '$p')" "undo answer"
[[ ! -e "$D/IMG_1.CR2" ]] && cmp -s "$TR/files/IMG_1.CR2" "$F/IMG_1.CR2" || fail "copy not in the Trash"
info="$(cat "$TR/info/IMG_1.CR2.trashinfo")"
enc="${D// /%20}/IMG_1.CR2"
[[ "$(sed -n 1p <<<"$info")|$(sed -n 2p <<<"$info")" == "[Trash Info]|Path=$enc" &&
  "$(sed -n 3p <<<"$info")" =~ ^DeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}$ ]] || fail "trashinfo: $info"
trash-list 2>/dev/null | grep -qF "$D/IMG_1.CR2" || fail "trash-list: $(trash-list 2>&1)"
[[ "$(history_of "$D")" == '[]' ]] || fail "record kept: $(history_of "$D")"
[[ -z "$(rating_of "$D/IMG_1.CR2")" ]] || fail "copy's mark row kept"
expect 3 . '[]' "no copied ids"
# A second copy of that name gets a new name there; its info file is made before the move.
call "$REG" "$(cmd 2 copy_originals_c "$(jq -cn --arg d "$D" '{fileIds: [2], destDir: $d}')")"
I_PLAIN="$I"
I="$T/strace-invoke"
printf '#!/bin/sh\nexec strace -f -qq -e trace=openat,rename,renameat,renameat2 -o "%s" "%s" "$@"\n' "$T/strace.txt" \
  "$I_PLAIN" >"$I"
chmod +x "$I"
call "$REG" "$(cmd 2 undo_copy_z "$(jq -cn --arg d "$D" '{fileId: 2, destDir: $d}')")"
I="$I_PLAIN"
cmp -s "$TR/files/IMG_1.2.CR2" "$F/IMG_1.CR2" || fail "second copy as IMG_1.2.CR2"
made="$(grep -n 'info/IMG_1.2.CR2.trashinfo.*O_CREAT' "$T/strace.txt" | head -1 | cut -d: -f1)"
moved="$(grep -n "rename.*Sel ected/IMG_1.CR2\".*files/IMG_1.2.CR2" "$T/strace.txt" | head -1 | cut -d: -f1)"
[[ -n "$made" && -n "$moved" && "$made" -lt "$moved" ]] || fail "info file before the move: made=$made moved=$moved"

# --- 4. refusals of Z leave file and record ----------------------------------------------------
LR="$R/Lightroom/Transfers"
copy_line="$(cmd 2 copy_originals_c "$(jq -cn --arg d "$D" '{fileIds: [2], destDir: $d}')")"
undo_line="$(cmd 2 undo_copy_z "$(jq -cn --arg d "$D" '{fileId: 2, destDir: $d}')")"
listing() { jq -cn --arg p "$1" '{id: "x", photos: [{path: "/other.jpg"}, {path: $p}]}'; }
refuse() { # label want change...
  local label="$1" want="$2"; shift 2
  rm -rf "$D" "$LR"
  call "$REG" "$copy_line"
  "$@"
  local before; before="$(tree_state "$D")"
  call "$REG" "$undo_line"
  expect 2 . "$(jq -cn --arg e "$want" '{err: $e}')" "$label"
  [[ "$(tree_state "$D")" == "$before" && "$(history_of "$D" | jq length)" == 1 ]] || fail "$label: changed"
}
append() { printf 'y' >>"$D/IMG_1.CR2"; }
touch_copy() { touch "$D/IMG_1.CR2"; }
replace() { cp -p "$D/IMG_1.CR2" "$T/x" && mv "$T/x" "$D/IMG_1.CR2"; }
pending() { mkdir -p "$LR" && listing "$D/IMG_1.CR2" >"$LR/x.request.json"; }
refuse "appended byte" "The copied file was modified externally, so Z will not remove it." append
refuse "touch" "The copied file timestamp changed externally, so Z will not remove it." touch_copy
refuse "cp + mv" "Another file replaced the tracked copy, so Z will not remove it." replace
refuse "pending import" "Lightroom Classic has a pending import referencing this copy, so Z will not remove it." pending
ZS_FAULTS=trash_move=EIO refuse "trash refuses" "Could not move copy to Trash: Input/output error" true
[[ ! -e "$TR/info/IMG_1.3.CR2.trashinfo" ]] || fail "info file left by a failed move"
for answered in result othercase; do
  rm -rf "$D" "$LR"
  call "$REG" "$copy_line"
  mkdir -p "$LR"
  if [[ $answered == result ]]; then pending; echo '{}' >"$LR/x.result.json"
  else listing "$(tr '[:lower:]' '[:upper:]' <<<"$D")/img_1.cr2" >"$LR/x.request.json"; fi
  call "$REG" "$undo_line"
  expect 2 . "$(jq -cn --arg p "$D/IMG_1.CR2" '$p')" "undone with $answered"
done
call "$REG" "$(cmd 2 undo_copy_z "$(jq -cn --arg d "$D" '{fileId: 42, destDir: $d}')")" \
  "$(cmd 3 undo_copy_z "$(jq -cn --arg d "$T/Existing" '{fileId: 2, destDir: $d}')")"
expect 2 . '{"err":"Unknown photo file ID"}' "unknown id"
expect 3 . '{"err":"No tracked copy for this photo in the chosen copy folder."}' "no record"
# Z while the copy of that photo into that folder is held before its flush.
rm -rf "$D"
ZS_FAULTS="copy_fsync=wait:$T/go" open_invoke
ask "$REG"
send "$copy_line"
# The copy holds its pair once its temporary file is in the folder.
for _ in $(seq 400); do [[ -n "$(ls -A "$D" 2>/dev/null)" ]] && break; sleep 0.05; done
ask "$(cmd 3 undo_copy_z "$(jq -cn --arg d "$D" '{fileId: 2, destDir: $d}')")"
touch "$T/go"
await 2
close_invoke
expect 3 . '{"err":"A copy operation is still in progress for this photograph."}' "copy in progress"
expect 2 '.[0].status' '"copied"' "held copy"

# --- 5. a file on another device goes to that device's trash --------------------------------
M="$T/mnt"
mkdir -p "$M"
if [[ $(id -u) == 0 ]] && truncate -s 8M "$T/vol.img" && mkfs.ext2 -q -F "$T/vol.img" 2>/dev/null &&
  mount -o loop "$T/vol.img" "$M" 2>/dev/null; then
  trap 'umount "$M" 2>/dev/null; rm -rf "$T"' EXIT
  home_before="$(ls "$TR/files" | sort)"
  for layout in own shared; do
    [[ $layout == shared ]] && { mkdir -m 1777 "$M/.Trash"; rm -rf "$M/.Trash-0"; }
    call "$REG" "$(cmd 2 copy_originals_c "$(jq -cn --arg d "$M/D" '{fileIds: [2], destDir: $d}')")" \
      "$(cmd 3 undo_copy_z "$(jq -cn --arg d "$M/D" '{fileId: 2, destDir: $d}')")"
    expect 3 . "$(jq -cn --arg p "$M/D/IMG_1.CR2" '$p')" "other device ($layout)"
    dir="$M/.Trash-0"; [[ $layout == shared ]] && dir="$M/.Trash/0"
    cmp -s "$dir/files/IMG_1.CR2" "$F/IMG_1.CR2" || fail "other device ($layout): not in $dir"
    grep -qx 'Path=D/IMG_1.CR2' "$dir/info/IMG_1.CR2.trashinfo" || fail "relative Path= ($layout)"
  done
  [[ "$(ls "$TR/files" | sort)" == "$home_before" ]] || fail "home trash touched"
  umount "$M"
else
  echo "invoke_fileops: no loop mount here; the other-device case is skipped"
fi
# A memory file system has no usable trash: the copy stays where it is.
if [[ -w /dev/shm && "$(stat -c %d /dev/shm)" != "$(stat -c %d "$T")" ]]; then
  S="$(mktemp -d /dev/shm/zs-fileops-XXXXXX)"
  call "$REG" "$(cmd 2 copy_originals_c "$(jq -cn --arg d "$S" '{fileIds: [2], destDir: $d}')")" \
    "$(cmd 3 undo_copy_z "$(jq -cn --arg d "$S" '{fileId: 2, destDir: $d}')")"
  [[ "$(ok 3 | jq -r .err)" == "Could not move copy to Trash: "* && -f "$S/IMG_1.CR2" ]] ||
    fail "/dev/shm: $(ok 3)"
  rm -rf "$S"
fi

# --- 6. delete_photos to the Trash forgets ids, marks, records and thumbnails ---------------
G="$T/G"
mkdir -p "$G"
jpeg "$G/IMG_5.JPG"
printf '<x/>' >"$G/IMG_5.xmp"
open_g="$(cmd 1 open_catalog "$(jq -cn --arg p "$G" '{path: $p}')")"
paths="$(jq -cn --arg a "$G/IMG_5.JPG" --arg b "$G/IMG_5.xmp" '[$a, $b]')"
call "$open_g" "$(cmd 2 set_rating '{"fileIds":[1],"rating":3}')" \
  "$(cmd 3 copy_originals_c "$(jq -cn --arg d "$T/GC" '{fileIds: [1], destDir: $d}')")" \
  "$(img 4 '/thumb/1?v=a')" '{"id":5,"idle":true}' \
  "$(cmd 6 expand_delete_targets '{"fileIds":[1]}')" \
  "$(cmd 7 delete_photos "$(jq -cn --argjson p "$paths" '{paths: $p, permanent: false}')")" \
  "$(img 8 '/thumb/1?v=b')"
expect 1 '[.photos[].fileId]' '[1]' "G opened"
expect 4 .status 200 "thumbnail"
expect 6 . "$paths" "expanded"
expect 7 . 2 "deleted"
# (a new version key: the memory tier keeps what it served, by id, until it is pushed out)
expect 8 '[.status, .text]' '[404,"file id not registered"]' "thumbnail after delete"
[[ -f "$TR/files/IMG_5.JPG" && -f "$TR/files/IMG_5.xmp" && ! -e "$G/IMG_5.JPG" ]] || fail "not in the Trash"
[[ -z "$(rating_of "$G/IMG_5.JPG")" ]] || fail "mark row kept"
[[ "$(history_of "$T/GC")" == '[]' ]] || fail "copy record kept"
[[ "$(sqlite3 "$G/.korvid-cache" "select count(*) from entries where name = 'IMG_5.JPG'")" == 0 ]] ||
  fail "thumbnail row kept"

# --- 7. refusals move nothing ------------------------------------------------------------------
H="$T/H" S2="$T/Sibling"
mkdir -p "$H/folder" "$S2"
for n in a b c; do jpeg "$H/$n.jpg"; done
printf 's' >"$S2/s.jpg"
ln -s "$H/a.jpg" "$H/link.jpg"
mkfifo "$H/fifo"
open_h="$(cmd 1 open_catalog "$(jq -cn --arg p "$H" '{path: $p}')")"
del() { cmd "$1" delete_photos "$(jq -cn --arg p "$2" '{paths: [$p], permanent: false}')"; }
open_invoke
ask "$open_h"
ids="$(ok 1 | jq -c '[.photos[].fileId]')"
ask "$(cmd 2 expand_delete_targets "{\"fileIds\":$ids}")"
before="$(tree_state "$H" "$S2")"
n=3
for p in "$H/folder" "$H/link.jpg" "$H/fifo" "$S2/s.jpg"; do
  ask "$(cmd 90 expand_delete_targets "{\"fileIds\":$ids}")"
  ask "$(del $n "$p")"; n=$((n + 1))
done
[[ "$(tree_state "$H" "$S2")" == "$before" ]] || fail "a refusal moved something"
for i in 3 4 5; do
  [[ "$(ok $i | jq -r .err)" == "Refusing to delete non-regular file: "* ]] || fail "non-regular $i: $(ok $i)"
done
expect 6 . "$(jq -cn --arg e "Refusing to delete file outside active catalog scope: $S2/s.jpg" '{err: $e}')" "sibling"
ask "$(cmd 10 expand_delete_targets "{\"fileIds\":$ids}")"
cp -p "$H/a.jpg" "$T/a.new" && mv "$T/a.new" "$H/a.jpg"
before="$(tree_state "$H")"
ask "$(del 11 "$H/a.jpg")"
expect 11 . "$(jq -cn --arg e "File changed before deletion: $H/a.jpg" '{err: $e}')" "replaced"
ask "$(cmd 12 expand_delete_targets "{\"fileIds\":$ids}")"
ask "$(del 13 "$H/b.jpg")"
ask "$(del 14 "$H/c.jpg")"
expect 13 . 1 "confirmed"
expect 14 . "$(jq -cn --arg e "Refusing to delete unconfirmed file: $H/c.jpg" '{err: $e}')" "unconfirmed"
ask "$(cmd 15 expand_delete_targets "{\"fileIds\":$ids}")"
ask '{"id":16,"export_slot":true}'
ask "$(del 17 "$H/c.jpg")"
ask '{"id":18,"export_slot":false}'
ask "$(del 19 "$H/c.jpg")"
close_invoke
expect 17 . '{"err":"Cannot delete photos while a background export is running. Wait or cancel the export first."}' \
  "export running"
expect 19 . 1 "snapshot kept through the export refusal"
[[ -e "$H/a.jpg" && ! -e "$H/b.jpg" && ! -e "$H/c.jpg" ]] || fail "deleted set"

# --- 8. scope rules -----------------------------------------------------------------------------
K="$T/K" O="$T/Other"
mkdir -p "$K/sub" "$O"
jpeg "$K/k.jpg"; jpeg "$K/sub/IMG_2.JPG"; printf x >"$K/sub/IMG_2.xmp"
jpeg "$O/IMG_3.JPG"; printf x >"$O/IMG_3.xmp"; printf x >"$O/notes.txt"
call "$(cmd 1 open_catalog "$(jq -cn --arg p "$K/sub" '{path: $p}')")" "$(reg 2 "$O/IMG_3.JPG")" \
  "$(cmd 3 expand_delete_targets '{"fileIds":[1,2]}')" \
  "$(cmd 4 open_catalog "$(jq -cn --arg p "$K" '{path: $p}')")" \
  "$(cmd 5 expand_delete_targets '{"fileIds":[1,2]}')" \
  "$(del 6 "$K/sub/IMG_2.xmp")" \
  "$(cmd 7 expand_delete_targets '{"fileIds":[2]}')" \
  "$(del 8 "$O/IMG_3.xmp")" \
  "$(cmd 9 expand_delete_targets '{"fileIds":[2]}')" \
  "$(del 10 "$O/notes.txt")" \
  "$(cmd 11 delete_photos "$(jq -cn --arg a "$K/none.jpg" --arg b "$O/none.xmp" '{paths: [$a, $b], permanent: false}')")"
expect 6 . 1 "folder rule"
expect 8 . 1 "sidecar rule"
expect 10 . "$(jq -cn --arg e "Refusing to delete file outside active catalog scope: $O/notes.txt" '{err: $e}')" "txt"
expect 11 . 0 "only missing paths"

# --- 9. permanent deletion failing part-way forgets what went ---------------------------------
P="$T/P"
mkdir -p "$P"
for n in p1 p2 p3; do jpeg "$P/$n.jpg"; done
ZS_FAULTS=remove_file=EIO@3 call "$(cmd 1 open_catalog "$(jq -cn --arg p "$P" '{path: $p}')")" \
  "$(cmd 2 set_rating '{"fileIds":[1,2,3],"rating":5}')" \
  "$(cmd 3 expand_delete_targets '{"fileIds":[1,2,3]}')" \
  "$(cmd 4 delete_photos "$(jq -cn --arg a "$P/p1.jpg" --arg b "$P/p2.jpg" --arg c "$P/p3.jpg" \
    '{paths: [$a, $b, $c], permanent: true}')")" \
  "$(cmd 5 expand_delete_targets '{"fileIds":[1,2,3]}')"
expect 4 . "$(jq -cn --arg e "Failed to delete $P/p3.jpg: Input/output error" '{err: $e}')" "part-way"
expect 5 . "$(jq -cn --arg p "$P/p3.jpg" '[$p]')" "ids of the deleted forgotten"
[[ ! -e "$P/p1.jpg" && ! -e "$P/p2.jpg" && -e "$P/p3.jpg" ]] || fail "files after the failure"
[[ -z "$(rating_of "$P/p1.jpg")$(rating_of "$P/p2.jpg")" && "$(rating_of "$P/p3.jpg")" == 5 ]] ||
  fail "marks after the failure"

[[ $failures == 0 ]] || { echo "invoke_fileops: $failures failures" >&2; exit 1; }
echo "invoke_fileops: ok"
