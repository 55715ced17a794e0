#!/usr/bin/env bash
# Numbered-series planning and capture stamps through zs-tool.
set -uo pipefail
T="$ZS_BIN/zs-tool"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

expect_json() {
  local want="$1"; shift
  local got
  if ! got="$("$T" "$@" | jq -c .)"; then fail "zs-tool $* exited non-zero"; return; fi
  [[ "$got" == "$want" ]] || fail "zs-tool $*: got $got, want $want"
}
expect_error() {
  local want="$1"; shift
  local err
  if err="$("$T" "$@" 2>&1 >/dev/null)"; then fail "zs-tool $* succeeded"; return; fi
  [[ "$(jq -r .error <<<"$err")" == "$want" ]] || fail "zs-tool $*: error $err, want $want"
}

# seq plan: selected | taken | example | flags | result (JSON) or message.
while IFS='|' read -r sel taken example flags want; do
  args=(seq plan --selected "$sel" --taken "$taken" --example "$example")
  [[ $flags == *r* ]] && args+=(--renumber)
  [[ $flags == *m* ]] && args+=(--missing-capture-time)
  if [[ $want == '['* ]]; then expect_json "$want" "${args[@]}"; else expect_error "$want" "${args[@]}"; fi
done <<'EOF_CASES'
Wedding_041,newA,newB,Wedding_042|||-|["Wedding_041","Wedding_041a","Wedding_041b","Wedding_042"]
Wedding_041,new1,new2,Wedding_042||Wedding_041|-|["Wedding_041","Wedding_041a","Wedding_041b","Wedding_042"]
Wedding_041,newA,newB,Wedding_042|Wedding_041a||-|["Wedding_041","Wedding_041b","Wedding_041c","Wedding_042"]
Wedding_041,Wedding_042y,newA,Wedding_043|||-|["Wedding_041","Wedding_042y","Wedding_042z","Wedding_043"]
Wedding_041,Wedding_042y,newA,newB,Wedding_043|||-|No suffix available after this number.
newB,Wedding_041,newA||=Wedding_041|-|["Wedding_041a","Wedding_041","Wedding_041b"]
IMG_005,DSC_1234,IMG_007|||r|["IMG_005","IMG_006","IMG_007"]
IMG_005,DSC_1234,IMG_007|IMG_006||r|Number range occupied or too narrow. Include the complete series.
IMG_005,DSC_1234,IMG_007|IMG_006a||r|["IMG_005","IMG_006","IMG_007"]
A_998,A_999,x|||r|Number range occupied or too narrow. Include the complete series.
IMG_005,IMG_006||=IMG_005|r|Use a numbered example without = to renumber.
Wedding_042,newA||Wedding_042|m|Assign missing capture times first, or use =042 for manual insertion.
Wedding_042,newA||=Wedding_042|m|["Wedding_042","Wedding_042a"]
Wedding_042,newA||Wedding_050|-|Select the example photo too. Enter its name without the extension.
Wedding_042,newA||newA|-|Enter an existing numbered name.
Wedding_042a,newA||Wedding_042a|-|Use a number without a letter.
Wedding_042,newA,Wedding_042a|||-|Include numbered neighbours or type an existing stem such as 042.
Wedding_001,Wedding_002,DSC_0001,DSC_0002|||-|Several sequences found. Enter one selected numbered stem, e.g. Wedding_042.
Wedding_041,new1,new2,Wedding_042|||-|Several sequences found. Enter one selected numbered stem, e.g. Wedding_042.
Wedding_041,Wedding_042,newA||=Wedding_041|-|For manual placement select only the anchor and new photos.
Wedding_042,Wedding_041|||-|Number order conflicts with capture time. Check clocks or use =042 with only the anchor and new photos.
newA,Wedding_041,Wedding_042|||-|Include the preceding photo or choose a manual anchor with =042.
Wedding_042,newA,Wedding_042a||Wedding_042|-|No free letter before the next photo. Use manual placement or renumber.
IMG_005,DSC_1234,IMG_007||=IMG_005|rm|Use a numbered example without = to renumber.
newA||Wedding_050|m|Assign missing capture times first, or use =042 for manual insertion.
EOF_CASES

expect_json '[{"prefix":"Wedding_","width":3,"number":42,"letter":"b"},{"prefix":"","width":4,"number":42,"letter":null},null,null,null,{"prefix":"X","width":16,"number":1234567890123456,"letter":null},null]' \
  seq split Wedding_042b 0042 IMG_042A IMG_42ab X12345678901234567 X1234567890123456 $'IMG_04\xd9\xa2'

expect_json '[["19700101_000000","1970-01-01 00:00:00"],["19691231_235959","1969-12-31 23:59:59"],["19700101_000000","1970-01-01 00:00:00"],["20000229_000000","2000-02-29 00:00:00"],["100000101_000000","10000-01-01 00:00:00"],["-0011231_235959","-001-12-31 23:59:59"]]' \
  capture-stamp 0 -1 999 951782400000 253402300800000 -62167219200001

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "sequences: ok"
