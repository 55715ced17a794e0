#!/usr/bin/env bash
# Framed-print order drafts through zs-invoke against fake-gallery: 30 of 31
# photos prepared, the draft created with its selection hash, each master sent
# in offset-checked chunks and completed, the events of the run, the answer
# while the portal window is missing; failures and a cancel leave no working
# folder, and one left by an earlier process is gone after the next start.
set -uo pipefail
export LC_ALL=C
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/fake_gallery.bash"
FX="$ZS_BIN/zs-fixtures"
Z="$ZS_BIN/zs-tool"
S="$T/s"
mkdir -p "$S"

rules() { curl -s -o /dev/null -X POST --data-binary "$1" "http://127.0.0.1:$P/__fake/rules"; }
clear_rules() { curl -s -o /dev/null -X DELETE "http://127.0.0.1:$P/__fake/rules"; }
logged() { jq -c --arg m "$1" --arg p "$2" 'select(.method == $m and (.path | test($p)))' "$T/fake.log"; }
order() { # ID PATHS-JSON [TITLE]
  jq -cn --argjson id "$1" --argjson p "$2" --arg t "${3-}" \
    '{id: $id, cmd: "gallery_order_framed_print", args: ({photoPaths: $p} + (if $t == "" then {} else {title: $t} end))}'
}
events() { jq -c 'select(.event == "order-draft-progress") | .payload' <<<"$EVENTS"; }
work_folders() { ls -A "$C/order-drafts" 2>/dev/null | wc -l; }

TOKEN="at_$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
echo "{\"tokens\": {\"$TOKEN\": {}}}" >"$T/fake.json"
start_fake
export ZELNOR_SELECT_GALLERY_ORIGIN="http://127.0.0.1:$P"
export ZS_TEST_SET="sleep=record"
C="$QUILLMAR_GALLERY_WORK_ROOT/Connections/zelnor-gallery-local-$P"
printf '{"access_token":"%s","refresh_token":"rt_x","expires_at_unix":%s,"scope":"profile"}' "$TOKEN" \
  "$(( $(date +%s) + 3600 ))" | "$Z" gallery session save >/dev/null 2>>"$T/stderr" || fail "session save"
rules '[{"method":"POST","path":"/api/v2/me/portal-session","body":{"url":"https://portal.example/h","code":"c"}}]'

# 31 different photos.
for i in $(seq 1 31); do
  "$FX" jpeg --size "64x$((40 + i))" -o "$S/IMG_$i.jpg" >/dev/null || fail "fixture $i"
done
ALL="$(jq -cn --arg s "$S" '[range(1; 32)] | map("\($s)/IMG_\(.).jpg")')"
TWO="$(jq -c '.[:2]' <<<"$ALL")"

# --- 1. 30 of 31 photos, up to the portal step -----------------------------------
open_invoke
ask "$(order 1 "$ALL" '   ')"
close_invoke
[[ "$(ok 1)" == '{"err":"Failed to open portal window: not available yet"}' ]] || fail "order answer: $(ok 1)"
first="$(events | head -1)"
[[ "$(jq -r .message <<<"$first")" == "Maximum 30 photos per order — preparing the first 30 of 31 selected…" ]] ||
  fail "first event: $first"
[[ "$(jq -c keys_unsorted <<<"$first")" == '["stage","message","currentIndex","totalPhotos","uploadedBytes","totalBytes"]' ]] ||
  fail "event keys: $first"
stages="$(events | jq -r .stage | uniq | tr '\n' ' ')"
[[ "$stages" == "preparing uploading opening done " ]] || fail "stages: $stages"
last="$(events | tail -1)"
[[ "$(jq '.uploadedBytes == .totalBytes and .totalPhotos == 30' <<<"$last")" == true ]] || fail "last event: $last"
[[ "$(logged POST '/photos/init$' | wc -l)" == 30 ]] || fail "init calls: $(logged POST '/photos/init$' | wc -l)"
draft="$(logged POST '^/api/v2/order-drafts$' | head -1)"
[[ "$(jq -r '.body | fromjson | keys | join(",")' <<<"$draft")" == selection_hash ]] || fail "draft body: $draft"
# The hash: SHA-256 of the sorted master digests joined by line feeds (the fake keeps the digests).
digests="$(curl -s "http://127.0.0.1:$P/__fake/order-drafts" | jq -r '.[].photos[].sha256' | sort)"
want="$(printf '%s' "$digests" | sha256sum | cut -c1-64)"
[[ "$(jq -r '.body | fromjson | .selection_hash' <<<"$draft")" == "$want" ]] || fail "selection hash"
[[ "$(curl -s "http://127.0.0.1:$P/__fake/order-drafts" | jq '[.[].photos[] | select(.complete)] | length')" == 30 ]] ||
  fail "completed photos"
bad_chunk="$(logged PUT '/chunk$' | jq -c 'select(.query != ("offset=" + ([.headers[] | select(.[0] | ascii_downcase == "x-upload-offset") | .[1]][0])))')"
[[ -z "$bad_chunk" ]] || fail "chunk offset header: $bad_chunk"
[[ "$(work_folders)" == 0 ]] || fail "working folder after success"
portal="$(logged POST '/me/portal-session$' | tail -1 | jq -c '.body | fromjson')"
[[ "$(jq -r '.destination' <<<"$portal")" == create_order ]] || fail "portal body: $portal"

# --- 2. failures and refusals leave no working folder ------------------------------
rules '{"method":"POST","path":"/api/v2/order-drafts","status":500,"body":{"error":{"code":"x","message":"down"}}}'
call -- "$(order 2 "$TWO")" "$(order 3 '[]')"
[[ "$(ok 2 | jq -r .err)" == "API error 500"* ]] || fail "draft 500: $(ok 2)"
[[ "$(ok 3 | jq -r .err)" == "Select at least one photo to order a framed print." ]] || fail "empty: $(ok 3)"
[[ "$(work_folders)" == 0 ]] || fail "working folder after a failed draft"
clear_rules
rules '[{"method":"POST","path":"/api/v2/me/portal-session","body":{"url":"u","code":"c"}},
  {"method":"POST","path":"/api/v2/order-drafts","body":{"draft_id":7,"id":"od_x"},"times":1},
  {"method":"PUT","path":"/api/v2/order-drafts/*/chunk","status":503,"body":"{}"}]'
call -- "$(order 4 "$TWO")" "$(order 5 "$(jq -c '.[29:30]' <<<"$ALL")")"
[[ "$(ok 4 | jq -r .err)" == "Server did not return order draft_id" ]] || fail "numeric draft_id: $(ok 4)"
[[ "$(ok 5 | jq -r .err)" == "API error 503"* ]] || fail "chunk 503: $(ok 5)"
[[ "$(work_folders)" == 0 ]] || fail "working folder after a failed chunk"
clear_rules
ZS_TEST_SET="sleep=record,order_shrink_masters=1" call -- "$(order 6 "$(jq -c '.[30:31]' <<<"$ALL")")"
[[ "$(ok 6 | jq -r .err)" == "I/O error: failed to fill whole buffer at offset" ]] || fail "shrunk master: $(ok 6)"

# --- 3. a working folder of an earlier process goes at the next start ----------
mkdir -p "$C/order-drafts/0123456789abcdef0123456789abcdef/masters"
touch -d '1 hour ago' "$C/order-drafts/0123456789abcdef0123456789abcdef"
open_invoke
ask '{"id":1,"cmd":"app_info"}'
for _ in $(seq 200); do [[ "$(work_folders)" == 0 ]] && break; sleep 0.05; done
close_invoke
[[ "$(work_folders)" == 0 ]] || fail "leftover working folder kept"

exit $((failures > 0))
