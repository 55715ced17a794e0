#!/usr/bin/env bash
# Printing through zs-invoke: the items the print dialog is prepared from,
# and print jobs on the printer double (ZS_TEST_SET print_backend=fake…), a
# 600 dpi A4 device that logs its calls as {"print":…} lines.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"
F="$ZS_BIN/zs-fixtures"
mkdir -p "$T/p"
"$F" jpeg --size 300x200 -o "$T/p/a.jpg" >/dev/null || fail "fixture a"
"$F" jpeg --size 200x200 -o "$T/p/b.jpg" >/dev/null || fail "fixture b"
"$F" jpeg --size 200x300 -o "$T/p/c.jpg" >/dev/null || fail "fixture c"
"$F" jpeg --size 300x200 -o "$T/p/d.jpg" >/dev/null || fail "fixture d"
"$F" jpeg --size 300x200 -o "$T/p/e.jpg" >/dev/null || fail "fixture e"
printf 'not a photo' >"$T/p/broken.jpg"
printf 'x' >"$T/p/x.nef"
REG="$(reg 1 "$T/p/a.jpg" "$T/p/b.jpg" "$T/p/c.jpg" "$T/p/d.jpg" "$T/p/e.jpg" "$T/p/broken.jpg" "$T/p/x.nef")"
# print ID IDS [member=json ...]: a print_photos_native_cmd line, A4, fit, 1 cm unless given.
print() {
  local id="$1" ids="$2"; shift 2
  local a; a="$(jq -cn --argjson f "$ids" '{fileIds: $f, paperId: "a4", fitMode: "fit", rotateToFit: false, marginCm: 1, useFullRaw: false}')"
  for kv in "$@"; do a="$(jq -c --argjson v "${kv#*=}" ".${kv%%=*} = \$v" <<<"$a")"; done
  cmd "$id" print_photos_native_cmd "$a"
}
calls() { jq -c "select(.print) | .print | $1" <<<"$SIDE"; }

# prepare: a known id whose file is gone still gives an item with the fallbacks.
open_invoke
ask "$REG"
rm "$T/p/x.nef"
ask "$(cmd 2 prepare_print_photos_cmd '{"fileIds":[7],"useFullRaw":false}')"
expect 2 . '[{"fileId":7,"fileName":"x.nef","versionKey":"0_0_0","width":3000,"height":2000,"isRaw":true}]' "deleted x.nef"
ask "$(cmd 3 prepare_print_photos_cmd '{"fileIds":[99],"useFullRaw":false}')"
expect 3 . '[]' "unknown id"
ask "$(cmd 4 prepare_print_photos_cmd '{"fileIds":[],"useFullRaw":false}')"
expect 4 . '[]' "no ids"
ask "$(cmd 5 prepare_print_photos_cmd '{"fileIds":[3,1],"useFullRaw":false}')"
expect 5 '[.[] | [.fileId, .fileName, .width, .height, .isRaw]]' '[[3,"c.jpg",200,300,false],[1,"a.jpg",300,200,false]]' "two photos"
# Without a printer the paths are checked first.
ask "$(print 6 '[7, 99]')"
expect 6 . '{"err":"No valid photo files selected for printing."}' "nothing printable"
ask "$(print 7 '[1]')"
expect 7 . '{"err":"Printer did not return a device context"}' "no printer"
close_invoke

export ZS_TEST_SET=print_backend=fake,print_pages=2-3
call "$REG" "$(print 2 '[1,2,3,4,5]' rotateToFit=true)"
expect 2 . '{"printedPages":2,"cancelled":false}' "pages 2-3 of 5"
[[ "$(calls '[.call, .photo, .orientation]' | tr -d '\n')" == '["dialog",null,null]["page",2,"portrait"]["page",3,"portrait"]["end",null,null]' ]] ||
  fail "pages 2-3: $SIDE"
[[ "$(calls 'select(.call == "dialog") | [.document, .pages, .paperSize]')" == '["Zelnor Select — 5 Photos",5,9]' ]] ||
  fail "dialog: $SIDE"

export ZS_TEST_SET=print_backend=fake
# Rotate to fit: wider than tall is landscape, a square portrait; without it the dialog's orientation.
call "$REG" "$(print 2 '[1,2,3]' rotateToFit=true paperId='"10X15"')" "$(print 3 '[1,2,3]')"
expect 2 . '{"printedPages":3,"cancelled":false}' "rotate to fit"
[[ "$(calls 'select(.call == "page") | .orientation' | tr -d '\n')" == '"landscape""portrait""portrait""dialog""dialog""dialog"' ]] ||
  fail "orientations: $SIDE"
[[ "$(calls 'select(.call == "dialog") | [.paperSize, .custom]' | head -1)" == '[256,[1000,1500]]' ]] || fail "10X15: $SIDE"
# A landscape page of the 600 dpi device: the photo spans the turned box's width.
[[ "$(calls 'select(.call == "page" and .photo == 1) | .dest' | head -1)" == '[136,198,6544,4363]' ]] ||
  fail "landscape placement: $SIDE"

# Fill only when fitMode is exactly "fill"; the margin limited to 0 … 8 cm.
call "$REG" "$(print 2 '[1]' fitMode='"Fill"')" "$(print 3 '[1]' fitMode='"fill"' marginCm=-3)" \
  "$(print 4 '[1]' fitMode='"fill"' marginCm=12)"
[[ "$(calls 'select(.call == "page") | .dest' | tr -d '\n')" == '[136,1912,4488,2992][0,0,4760,6814][1790,1790,1180,3236]' ]] ||
  fail "fit mode and margins: $SIDE"
[[ "$(calls 'select(.call == "dialog") | .document' | head -1)" == '"Zelnor Select — a.jpg"' ]] || fail "one photo's name: $SIDE"

# A photo that cannot be rendered aborts the job: its text, no page count.
call "$REG" "$(print 2 '[1,2,6,4]')"
ok 2 | jq -en 'input | has("err") and (.err | length > 0)' >/dev/null || fail "render failure answered: $(ok 2)"
[[ "$(calls '[.call, .photo]' | tr -d '\n')" == '["dialog",null]["page",1]["page",2]["abort",3]' ]] || fail "abort: $SIDE"
[[ "$(calls 'select(.call == "abort") | .error')" == "$(ok 2 | jq -c .err)" ]] || fail "abort text: $SIDE"

# Nothing printable asks no dialog; a cancelled dialog is an answer, not an error.
call "$REG" "$(print 2 '[99]')"
expect 2 . '{"err":"No valid photo files selected for printing."}' "no dialog without photos"
[[ -z "$SIDE" ]] || fail "dialog without photos: $SIDE"
ZS_TEST_SET=print_backend=fake_cancel call "$REG" "$(print 2 '[1,2]')"
expect 2 . '{"printedPages":0,"cancelled":true}' "cancelled"

[[ $failures -eq 0 ]] && echo "print: all passed"
exit $((failures > 0))
