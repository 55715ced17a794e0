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

if (( failures )); then echo "$failures failure(s)" >&2; exit 1; fi
echo "decoder_helper: ok"
