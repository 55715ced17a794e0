#!/usr/bin/env bash
# The batch-rename dialog's context, preview, clock-offset suggestion and
# similar-frame search through zs-invoke, on JPEG fixtures whose EXIF is
# written with exiftool.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"
FX="$ZS_BIN/zs-fixtures"
R="$QUILLMAR_GALLERY_WORK_ROOT"
mkdir -p "$R"
T="$(realpath "$T")"
err() { jq -cn --arg e "$1" '{err: $e}'; }
# has_text ID TEXT LABEL: the answer line holds TEXT as written (jq would drop a ".0").
has_text() { grep "^{\"id\":$1," <<<"$OUT" | grep -qF -- "$2" || fail "$3: $(grep "^{\"id\":$1," <<<"$OUT")"; }
ctx() { cmd "$1" prepare_batch_rename_context "$(jq -cn '{fileIds: $ARGS.positional | map(tonumber)}' --args "${@:2}")"; }
# jpeg FILE [exiftool args...]: a small JPEG, its EXIF written when args are given.
jpeg() {
  "$FX" jpeg --size 32x24 -o "$1" >/dev/null || fail "fixture $1"
  if (($# > 1)); then exiftool -q -overwrite_original "${@:2}" "$1" || fail "exiftool $1"; fi
}

# --- 1. context items ------------------------------------------------------------------
C="$T/C"
mkdir -p "$C"
jpeg "$C/p1.jpg" -Make=Canon -Model="EOS R5" -SerialNumber=" 1234 " -DateTimeOriginal="2024:05:01 10:30:00" \
  -OffsetTimeOriginal="+02:00"
jpeg "$C/p3.jpg"
jpeg "$C/p4.jpg"
# P4 is deleted once registered; the undo record appears between two calls of one session.
open_invoke
ask "$(reg 1 "$C/p1.jpg" "$C/p3.jpg" "$C/p4.jpg")"
rm "$C/p4.jpg"
ask "$(ctx 2 1 99 1 2 3)"
mkdir -p "$R/Journals"
echo '{}' >"$R/Journals/last-batch-rename-undo.json"
ask "$(ctx 3 2)"
close_invoke
expect 2 '[.items[] | .fileId]' '[1,1,2,3]' "items in order, unknown id left out"
expect 2 '.items[0] == .items[1]' true "a repeated id yields the same item"
expect 2 '.items[0] | [.fileName, .input.cameraId, .input.cameraLabel, .input.captureEpochMs, .input.offsetTime, .input.path]' \
  "$(jq -cn --arg p "$C/p1.jpg" '["p1.jpg","Canon EOS R5#1234","Canon EOS R5",1714559400000,"+02:00",$p]')" "P1"
KEY="$("$ZS_BIN/zs-tool" version-key "$C/p1.jpg")"
expect 2 '.items[0] | [.versionKey, .input.mtimeSecs]' "[$KEY,$(stat -c %Y "$C/p1.jpg")]" "P1 version key"
expect 2 '.items[2].input | [.cameraId, .cameraLabel, .captureEpochMs, .offsetTime]' \
  '["Unknown Camera","Unknown Camera",null,null]' "P3 without EXIF"
expect 2 '.items[3] | [.versionKey, .input.mtimeSecs, .input.cameraId]' '["0_0_0",0,"Unknown Camera"]' "P4 deleted"
expect 2 '[.cameras[] | [.cameraId, .photoCount, .missingTimeCount]]' \
  '[["Canon EOS R5#1234",2,0],["Unknown Camera",2,2]]' "groups"
expect 2 '.hasUndo' false "no undo record"
expect 3 '.hasUndo' true "the undo record appeared"
call "$(ctx 1)" "$(cmd 2 prepare_batch_rename_context '{"fileIds":["x"]}')"
has_text 1 '{"id":1,"ok":{"items":[],"cameras":[],"timeAxis":{"segments":[],"totalX":0.0},"hasUndo":true}}' \
  "empty selection, undo record"
expect 2 . "$(err 'invalid args `fileIds` for command `prepare_batch_rename_context`: invalid type: string "x", expected u64')" \
  "unreadable fileIds"

# --- 2. camera groups ----------------------------------------------------------------------
G="$T/G"
mkdir -p "$G"
group_case() { # label want files...
  local label="$1" want="$2"
  shift 2
  call "$(reg 1 "$@")" "$(ctx 2 $(seq 1 $#))"
  expect 2 '[.cameras[] | [.cameraLabel, .photoCount, .colorIndex]]' "$want" "groups: $label"
}
for s in 1234 5678; do jpeg "$G/m$s.jpg" -Model=M -SerialNumber=$s -DateTimeOriginal="2024:05:01 10:30:00"; done
jpeg "$G/mnone.jpg" -Model=M -DateTimeOriginal="2024:05:01 10:31:00"
jpeg "$G/mnone2.jpg" -Model=M -DateTimeOriginal="2024:05:01 10:32:00"
group_case "two serials" '[["M · #1234",1,0],["M · #5678",1,1]]' "$G/m1234.jpg" "$G/m5678.jpg"
expect 2 '[.items[].input.cameraLabel]' '["M","M"]' "relabelled groups, items unrelabelled"
group_case "serial and none" '[["M · #1234",1,0],["M · no serial",1,1]]' "$G/mnone.jpg" "$G/m1234.jpg"
group_case "two without serial" '[["M",2,0]]' "$G/mnone.jpg" "$G/mnone2.jpg"

BAC=()
for cam in B:10 A:10 C:3; do
  for i in $(seq 1 "${cam#*:}"); do
    f="$G/${cam%%:*}$i.jpg"
    "$FX" jpeg --size 32x24 -o "$f" >/dev/null
    BAC+=("$f")
  done
  exiftool -q -overwrite_original -Model="${cam%%:*}" "$G/${cam%%:*}"[0-9]*.jpg || fail "exiftool ${cam%%:*}"
done
group_case "10, 10 and 3 photos" '[["A",10,0],["B",10,1],["C",3,2]]' "${BAC[@]}"

jpeg "$G/o0.jpg" -Model=O -DateTimeOriginal="2024:05:01 10:30:00"
jpeg "$G/o1.jpg" -Model=O -DateTimeOriginal="2024:05:01 10:40:00" -OffsetTimeOriginal="+01:00"
jpeg "$G/o2.jpg" -Model=O -DateTimeOriginal="2024:05:01 10:20:00" -OffsetTimeOriginal="+02:00"
call "$(reg 1 "$G/o0.jpg" "$G/o1.jpg" "$G/o2.jpg")" "$(ctx 2 1 2 3)"
expect 2 '.cameras | map([.offsetTime, .firstEpochMs, .lastEpochMs])' '[["+01:00",1714558800000,1714560000000]]' \
  "first offset text, span"

jpeg "$G/undated.jpg"
touch -d @1714559400 "$G/undated.jpg"
call "$(reg 1 "$G/undated.jpg")" "$(ctx 2 1)"
expect 2 '.cameras | map([.missingTimeCount, .firstEpochMs, .lastEpochMs])' '[[1,1714559400000,1714559400000]]' \
  "undated photo: mtime in ms"

# --- 3. the axis through the command ----------------------------------------------------------
A="$T/A"
mkdir -p "$A"
for n in 0 100 600 601; do jpeg "$A/t$n.jpg"; touch -d "@$n" "$A/t$n.jpg"; done
jpeg "$A/dated.jpg" -DateTimeOriginal="1970:01:01 00:01:40"
call "$(reg 1 "$A/t100.jpg" "$A/t0.jpg" "$A/t600.jpg" "$A/t601.jpg" "$A/dated.jpg")" \
  "$(ctx 2 2)" "$(ctx 3 2 3)" "$(ctx 4 2 4)" "$(ctx 5 3 5 2 4)" "$(ctx 6 1)"
has_text 2 '"timeAxis":{"segments":[{"tStart":-30.0,"tEnd":30.0,"xStart":0.0,"xEnd":60.0,"compressedGap":false}],"totalX":60.0}' \
  "one time"
has_text 3 '"timeAxis":{"segments":[{"tStart":0.0,"tEnd":600.0,"xStart":0.0,"xEnd":600.0,"compressedGap":false}],"totalX":600.0}' \
  "600 s apart"
expect 4 '.timeAxis | [(.segments | map([.compressedGap, ((.xEnd - .xStart) * 1e6 | round)])), (.totalX * 1e5 | round)]' \
  '[[[false,1000000],[true,120266445],[false,1000000]],12226644]' "601 s apart"
has_text 5 '"timeAxis":{"segments":[{"tStart":70.0,"tEnd":130.0,"xStart":0.0,"xEnd":60.0,"compressedGap":false}],"totalX":60.0}' \
  "one dated photo: the undated ones left off"
has_text 6 '"timeAxis":{"segments":[{"tStart":70.0,"tEnd":130.0,"xStart":0.0,"xEnd":60.0,"compressedGap":false}],"totalX":60.0}' \
  "none dated: mtimes"

# --- 4. preview -----------------------------------------------------------------------------------
CONFIG='{"template":"textNumber","text":"x","separator":"_","startNumber":1,"automaticDigits":true,"extraLeadingZero":false,"orderMode":"captureTime","cameraOffsetsSecs":{}}'
EXACT="$(jq -cn --arg p "$C/p1.jpg" --arg q "$C/p3.jpg" --argjson c "$CONFIG" \
  '{inputs: ([$p, $q] | map({path: ., cameraId: "c", cameraLabel: "C", mtimeSecs: 0})), config: ($c | .template = "exactName")}')"
call "$(cmd 1 preview_batch_rename "$EXACT")"
expect 1 . '{"error":"Select one photo and enter a name without the extension.","items":[],"totalFilesToMove":0,"changedCount":0}' \
  "refused plan"

# --- 5. and 6. clock offset --------------------------------------------------------------------------
MINUTES='[0,1,3,4,7,9,10,12,15,16,18,21,22,25,27,30,31,34,36,37,40,43,44,47,49,51,52,55,57,59]'
# inputs MINUTES BEHIND_MS SECOND: both cameras at the same moments, the target BEHIND_MS behind.
inputs() {
  jq -cn --argjson m "$1" --argjson behind "$2" --argjson sec "$3" '
    [$m[] | (1714559400000 + . * 60000 + $sec * 1000) as $t |
      {path: "/r/\(.).jpg", cameraId: "ref", cameraLabel: "Ref", captureEpochMs: $t, mtimeSecs: 0},
      {path: "/t/\(.).jpg", cameraId: "tgt", cameraLabel: "Tgt", captureEpochMs: ($t - $behind), mtimeSecs: 0}]'
}
offset() { # id inputs config [reference target]
  cmd "$1" suggest_camera_offset_cmd "$(jq -cn --argjson i "$2" --argjson c "$3" --arg r "${4:-ref}" --arg t "${5:-tgt}" \
    '{inputs: $i, referenceCameraId: $r, targetCameraId: $t, config: $c}')"
}
BASE="$(inputs "$MINUTES" 300000 0)"
with() { jq -c "$1" <<<"$CONFIG"; }
MANUAL="$(jq -c 'map(if .cameraId == "tgt" then del(.captureEpochMs) else . end)' <<<"$BASE")"
MANUAL_CONFIG="$(jq -c --argjson i "$BASE" \
  '.manualDatesMs = ($i | map(select(.cameraId == "tgt") | {(.path): .captureEpochMs}) | add)' <<<"$CONFIG")"
THIRD="$(jq -c '. + [range(0; 40) | {path: "/o/\(.).jpg", cameraId: "other", cameraLabel: "O",
  captureEpochMs: (1714559400000 + . * 97000), mtimeSecs: 0}]' <<<"$BASE")"
ELEVEN="$(jq -cn --argjson m "$MINUTES" '
  [$m[:11][] | {path: "/r/\(.).jpg", cameraId: "ref", cameraLabel: "R", captureEpochMs: (1714559400000 + . * 60000), mtimeSecs: 0}]
  + [range(0; 100) | {path: "/t/\(.).jpg", cameraId: "tgt", cameraLabel: "T", captureEpochMs: (1714559400000 + . * 37000), mtimeSecs: 0}]')"
EVEN="$(inputs "$(jq -cn '[range(0; 60; 2)]')" 0 0)"
call "$(offset 1 "$BASE" "$CONFIG")" \
  "$(offset 2 "$BASE" "$(with '.cameraOffsetsSecs.ref = 120')")" \
  "$(offset 3 "$BASE" "$(with '.cameraOffsetsSecs.tgt = 999')")" \
  "$(offset 4 "$BASE" "$(with '.cameraTzOffsetsMins.tgt = 60')")" \
  "$(offset 5 "$(inputs "$MINUTES" 310000 30)" "$CONFIG")" \
  "$(offset 6 "$MANUAL" "$MANUAL_CONFIG")" \
  "$(offset 7 "$THIRD" "$CONFIG")" \
  "$(offset 8 "$BASE" "$CONFIG" ref ref)" \
  "$(offset 9 "$ELEVEN" "$CONFIG")" \
  "$(offset 10 "$EVEN" "$CONFIG")" \
  "$(offset 11 "$MANUAL" "$CONFIG")"
expect 1 . '{"supported":true,"offsetSecs":300,"offsetMs":300000,"matchingMinutes":30,"agreeingSections":3,"reason":"Activity hypothesis: +00:05:00 · 30 matching minutes, 3/3 session sections agree. Confirm with the frames below."}' \
  "worked example"
for c in "2 420" "3 300" "4 -3300" "5 310" "6 300" "7 300"; do
  set -- $c
  expect "$1" '[.supported, .offsetSecs, .offsetMs]' "[true,$2,$(($2 * 1000))]" "variant $1"
done
expect 4 '.reason | test("^Activity hypothesis: -00:55:00 · ")' true "negative offset text"
expect 8 . '{"supported":false,"offsetSecs":0,"offsetMs":0,"matchingMinutes":0,"agreeingSections":0,"reason":"Select a different camera to align against the reference camera."}' \
  "same camera"
expect 9 . '{"supported":false,"offsetSecs":0,"offsetMs":0,"matchingMinutes":0,"agreeingSections":0,"reason":"Not enough shared activity. Select matching moments below."}' \
  "11 reference photos"
expect 10 '[.supported, .offsetSecs, .offsetMs, .matchingMinutes, .reason]' \
  '[false,0,0,30,"Activity is ambiguous or differs across the session. Use matching frames; no automatic correction selected."]' \
  "periodic activity"
expect 11 '[.supported, .reason]' '[false,"Not enough shared activity. Select matching moments below."]' \
  "undated target without manual dates"

# --- 7. similar frame -------------------------------------------------------------------------------------
S="$T/S"
mkdir -p "$S"
"$FX" jpeg --size 64x48 -o "$S/ref.jpg" >/dev/null || fail "fixture ref"
for n in 1 2 3; do "$FX" image --format png --size 64x48 --seed $n -o "$S/other$n.png" >/dev/null || fail "fixture png $n"; done
cp "$S/ref.jpg" "$S/copy.jpg"
head -c 500 /dev/urandom >"$S/junk.jpg"
NOTE="Visual estimate — verify manually before applying clock offset."
similar() {
  cmd "$1" find_similar_frame_cmd \
    "$(jq -cn --argjson r "$2" '{referenceFileId: $r, candidateFileIds: ($ARGS.positional | map(tonumber))}' --args "${@:3}")"
}
# ids: 1 ref, 2-4 other, 5 copy, 6 junk
SET=("$S/ref.jpg" "$S/other1.png" "$S/other2.png" "$S/other3.png" "$S/copy.jpg" "$S/junk.jpg")
call "$(reg 1 "${SET[@]}")" "$(similar 2 1 2 6 1 5 3 4)" "$(similar 3 1 1 2 3)" "$(similar 4 1 6 77)" "$(similar 5 42 2)" \
  "$(similar 6 6 2 3)" "$(similar 7 1 1 88)"
expect 2 . "$(jq -cn --arg p "$S/copy.jpg" --arg n "$NOTE" '{fileId: 5, path: $p, distance: 0.0, note: $n}')" "byte copy"
grep -q '^{"id":2,"ok":{"fileId":5,.*"distance":0.0,' <<<"$OUT" || fail "distance written as 0.0"
expect 3 '.fileId | IN(2, 3)' true "the reference is never its own match"
expect 4 . null "only an undecodable candidate"
expect 5 . "$(err "Reference photo not registered")" "unknown reference"
expect 6 '.err | startswith("Could not decode reference preview: ") and length > 40' true "undecodable reference"
expect 7 . null "no candidate left"
rm "$S/ref.jpg"
call "$(reg 1 "${SET[@]}")" "$(similar 2 1 91 92)" "$(similar 3 1 1)"
expect 2 . null "all unregistered: the deleted reference is not decoded"
expect 3 . null "only the reference listed"

# 200 identical candidates registered in reverse order: the first listed wins at any thread count.
M="$T/M"
mkdir -p "$M"
"$FX" jpeg --size 64x48 -o "$M/ref.jpg" >/dev/null
"$FX" image --format png --size 64x48 --seed 9 -o "$M/c000.png" >/dev/null
MANY=()
for i in $(seq -f %03g 200 -1 1); do cp "$M/c000.png" "$M/c$i.png"; MANY+=("$M/c$i.png"); done
for threads in 1 8; do
  call --threads "$threads" -- "$(reg 1 "$M/ref.jpg" "${MANY[@]}")" "$(similar 2 1 $(seq 2 201))" \
    "$(similar 3 1 $(seq 201 -1 2))"
  expect 2 .fileId 2 "first listed wins at $threads threads"
  expect 3 .fileId 201 "first listed wins at $threads threads (reversed list)"
done

# Cached thumbnails: no file decodes during the search; without the cache rows, one per candidate plus one.
W="$T/W"
mkdir -p "$W"
"$FX" jpeg --size 640x480 -o "$W/ref.jpg" >/dev/null
for n in 1 2 3; do "$FX" image --format png --size 640x480 --seed $n -o "$W/c$n.png" >/dev/null; done
cp "$W/ref.jpg" "$W/copy.jpg"
WSET=("$W/ref.jpg" "$W/c1.png" "$W/c2.png" "$W/c3.png" "$W/copy.jpg")
decodes() { ok "$1" | jq .frame_file_decodes; }
call "$(reg 1 "${WSET[@]}")" "$(cmd 2 open_catalog "$(jq -cn --arg p "$W" '{path: $p}')")" \
  "$(img 3 /thumb/1)" "$(img 4 /thumb/2)" "$(img 5 /thumb/3)" "$(img 6 /thumb/4)" "$(img 7 /thumb/5)" \
  '{"id":8,"idle":true}' '{"id":9,"stats":true}' "$(similar 10 1 2 3 4 5)" '{"id":11,"stats":true}'
expect 10 .fileId 5 "cached: the copy"
[[ "$(decodes 11)" == "$(decodes 9)" ]] || fail "cached thumbnails: decodes $(decodes 9) -> $(decodes 11)"
rm -f "$W"/.korvid-cache*
call "$(reg 1 "${WSET[@]}")" '{"id":2,"stats":true}' "$(similar 3 1 2 3 4 5)" '{"id":4,"stats":true}'
expect 3 .fileId 5 "uncached: the copy"
[[ "$(decodes 4)" == "$(($(decodes 2) + 5))" ]] || fail "uncached: decodes $(decodes 2) -> $(decodes 4)"

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "invoke_rename_context: ok"
