#!/usr/bin/env bash
# The batch-rename planner through zs-tool rename-plan: photo lists and
# settings read from files by the command readers, the preview as answered.
set -uo pipefail
T="$ZS_BIN/zs-tool"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
tmp="$(realpath "$tmp")"

F="$tmp/F"; mkdir -p "$F"
touch "$F/IMG_0101.CR2" "$F/IMG_0101.JPG" "$F/IMG_0101.xmp" "$F/IMG_0102.CR2"
photo() { jq -cn --arg p "$1" --argjson ms "$2" '{path:$p, cameraId:"cam", cameraLabel:"Cam", captureEpochMs:$ms, mtimeSecs:0}'; }
one="$(photo "$F/IMG_0101.CR2" 1714559400000)"
two="$(photo "$F/IMG_0102.CR2" 1714559400250)"
echo "[$one,$two]" >"$tmp/both.json"
echo "[$one]" >"$tmp/one.json"

# config TEMPLATE TEXT SEPARATOR START AUTO EXTRA [FILTER]: the settings in
# capture-time order, then the jq FILTER.
config() {
  jq -cn --arg t "$1" --arg text "$2" --arg sep "$3" --argjson start "$4" --argjson auto "$5" --argjson extra "$6" \
    '{template:$t, text:$text, separator:$sep, startNumber:$start, automaticDigits:$auto,
      extraLeadingZero:$extra, orderMode:"captureTime", cameraOffsetsSecs:{}} | '"${7:-.}" >"$tmp/config.json"
}
plan() { "$T" rename-plan --inputs "$tmp/$1.json" --config "$tmp/config.json"; }
names='[.items[] | [.operations[].to | split("/")[-1]] | join(", ")] | join("; ")'

# inputs | template | text | separator | start | auto | extra | new names
while IFS='|' read -r inputs t text sep start auto extra want; do
  config "$t" "$text" "$sep" "$start" "$auto" "$extra"
  if ! got="$(plan "$inputs" | jq -r "$names")"; then fail "$t $text: exited non-zero"; continue; fi
  [[ "$got" == "$want" ]] || fail "$t '$text' '$sep' $start $auto $extra: got $got, want $want"
done <<'EOF_CASES'
both|textNumber|Wedding|-|1|false|false|Wedding-001.CR2, Wedding-001.JPG, Wedding-001.xmp; Wedding-002.CR2
both|textNumber|Wedding|-|1|true|true|Wedding-001.CR2, Wedding-001.JPG, Wedding-001.xmp; Wedding-002.CR2
both|textNumber||_|7|true|false|07.CR2, 07.JPG, 07.xmp; 08.CR2
both|dateTime||_|1|false|false|20240501_103000.CR2, 20240501_103000.JPG, 20240501_103000.xmp; 20240501_103000_2.CR2
both|textDateTime|Wedding| |1|false|false|Wedding 20240501_103000.CR2, Wedding 20240501_103000.JPG, Wedding 20240501_103000.xmp; Wedding 20240501_103000_2.CR2
one|exactName|Portrait|_|1|false|false|Portrait.CR2, Portrait.JPG, Portrait.xmp
EOF_CASES

# The first example in full: members in their order, error null, the counts.
config textNumber Wedding - 1 false false
out="$(plan both)" || fail "plan exited non-zero"
[[ "$(jq -c 'keys_unsorted' <<<"$out")" == '["error","items","totalFilesToMove","changedCount"]' ]] ||
  fail "preview members: $out"
[[ "$(jq -c '.items[0] | keys_unsorted' <<<"$out")" == '["originalPath","originalName","newPath","newName","cameraId","cameraLabel","adjustedEpochMs","adjustedTimeText","companionLabels","operations","missingCaptureTime","skipped"]' ]] ||
  fail "item members: $out"
[[ "$(jq -c '.items[0].operations[0] | keys_unsorted' <<<"$out")" == '["from","to","kind"]' ]] || fail "operation members: $out"
want="$(jq -cn --arg f "$F" '{error:null, labels:["+JPG","+XMP"], times:["2024-05-01 10:30:00","2024-05-01 10:30:00.250"],
  first:[{from:"\($f)/IMG_0101.CR2",to:"\($f)/Wedding-001.CR2",kind:"primary"},
         {from:"\($f)/IMG_0101.JPG",to:"\($f)/Wedding-001.JPG",kind:"partner"},
         {from:"\($f)/IMG_0101.xmp",to:"\($f)/Wedding-001.xmp",kind:"sidecar"}],
  newPath:"\($f)/Wedding-001.CR2", total:4, changed:2}')"
got="$(jq -c '{error, labels:.items[0].companionLabels, times:[.items[].adjustedTimeText], first:.items[0].operations,
  newPath:.items[0].newPath, total:.totalFilesToMove, changed:.changedCount}' <<<"$out")"
[[ "$got" == "$want" ]] || fail "first example: got $got, want $want"

# A refusal, byte for byte as the command answers it.
config exactName Portrait _ 1 false false
out="$(plan both)"
[[ "$out" == '{"error":"Select one photo and enter a name without the extension.","items":[],"totalFilesToMove":0,"changedCount":0}' ]] ||
  fail "refusal: $out"
config insert IMG_0101 _ 1 false false '.orderMode = "filename"'
[[ "$(plan both | jq -r .error)" == "Select one folder, capture time order and no skipped photos." ]] ||
  fail "insert by file name: $(plan both)"

# A photo whose folder does not exist: only its own move, no error.
echo "[$(photo "$tmp/gone/IMG_1.CR2" 1714559400000)]" >"$tmp/gone.json"
config textNumber S _ 1 false false
[[ "$(plan gone | jq -c '[.error, [.items[].operations[].kind]]')" == '[null,["primary"]]' ]] || fail "missing folder: $(plan gone)"

# Reader messages are the command readers' own.
expect_reader_error() {
  local want="$1" err
  if err="$(plan both 2>&1 >/dev/null)"; then fail "accepted: $(cat "$tmp/config.json")"; return; fi
  [[ "$(jq -r .error <<<"$err")" == "$want" ]] || fail "reader error: $err, want $want"
}
config Textnumber Wedding - 1 false false
expect_reader_error 'unknown variant `Textnumber`, expected one of `textNumber`, `dateTime`, `textDateTime`, `insert`, `renumber`, `exactName`'
config textNumber Wedding - 1 false false
sed -i 's/"startNumber":1/"startNumber":1.0/' "$tmp/config.json"
expect_reader_error 'invalid type: floating point `1.0`, expected u32'
config textNumber Wedding - 1 false false
echo '[{"path":"x"}]' >"$tmp/bad.json"
if err="$("$T" rename-plan --inputs "$tmp/bad.json" --config "$tmp/config.json" 2>&1 >/dev/null)"; then
  fail "bad inputs accepted"
else
  [[ "$(jq -r .error <<<"$err")" == 'missing field `cameraId`' ]] || fail "inputs reader error: $err"
fi

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "rename_plan: ok"
