#!/usr/bin/env bash
# Memory-card import through zs-invoke: groups named by capture time, a second
# run skipping identical files, stop and resume through card_progress, a
# faulted copy, the empty card, one import at a time, and the resume of a killed import.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"
FX="$ZS_BIN/zs-fixtures"
R="$QUILLMAR_GALLERY_WORK_ROOT"
# The many-file cards go to tmpfs when there is one: every verified copy syncs its file.
M="$T"
if [[ -d /dev/shm && -w /dev/shm ]]; then
  M="$(mktemp -d -p /dev/shm)" && trap 'rm -rf "$T" "$M"' EXIT
fi

summary() { echo "\"$1 copied · $2 identical files skipped · $3 groups without capture time\""; }
import() { # id source destination organized
  cmd "$1" import_card "$(jq -cn --arg s "$2" --arg d "$3" --argjson o "$4" '{source: $s, destination: $d, organized: $o}')"
}
progress() { cmd "$1" card_progress "{\"cancel\":${2:-false}}"; }
inodes() { stat -c '%n %i' "$1"/* | sort; }
# card_of N FOLDER: N shots P0000.JPG ... each with its P….JPG.xmp, all different.
card_of() {
  mkdir -p "$2"
  for ((i = 0; i < $1; i++)); do
    printf -v n 'P%04d' "$i"
    printf 'photo %s' "$n" >"$2/$n.JPG"
    printf 'sidecar %s' "$n" >"$2/$n.JPG.xmp"
  done
}
# start_slow_import SOURCE DESTINATION PERCENT: a session whose call 1 is an
# import slowed at each copy, polled with card_progress until it reads PERCENT.
start_slow_import() {
  ZS_TEST_SET=import_copy_delay_ms=5 open_invoke
  send "$(import 1 "$1" "$2" false)"
  local id=10 seen=0
  while ((seen < $3 && id < 100000)); do
    id=$((id + 1)); ask "$(progress $id)"; seen="$(ok $id)"
  done
}

# --- 1. a card: groups, sidecars, skipped entries, capture-time names ------------
C="$T/card"; D="$T/dest"; S="$C/DCIM/100CANON"
mkdir -p "$S" "$C/DCIM/.hidden" "$D"
"$FX" raw --recipe '{"layout":"cr2","date_time":"","date_time_original":""}' -o "$S/IMG_1.CR2" >/dev/null ||
  fail "fixture raw"
"$FX" jpeg --size 64x48 -o "$S/IMG_1.JPG" >/dev/null || fail "fixture jpeg"
exiftool -q -overwrite_original -DateTimeOriginal="2024:06:12 14:23:01" -SubSecTimeOriginal=250 "$S/IMG_1.JPG" ||
  fail "exiftool"
echo sidecar >"$S/IMG_1.CR2.xmp"; echo orphan >"$S/IMG_2.xmp"; echo text >"$S/notes.txt"
cp "$S/IMG_1.JPG" "$C/DCIM/.hidden/IMG_3.JPG"
ln -s "$S/IMG_1.JPG" "$C/DCIM/L.JPG"
mkfifo "$C/DCIM/F.jpg"
call -- "$(import 1 "$C" "$D" true)" "$(progress 2)"
expect 1 . "$(summary 3 0 0)" "first import"
expect 2 . 100 "progress at the end"
names="20240612_142301_250_IMG_1.CR2 20240612_142301_250_IMG_1.CR2.xmp 20240612_142301_250_IMG_1.JPG"
[[ "$(ls "$D/Originals" | tr '\n' ' ')" == "$names " ]] || fail "Originals: $(ls "$D/Originals")"
for pair in "IMG_1.CR2:CR2" "IMG_1.CR2.xmp:CR2.xmp" "IMG_1.JPG:JPG"; do
  src="$S/${pair%%:*}" dst="$D/Originals/20240612_142301_250_IMG_1.${pair#*:}"
  cmp -s "$src" "$dst" || fail "content of $dst"
  [[ "$(stat -c %y "$src")" == "$(stat -c %y "$dst")" ]] || fail "time of $dst"
done
links="$(find "$R" -name 'photo-links-v1.tsv' -exec cat {} +)"
[[ "$(grep -c "Copy" <<<"$links")" == 2 && "$links" != *".xmp"* ]] || fail "link log: $links"

# --- 2. the same import again -----------------------------------------------------
before="$(inodes "$D/Originals")"
call -- "$(import 1 "$C" "$D" true)"
expect 1 . "$(summary 0 3 0)" "second import"
[[ "$(inodes "$D/Originals")" == "$before" ]] || fail "inodes changed"

# --- 8. the empty card --------------------------------------------------------------
mkdir -p "$T/empty" "$T/E"
call -- "$(progress 1 true)" "$(import 2 "$T/empty" "$T/E" false)" "$(progress 3)"
expect 2 . "$(summary 0 0 0)" "empty card"
expect 3 . 100 "empty card progress"

# --- 6. stop and resume -------------------------------------------------------------
C6="$M/card6"; D6="$M/dest6"
card_of 300 "$C6"; mkdir -p "$D6"
start_slow_import "$C6" "$D6" 10
ask "$(progress 2 true)"
await 1
close_invoke
expect 2 . 101 "stop request"
expect 1 . '{"err":"Stopped. Completed files retained. Repeat import to resume."}' "stopped import"
ls -A "$D6/Originals" | grep -q '^\.korvid-' && fail "temporary file left"
jpgs="$(ls "$D6/Originals" | grep -c '\.JPG$')"; xmps="$(ls "$D6/Originals" | grep -c '\.xmp$')"
((jpgs == xmps && jpgs > 0 && jpgs < 300)) || fail "half-copied groups: $jpgs photos, $xmps sidecars"
call -- "$(progress 1 true)" "$(import 2 "$C6" "$D6" false)" "$(progress 3)"
expect 1 . 101 "stop request before the import"
expect 2 . "$(summary $((600 - 2 * jpgs)) $((2 * jpgs)) 0)" "resumed import"
expect 3 . 100 "resumed progress"

# --- 8. one import at a time ----------------------------------------------------------
C8="$M/card8"; D8="$M/dest8"
card_of 100 "$C8"; mkdir -p "$D8"
start_slow_import "$C8" "$D8" 1
ask "$(import 2 "$C8" "$D8" false)"
await 1
close_invoke
expect 2 . '{"err":"A card import is already running."}' "second import"
expect 1 . "$(summary 200 0 0)" "first import finishes"

# --- 7. a faulted copy ------------------------------------------------------------------
C7="$T/card7"; D7="$T/dest7"
mkdir -p "$C7" "$D7"
for ((i = 0; i < 7; i++)); do printf 'lone %d' "$i" >"$C7/P000$i.JPG"; done
ZS_FAULTS=copy_fsync=EIO@5 call -- "$(import 1 "$C7" "$D7" false)"
expect 1 . "$(jq -cn --arg p "$C7/P0004.JPG" '{err: ("4 copied. " + $p + ": Input/output error")}')" \
  "faulted copy"
[[ "$(ls "$D7/Originals" | tr '\n' ' ')" == "P0000.JPG P0001.JPG P0002.JPG P0003.JPG " ]] ||
  fail "after the fault: $(ls -A "$D7/Originals")"
call -- "$(import 1 "$C7" "$D7" false)"
expect 1 . "$(summary 3 4 0)" "re-run after the fault"

# --- 9. a killed import: its resume removes the temporary file the kill left ---------------
C9="$M/card9"; D9="$M/dest9"
card_of 4 "$C9"; mkdir -p "$D9"
printf '%s\n' "$(import 1 "$C9" "$D9" false)" | ZS_FAULTS=copy_fsync=exit@3 "$I" >/dev/null 2>&1
[[ $? == 86 ]] || fail "the kill did not end the import"
[[ -n "$(find "$D9/Originals" -name '.korvid-*.partial')" ]] || fail "the killed import left no temporary file"
call -- "$(import 1 "$C9" "$D9" false)"
expect 1 . "$(summary 6 2 0)" "resumed after the kill"
[[ -z "$(find "$D9" -name '*.partial')" ]] || fail "temporary files after the resume: $(ls -A "$D9/Originals")"

((failures == 0)) || exit 1
echo "invoke_import: all checks passed"
