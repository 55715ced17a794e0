#!/usr/bin/env bash
# Export batches through zs-invoke: the empty batch, refusals before any work,
# the worker count, numbering per output folder, result order and error lines,
# progress events, the link log, cancel and pruning, one export at a time, a
# worker fault, and the social-media preset read back with exiftool.
set -uo pipefail
export LC_ALL=C
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"
FX="$ZS_BIN/zs-fixtures"
TOOL="$ZS_BIN/zs-tool"
R="$QUILLMAR_GALLERY_WORK_ROOT"
S="$T/s"
mkdir -p "$S"

# req ID PATHS-JSON [KEY=JSON...]: run_export_batch_cmd with the base request
# (custom folder $S/out, jpg, sequence "Pfx" from 1) and fields replaced.
req() {
  local id="$1" paths="$2"; shift 2
  local j
  j="$(jq -cn --argjson p "$paths" --arg out "$S/out" '{photoPaths: $p, destination: {custom: {path: $out}},
    format: "jpg", quality: 90, webpLossless: false, tiffCompression: "none", colorSpace: "srgb",
    resizeMode: "original", targetWidth: 0, targetHeight: 0, allowEnlarging: false, rawSource: "embeddedJpeg",
    copyExifGps: false, useSequence: true, sequencePrefix: "Pfx", sequenceStart: 1, automaticDigits: true,
    extraLeadingZero: false}')"
  for kv in "$@"; do j="$(jq -c --argjson v "${kv#*=}" ".${kv%%=*} = \$v" <<<"$j")"; done
  jq -cn --argjson id "$id" --argjson r "$j" '{id: $id, cmd: "run_export_batch_cmd", args: {request: $r}}'
}
custom() { jq -cn --arg p "$1" '{custom: {path: $p}}'; }
running() { cmd "$1" is_export_running_cmd '{}'; }
cancel() { cmd "$1" cancel_export_batch_cmd '{}'; }
social() { cmd "$1" run_social_media_export_cmd "$(jq -cn --argjson p "$2" --arg f "$3" '{photoPaths: $p, currentFolder: $f}')"; }
# The payloads of the export events seen so far in the session.
progress() { jq -c 'select(.event == "export-progress") | .payload' <<<"$EVENTS"; }
# paths FILE N: a JSON list of FILE N times.
paths() { jq -cn --arg f "$1" --argjson n "$2" '[range($n)] | map($f)'; }
names() { ls -A "$1" 2>/dev/null | tr '\n' ' '; }
tree_hash() { find "$1" -printf '%P %y %s\n' | sort | sha256sum; }

"$FX" jpeg --size 64x48 -o "$S/IMG_1.jpg" >/dev/null || fail "fixture jpeg"
for i in 2 3 4 5; do cp "$S/IMG_1.jpg" "$S/IMG_$i.jpg"; done
FIVE="$(jq -cn --arg s "$S" '[range(1; 6)] | map("\($s)/IMG_\(.).jpg")')"

# --- 1. the empty batch ----------------------------------------------------------
call -- "$(req 1 '[]' 'sequencePrefix=".x"')" "$(running 2)"
expect 1 . '{"exportedCount":0,"failedCount":0,"outputFolders":[],"exportedPaths":[],"errors":[],"cancelled":false}' \
  "empty batch"
[[ "$(progress)" == '{"completed":0,"total":0,"currentFile":"","outputFolder":"","done":true,"cancelled":false}' ]] ||
  fail "empty batch events: $(progress)"
expect 2 . false "running after the empty batch"
[[ ! -e "$S/out" ]] || fail "empty batch made its folder"

# --- 2. refusals before work ------------------------------------------------------
refused() { # id message
  expect "$1" . "$(jq -cn --arg m "$2" '{exportedCount: 0, failedCount: 5, outputFolders: [], exportedPaths: [],
    errors: [$m], cancelled: false}')" "refusal: $2"
  [[ "$(progress)" == '{"completed":5,"total":5,"currentFile":"","outputFolder":"","done":true,"cancelled":false}' ]] ||
    fail "refusal events ($2): $(progress)"
}
before="$(tree_hash "$T")"
call -- "$(req 1 "$FIVE" 'sequencePrefix=".x"')"
refused 1 "Sequence prefix cannot start with a dot ('.')."
call -- "$(req 1 "$FIVE" "destination=$(jq -cn --arg s "$S" '{shootExport: {shootDir: $s, folderName: "../out"}}')")"
refused 1 "Export folder name must be a single folder name: '../out'"
[[ "$(tree_hash "$T")" == "$before" ]] || fail "a refused batch changed the tree"
call -- "$(req 1 "$FIVE" 'format="gif"')"
expect 1 . '{"err":"invalid args `request` for command `run_export_batch_cmd`: unknown variant `gif`, expected one of `jpg`, `png`, `tiff8`, `tiff16`, `webp`"}' \
  "gif format"
[[ -z "$(progress)" ]] || fail "an unreadable request sent events"

# --- 3. workers -------------------------------------------------------------------
GiB=1073741824
while IFS='|' read -r n settings want; do
  out="$S/w-$n-${settings//[=,]/_}"
  ZS_TEST_SET="$settings" call -- "$(req 1 "$(paths "$S/IMG_1.jpg" "$n")" "destination=$(custom "$out")")"
  first="$(progress | head -1 | jq -r .currentFile)"
  [[ "$first" == "$want" ]] || fail "workers for $n photos, $settings: '$first', want '$want'"
  expect 1 .exportedCount "$n" "workers batch $n $settings"
  rm -rf "$out"
done <<LIST
1|logical_cpus=8,phys_mem=$((32 * GiB))|Starting (1 threads)…
7|logical_cpus=8,phys_mem=$((32 * GiB))|Starting (6 threads)…
7|logical_cpus=8,phys_mem=$((8 * GiB))|Starting (2 threads)…
7|logical_cpus=0,phys_mem=0|Starting (2 threads)…
3|logical_cpus=2,phys_mem=$((64 * GiB))|Starting (2 threads)…
LIST

# --- 4. numbering -------------------------------------------------------------------
seq_names() { # prefix from to digits: "Pfx01.jpg Pfx02.jpg ..."
  local out="" i
  for ((i = $2; i <= $3; i++)); do printf -v one "%s%0${4}d.jpg " "$1" "$i"; out+="$one"; done
  echo "$out"
}
while IFS='|' read -r n fields want; do
  out="$S/n-$RANDOM$RANDOM"
  # shellcheck disable=SC2086
  call -- "$(req 1 "$(paths "$S/IMG_1.jpg" "$n")" "destination=$(custom "$out")" $fields)"
  [[ "$(names "$out")" == "$want" ]] || fail "numbering $n photos, $fields: $(names "$out")"
  rm -rf "$out"
done <<LIST
9|sequenceStart=1|$(seq_names Pfx 1 9 2)
100|sequenceStart=1|$(seq_names Pfx 1 100 3)
1|sequenceStart=0|Pfx00.jpg 
3|sequenceStart=4294967295|Pfx4294967295 (1).jpg Pfx4294967295 (2).jpg Pfx4294967295.jpg 
1|sequenceStart=7 automaticDigits=false|Pfx007.jpg 
1|sequenceStart=7 automaticDigits=false customDigits=20|Pfx000000000007.jpg 
1|sequenceStart=7 automaticDigits=false customDigits=12 extraLeadingZero=true|Pfx000000000007.jpg 
1|sequenceStart=7 automaticDigits=false customDigits=0|Pfx7.jpg 
1|sequenceStart=7 automaticDigits=false customDigits=0 extraLeadingZero=true|Pfx7.jpg 
2|sequenceStart=9 automaticDigits=false customDigits=0|Pfx10.jpg Pfx9.jpg 
2|sequenceStart=9 automaticDigits=false customDigits=0 extraLeadingZero=true|Pfx10.jpg Pfx9.jpg 
LIST
# Per-photo folders: each folder numbers its own photos with its own digits.
mkdir -p "$S/A" "$S/B"
for f in a1 a2 a3; do cp "$S/IMG_1.jpg" "$S/A/$f.jpg"; done
for f in b1 b2; do cp "$S/IMG_1.jpg" "$S/B/$f.jpg"; done
ABABA="$(jq -cn --arg s "$S" '["A/a1", "B/b1", "A/a2", "B/b2", "A/a3"] | map("\($s)/\(.).jpg")')"
call -- "$(req 1 "$ABABA" 'destination={"perPhotoSubdir":{"subdirName":"output"}}')"
expect 1 .outputFolders "$(jq -cn --arg s "$S" '["\($s)/A/output", "\($s)/B/output"]')" "per-photo folders"
expect 1 .exportedPaths "$(jq -cn --arg s "$S" '["A/output/Pfx01", "B/output/Pfx01", "A/output/Pfx02",
  "B/output/Pfx02", "A/output/Pfx03"] | map("\($s)/\(.).jpg")')" "per-photo numbering"
# Stems without a sequence (whose prefix is then never looked at); a path without a file name.
mkdir -p "$S/st"
"$FX" raw --layout nef --preview 320x240 -o "$S/st/a.b.c.NEF" >/dev/null || fail "fixture nef"
cp "$S/IMG_1.jpg" "$S/st/.hidden"; cp "$S/IMG_1.jpg" "$S/st/plain"
call -- "$(req 1 "[\"$S/st/a.b.c.NEF\",\"$S/st/.hidden\",\"$S/st/plain\",\"$S/st/..\"]" useSequence=false 'sequencePrefix=".x"' \
  "destination=$(custom "$S/st/out")")"
[[ "$(names "$S/st/out")" == ".hidden.jpg a.b.c.jpg plain.jpg " ]] || fail "plain stems: $(names "$S/st/out")"
expect 1 .errors "$(jq -cn --arg p "$S/st/.." '["\($p): image decode error: source photo is not a regular file"]')" \
  "path without a file name"
[[ "$(progress | jq -r 'select(.completed > 0 and (.done | not)) | .currentFile' | sort | tr '\n' ' ')" == \
  ".hidden $S/st/.. a.b.c.NEF plain " ]] || fail "file-name texts: $(progress)"

# --- 5. order, error lines, events, link log ----------------------------------------
mkdir -p "$S/o/x.jpg"
ORDER="$(jq -cn --arg s "$S" '["\($s)/IMG_1.jpg", "\($s)/IMG_2.jpg", "\($s)/o/x.jpg", "\($s)/IMG_3.jpg",
  "\($s)/IMG_4.jpg", "\($s)/IMG_5.jpg"]')"
ZS_TEST_SET=export_delay_ms=500,export_delay_name=IMG_1.jpg,logical_cpus=4,phys_mem=$((64 * GiB)) \
  call -- "$(req 1 "$ORDER" "destination=$(custom "$S/o/out")")"
expect 1 . "$(jq -cn --arg s "$S" '{exportedCount: 5, failedCount: 1, outputFolders: ["\($s)/o/out"],
  exportedPaths: ["Pfx01", "Pfx02", "Pfx04", "Pfx05", "Pfx06"] | map("\($s)/o/out/\(.).jpg"),
  errors: ["\($s)/o/x.jpg: image decode error: source photo is not a regular file"], cancelled: false}')" \
  "order and errors"
counts="$(progress | jq -r 'select(.done | not) | .completed' | sort -n | tr '\n' ' ')"
[[ "$counts" == "0 1 2 3 4 5 6 " ]] || fail "event counts: $counts"
[[ "$(progress | tail -1)" == "$(jq -cn --arg o "$S/o/out" '{completed: 6, total: 6, currentFile: "",
  outputFolder: $o, done: true, cancelled: false}')" ]] || fail "last event: $(progress | tail -1)"
[[ "$(progress | jq -r 'select(.done) | .done' | wc -l)" == 1 ]] || fail "more than one last event"
links="$(cat "$R/photo-links-v1.tsv" 2>/dev/null)"
for f in 01 02 04 05 06; do
  [[ "$(grep -cF "$S/o/out/Pfx$f.jpg"$'\tExport\t' <<<"$links")" == 1 ]] || fail "link log line of Pfx$f"
done
[[ "$(grep -c "$S/o/" <<<"$links")" == 5 ]] || fail "link log lines of the batch: $(grep -c "$S/o/" <<<"$links")"

# --- 6. cancel ------------------------------------------------------------------------
# A and B have their output folders already (kept even when empty); C's is made by the batch.
mkdir -p "$S/c/A/output" "$S/c/B/output" "$S/c/C"
for i in $(seq 1 10); do cp "$S/IMG_1.jpg" "$S/c/A/a$i.jpg"; done
for i in $(seq 1 5); do cp "$S/IMG_1.jpg" "$S/c/B/b$i.jpg"; cp "$S/IMG_1.jpg" "$S/c/C/c$i.jpg"; done
CAN="$(jq -cn --arg s "$S/c" '[range(1; 11) | "\($s)/A/a\(.).jpg"] + [range(1; 6) | "\($s)/B/b\(.).jpg"] +
  [range(1; 6) | "\($s)/C/c\(.).jpg"]')"
ZS_TEST_SET=export_delay_ms=300,logical_cpus=1 open_invoke
send "$(req 1 "$CAN" 'destination={"perPhotoSubdir":{"subdirName":"output"}}')"
await_event
ask "$(cancel 2)"
await 1
ask "$(running 3)"
ask "$(req 4 '["'"$S/IMG_1.jpg"'"]' "destination=$(custom "$S/c/after")")"
ask "$(cancel 5)"
close_invoke
expect 2 . true "cancel during the batch"
expect 1 .cancelled true "cancelled result"
done_count="$(ok 1 | jq '.exportedCount + .failedCount')"
((done_count < 20)) || fail "cancelled batch finished $done_count photos"
expect 1 .outputFolders "$(jq -cn --arg s "$S/c" '["\($s)/A/output", "\($s)/B/output"]')" "folders after cancel"
[[ -d "$S/c/B/output" && ! -e "$S/c/C/output" ]] || fail "pruning: B $(names "$S/c/B") C $(names "$S/c/C")"
last="$(progress | jq -c 'select(.total == 20)' | tail -1)"
[[ "$(jq -c '[.done, .cancelled, .completed]' <<<"$last")" == "[true,true,$done_count]" ]] || fail "last event: $last"
expect 3 . false "running after the cancel"
expect 4 .exportedCount 1 "export after the cancel"
expect 5 . false "cancel with nothing running"

# --- 7. one at a time, a worker fault ---------------------------------------------------
ZS_TEST_SET=export_delay_ms=300,logical_cpus=1 open_invoke
send "$(req 1 "$FIVE" "destination=$(custom "$S/one")")"
await_event
ask "$(req 2 "$FIVE" "destination=$(custom "$S/two")")"
await 1
close_invoke
expect 2 . '{"err":"A background export is already running. Cancel it or wait for it to finish."}' "second export"
expect 1 '[.exportedCount, .cancelled]' '[5,false]' "first export goes on"
[[ ! -e "$S/two" ]] || fail "the refused export made its folder"

ZS_TEST_SET=export_fault_name=IMG_2.jpg,logical_cpus=2 open_invoke
ask "$(req 1 "$FIVE" "destination=$(custom "$S/fault")")"
fault_events="$(progress)"
ask "$(running 2)"
ask "$(req 3 '["'"$S/IMG_1.jpg"'"]' "destination=$(custom "$S/after-fault")")"
close_invoke
[[ "$(ok 1 | jq -r .err)" =~ ^task\ [0-9]+\ panicked\ with\ message\ export\ fault\ \(test\)$ ]] ||
  fail "worker fault: $(ok 1)"
[[ -n "$fault_events" && "$(jq -r 'select(.done) | .done' <<<"$fault_events")" == "" ]] ||
  fail "events of the faulted batch: $fault_events"
expect 2 . false "running after the fault"
expect 3 .exportedCount 1 "export after the fault"

# --- 8. the social-media preset -----------------------------------------------------------
W="$S/Wedding"
mkdir -p "$W/Export"
"$FX" jpeg --size 3000x2000 -o "$W/IMG_1.jpg" >/dev/null || fail "fixture large jpeg"
exiftool -q -overwrite_original -Make=Zelnor -Model=ZS-1 -GPSLatitude=48.8583 -GPSLatitudeRef=N \
  -GPSLongitude=2.2945 -GPSLongitudeRef=E "$W/IMG_1.jpg" || fail "exiftool gps"
"$FX" jpeg --size 1000x800 -o "$W/small.jpg" >/dev/null || fail "fixture small jpeg"
"$FX" raw --layout nef --preview 640x480 -o "$W/DSC_1.NEF" >/dev/null || fail "fixture nef"
call -- "$(social 1 "[\"$W/IMG_1.jpg\",\"$W/small.jpg\",\"$W/DSC_1.NEF\"]" "$W/Export")"
expect 1 . "$(jq -cn --arg w "$W" '{exportedCount: 3, failedCount: 0, outputFolders: ["\($w)/Social"],
  exportedPaths: ["IMG_1", "small", "DSC_1"] | map("\($w)/Social/\(.).jpg"), errors: [], cancelled: false}')" \
  "social export"
got="$(exiftool -n -s3 -FileType -ImageWidth -ImageHeight -GPS:GPSLatitude -GPS:GPSLongitude -IFD0:Make \
  "$W/Social/IMG_1.jpg" | paste -sd '|')"
[[ "$got" == "JPEG|2048|1365|48.8583|2.2945|Zelnor" ]] || fail "social IMG_1: $got"
[[ "$(exiftool -s3 -ImageWidth -ImageHeight "$W/Social/small.jpg" | paste -sd x)" == "1000x800" ]] ||
  fail "social small source was enlarged"
[[ "$(exiftool -s3 -FileType -ImageWidth -ImageHeight "$W/Social/DSC_1.jpg" | paste -sd '|')" == "JPEG|640|480" ]] ||
  fail "social NEF from its preview: $(exiftool -s3 -FileType -ImageWidth -ImageHeight "$W/Social/DSC_1.jpg")"
"$TOOL" icc srgb -o "$T/srgb.icc" >/dev/null
exiftool -b -ICC_Profile "$W/Social/IMG_1.jpg" >"$T/got.icc"
cmp -s "$T/srgb.icc" "$T/got.icc" || fail "social output does not carry the sRGB profile"
dqt() { local h; h="$(od -An -tx1 -v "$1" | tr -d ' \n')"; h="${h#*ffdb}"; echo "${h:0:260}"; }
"$TOOL" encode-jpeg "$W/small.jpg" --quality 92 -o "$T/q92.jpg" >/dev/null || fail "encode-jpeg"
[[ -n "$(dqt "$T/q92.jpg")" && "$(dqt "$W/Social/IMG_1.jpg")" == "$(dqt "$T/q92.jpg")" ]] ||
  fail "social quality is not 92"
# The shoot folder itself; the social folder name as stored.
mkdir -p "$S/Trip"; cp "$S/IMG_1.jpg" "$S/Trip/t.jpg"
set_social() { # id value
  local s
  s="$("$I" <<<'{"id":1,"cmd":"get_settings"}' | jq -c '.ok')"
  cmd "$1" save_settings "$(jq -c --arg v "$2" '{settings: (.workflowSuffixes.social = $v)}' <<<"$s")"
}
call -- "$(social 1 "[\"$S/Trip/t.jpg\"]" "$S/Trip")" "$(set_social 2 "  ")" "$(social 3 "[\"$S/Trip/t.jpg\"]" "$S/Trip")" \
  "$(set_social 4 " Web Posts")" "$(social 5 "[\"$S/Trip/t.jpg\"]" "$S/Trip/ Web Posts")"
expect 1 .exportedPaths "[\"$S/Trip/Social/t.jpg\"]" "social from the shoot folder"
expect 3 .exportedPaths "[\"$S/Trip/Social/t (1).jpg\"]" "blank social name"
expect 5 .exportedPaths "[\"$S/Trip/ Web Posts/t.jpg\"]" "social name kept untrimmed"
call -- "$(social 1 '[]' "$S/Trip")" "$(running 2)"
expect 1 .exportedCount 0 "empty social export"
expect 2 . false "running after the empty social export"

((failures == 0)) || exit 1
echo "invoke_export: all checks passed"
