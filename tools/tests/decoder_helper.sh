#!/usr/bin/env bash
# JPEG XR decodes in helper processes: a helper that stops gives that photo an
# error answer while zs-invoke goes on answering and ends with status 0.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
mkdir -p "$T/F"

printf 'P6\n4 2\n255\n' >"$T/s.pnm"
printf '\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff\x80\x80\x80\x80\x80\x80\x80\x80\x80\x00\x00\x00' >>"$T/s.pnm"
JxrEncApp -i "$T/s.pnm" -o "$T/F/good.jxr" -q 1 >/dev/null 2>&1 || fail "JxrEncApp"
{ printf 'II\xbc\x01'; head -c 214 /dev/zero | tr '\0' 'Z'; } >"$T/F/bad.jxr"

LINES=("{\"id\":1,\"register\":[\"$T/F/bad.jxr\",\"$T/F/good.jxr\"]}" '{"id":2,"img":"/thumb/1"}'
  '{"id":3,"img":"/thumb/2"}' '{"id":4,"cmd":"app_info"}')
line() { grep -m1 "^{\"id\":$1," <<<"$OUT"; }

# Every helper aborts on its request: both photos are error answers, the
# program answers the next command and ends normally.
OUT="$(printf '%s\n' "${LINES[@]}" | ZS_TEST_SET=decoder_helper=abort "$I" --no-data-root)"
status=$?
[[ $status == 0 ]] || fail "zs-invoke ended with $status"
for id in 2 3; do
  [[ "$(line $id | jq .status)" != 200 ]] || fail "thumb $id answered 200 from a stopped helper: $(line $id)"
done
[[ "$(line 4 | jq -r '.ok.platform')" == linux ]] || fail "app_info after stopped helpers: $(line 4)"

# Helpers that work: the good photo decodes through one, the bad one is an error.
OUT="$(printf '%s\n' "${LINES[@]}" | "$I" --no-data-root)"
[[ $? == 0 ]] || fail "zs-invoke failed"
[[ "$(line 3 | jq .status)" == 200 ]] || fail "good JPEG XR thumbnail: $(line 3)"
[[ "$(line 2 | jq .status)" != 200 ]] || fail "bad JPEG XR thumbnail answered 200"
[[ "$(line 4 | jq -r '.ok.platform')" == linux ]] || fail "app_info: $(line 4)"

# The inputs that once crashed a decoding library (bench/fuzz/regressions):
# each photo's thumbnail and preview are error answers, its details answer, and
# the program goes on to answer app_info and ends with status 0.
R="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../bench/fuzz/regressions" && pwd)"
mkdir -p "$T/R"
LINES=()
n=0
for r in "$R"/*.hex; do
  f="$T/R/$(basename "$r" .hex)"
  printf '%b' "$(grep -v '^#' "$r" | tr -d ' \n' | sed 's/../\\x&/g')" >"$f"
  n=$((n + 1))
  LINES+=("{\"id\":$((n * 10)),\"register\":[\"$f\"]}" "{\"id\":$((n * 10 + 1)),\"img\":\"/thumb/$n\"}"
    "{\"id\":$((n * 10 + 2)),\"img\":\"/preview/$n\"}"
    "{\"id\":$((n * 10 + 3)),\"cmd\":\"get_photo_details\",\"args\":{\"fileId\":$n,\"fullRaw\":false}}")
done
(( n > 0 )) || fail "no regression files in $R"
LINES+=('{"id":9,"cmd":"app_info"}')
OUT="$(printf '%s\n' "${LINES[@]}" | "$I" --no-data-root)"
status=$?
[[ $status == 0 ]] || fail "zs-invoke ended with $status on the regression files"
for ((i = 1; i <= n; i++)); do
  for id in $((i * 10 + 1)) $((i * 10 + 2)); do
    [[ -n "$(line $id)" && "$(line $id | jq .status)" != 200 ]] || fail "regression file $i, answer $id: $(line $id)"
  done
  [[ -n "$(line $((i * 10 + 3)))" ]] || fail "regression file $i: no details answer"
done
[[ "$(line 9 | jq -r '.ok.platform')" == linux ]] || fail "app_info after the regression files: $(line 9)"

if (( failures )); then echo "$failures failure(s)" >&2; exit 1; fi
echo "decoder_helper: ok"
