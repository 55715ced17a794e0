#!/usr/bin/env bash
# JPEG XR decodes in helper processes: a helper that stops (in each way the
# table below makes it) gives that photo an error answer with the helper's text
# while zs-invoke goes on answering and ends with status 0, and hanging helpers
# leave the other photos' decodes running.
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

# Each way a helper can stop: the thumbnail and the preview answer the helper's
# own text (not another codec's), and the program goes on.
STOPPED="The image decoder stopped on this file."
for trial in abort spin,decoder_helper_timeout_ms=400 hang,decoder_helper_timeout_ms=400 magic stage huge cut; do
  OUT="$(printf '%s\n' "{\"id\":1,\"register\":[\"$T/F/bad.jxr\"]}" '{"id":2,"img":"/thumb/1"}' \
    '{"id":3,"img":"/preview/1?active=1"}' '{"id":4,"cmd":"app_info"}' |
    ZS_TEST_SET="decoder_helper=$trial" "$I" --no-data-root)"
  [[ $? == 0 ]] || fail "$trial: zs-invoke failed"
  for id in 2 3; do
    [[ "$(line $id | jq .status)" != 200 && "$(line $id | jq -r .text)" == *"$STOPPED"* ]] ||
      fail "$trial: answer $id: $(line $id | jq -c '{status, text}')"
  done
  [[ "$(line 4 | jq -r '.ok.platform')" == linux ]] || fail "$trial: app_info: $(line 4)"
done

# Helpers that hang never hold every decode thread: a JPEG thumbnail asked for
# after more hanging JPEG XR ones than there are threads is answered first.
FX="$ZS_BIN/zs-fixtures"
"$FX" jpeg --size 64x48 -o "$T/F/late.jpg" >/dev/null || fail "fixture jpeg"
n=$(($(nproc) + 1))
paths=()
for ((k = 1; k <= n; k++)); do cp "$T/F/bad.jxr" "$T/F/hang$k.jxr"; paths+=("\"$T/F/hang$k.jxr\""); done
HANG=("{\"id\":1,\"register\":[$(IFS=,; echo "${paths[*]}"),\"$T/F/late.jpg\"]}")
for ((k = 1; k <= n; k++)); do HANG+=("{\"id\":$((100 + k)),\"img\":\"/thumb/$k\"}"); done
HANG+=("{\"id\":99,\"img\":\"/thumb/$((n + 1))\"}")
OUT="$(printf '%s\n' "${HANG[@]}" | ZS_TEST_SET=decoder_helper=hang,decoder_helper_timeout_ms=500 "$I" --no-data-root)"
[[ $? == 0 ]] || fail "hanging helpers: zs-invoke failed"
[[ "$(line 99 | jq .status)" == 200 ]] || fail "the JPEG thumbnail behind hanging helpers: $(line 99 | jq -c '{status, text}')"
first="$(grep -m1 '"status"' <<<"$OUT" | jq .id)"
[[ "$first" == 99 ]] || fail "the JPEG thumbnail waited for the hanging helpers (first answer: $first)"
[[ "$(grep -c "$STOPPED" <<<"$OUT")" == "$n" ]] || fail "hanging helpers: not every JPEG XR answered stopped"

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
