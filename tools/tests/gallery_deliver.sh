#!/usr/bin/env bash
# Framed-print order drafts through zs-invoke against fake-gallery: 30 of 31
# photos prepared, the draft created with its selection hash, each master sent
# in offset-checked chunks and completed, the events of the run, the answer
# and the portal window request of its configurator; failures and a cancel
# leave no working folder, and one left by an earlier process is gone after
# the next start.
# Order masters are named by their place in the order; a draft's chunk size
# out of range gives 4 MiB chunks; chunk retries wait as recorded. An order on
# the built-in origin reaches the fake's TLS listener and connects nowhere else.
# Gallery uploads: a run end to end, its request, body and refusals (run);
# the one-upload slot, pause and cancel (slot); new, retried and resumed
# server drafts (resume); failures and a run killed after publishing
# (faults); appends to a live gallery (append); the built-in origin over TLS
# (tls). The order checks are the part "order".
# ctest-parts: order run slot resume faults append tls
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
mark() { wc -l <"$T/fake.log"; }
since() { tail -n +$(($1 + 1)) "$T/fake.log"; }  # the requests logged after a mark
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
rules "[{\"method\":\"POST\",\"path\":\"/api/v2/me/portal-session\",\"body\":{\"url\":\"http://127.0.0.1:$P/portal/handoff\",\"code\":\"c\"}}]"

PART="${1:-order}"
if [[ "$PART" != order ]]; then
  source "$(dirname "${BASH_SOURCE[0]}")/lib/gallery_uploads.bash"
  "upload_part_$PART"
  exit $((failures > 0))
fi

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
[[ "$(ok 1 | jq -c '[.photoCount, .portalTicket, (.draftId | length > 0)]')" == \
   "[30,{\"url\":\"http://127.0.0.1:$P/portal/handoff\",\"code\":\"c\",\"destination\":\"create_order\"},true]" ]] ||
  fail "order answer: $(ok 1)"
[[ "$(ok 1 | jq -c keys_unsorted)" == '["draftId","photoCount","portalTicket"]' ]] || fail "order answer keys: $(ok 1)"
[[ "$(grep '^{"window":' <<<"$SIDE")" == \
   "{\"window\":\"open_portal\",\"label\":\"zelnor-portal\",\"title\":\"Zelnor Dorazer — Order Framed Print\",\"url\":\"http://127.0.0.1:$P/portal/handoff\",\"reused\":false}" ]] ||
  fail "configurator window: $(grep '^{"window":' <<<"$SIDE")"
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
m="$(mark)"
call -- "$(order 4 "$TWO")" "$(order 5 "$(jq -c '.[29:30]' <<<"$ALL")")" '{"id":6,"waits":true}'
[[ "$(ok 4 | jq -r .err)" == "Server did not return order draft_id" ]] || fail "numeric draft_id: $(ok 4)"
[[ "$(ok 5 | jq -r .err)" == "API error 503"* ]] || fail "chunk 503: $(ok 5)"
# Three attempts, 1 s and 2 s apart (recorded, not slept).
[[ "$(since "$m" | grep -c '"method":"PUT"')" == 3 ]] || fail "chunk attempts: $(since "$m" | grep -c '"method":"PUT"')"
[[ "$(ok 6)" == "[1000,2000]" ]] || fail "chunk retry waits: $(ok 6)"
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

# --- 4. masters named by position, the chunk-size fallback, a photo held past its size ---
# WebP photos get new masters, named by their place in the order; a JPEG is its
# own master, here one past 4 MiB sent in chunks of the default size because
# the draft's 262143 is below the accepted range. The portal call is held
# until the working folder has been looked at.
order_masters_and_chunks() {
  local release="$T/release-portal" m d big size groups
  "$FX" image --format webp --size 48x32 --seed 1 -o "$S/W_1.webp" >/dev/null || fail "webp fixture"
  "$FX" image --format webp --size 40x30 --seed 3 -o "$S/W_3.webp" >/dev/null || fail "webp fixture"
  big="$S/BIG.jpg"
  { cat "$S/IMG_1.jpg"; head -c $((5 * 1024 * 1024)) /dev/urandom; } >"$big"
  size="$(stat -c %s "$big")"
  clear_rules
  rules "{\"method\":\"POST\",\"path\":\"/api/v2/me/portal-session\",\"holdUntil\":\"$release\",\"body\":{\"url\":\"http://127.0.0.1:$P/portal/handoff\",\"code\":\"c\"}}"
  curl -s -o /dev/null -X POST --data-binary 262143 "http://127.0.0.1:$P/__fake/order-chunk-size"
  m="$(mark)"
  open_invoke
  send "$(order 1 "$(jq -cn --arg s "$S" '[$s + "/W_1.webp", $s + "/BIG.jpg", $s + "/W_3.webp"]')")"
  for _ in $(seq 3000); do since "$m" | grep -q '"path":"/api/v2/me/portal-session"' && break; sleep 0.1; done
  d="$(ls -A "$C/order-drafts" 2>/dev/null)"
  [[ "$d" =~ ^[0-9a-f]{32}$ ]] || fail "working folder: $d"
  [[ "$(ls -A "$C/order-drafts/$d/masters" 2>/dev/null | tr '\n' ' ')" == "order_0001.jpg order_0003.jpg " ]] ||
    fail "masters: $(ls -A "$C/order-drafts/$d/masters" 2>&1 | tr '\n' ' ')"
  touch "$release"
  await 1
  close_invoke
  curl -s -o /dev/null -X POST --data-binary 262144 "http://127.0.0.1:$P/__fake/order-chunk-size"
  [[ "$(ok 1 | jq -r .photoCount)" == 3 ]] || fail "three-photo order: $(ok 1)"
  # Chunk sizes per photo: one chunk for each WebP master, 4 MiB and the rest for the JPEG.
  groups="$(since "$m" | jq -sc '[.[] | select(.method == "PUT")] | group_by(.path) | map(map([.query, .bodySize]))')"
  [[ "$(jq -c 'map(select(length > 1))' <<<"$groups")" == "[[[\"offset=0\",4194304],[\"offset=4194304\",$((size - 4194304))]]]" ]] ||
    fail "chunks of the 4 MiB fallback: $groups"
  [[ "$(jq -c 'map(length) | sort' <<<"$groups")" == "[1,1,2]" ]] || fail "chunks per photo: $groups"
  [[ "$(work_folders)" == 0 ]] || fail "working folder after the three-photo order"
}

# A registration answering more received bytes than the photo has: no chunk, the
# photo completed at once and counted whole.
order_held_past_size() {
  local m
  clear_rules
  rules '[{"method":"POST","path":"/api/v2/order-drafts/*/photos/init","times":1,"body":{"upload_id":"op_past","received_bytes":999999999}},
    {"method":"POST","path":"/api/v2/order-drafts/*/photos/op_past/complete","body":{"status":"complete"}}]'
  m="$(mark)"
  call -- "$(order 1 "$(jq -c '.[1:2]' <<<"$ALL")")"
  [[ "$(ok 1 | jq -r .photoCount)" == 1 ]] || fail "held past its size: $(ok 1)"
  [[ "$(since "$m" | grep -c '"method":"PUT"')" == 0 ]] || fail "a chunk sent for a photo held past its size"
  [[ "$(since "$m" | grep -c '"path":"/api/v2/order-drafts/[^"]*/photos/op_past/complete"')" == 1 ]] ||
    fail "photo held past its size not completed"
  [[ "$(events | jq -sc '[.[] | select(.stage == "uploading") | .uploadedBytes == .totalBytes]')" == "[false,true,true]" ]] ||
    fail "events of a photo held past its size: $(events | jq -sc '[.[] | select(.stage == "uploading")]')"
  clear_rules
}

# --- 5. the built-in origin, sent to the fake's TLS listener ---------------------
order_over_tls() {
  local h set m inet conn="$QUILLMAR_GALLERY_WORK_ROOT/Connections/zelnor-gallery" line
  h="$("$Z" gallery host | jq -r .)"
  set="https_ca_file=$T/certs/ca.pem,https_connect_to=$Q,sleep=record"
  printf '{"access_token":"%s","refresh_token":"rt_x","expires_at_unix":%s,"scope":"profile"}' "$TOKEN" \
    "$(( $(date +%s) + 3600 ))" | env -u ZELNOR_SELECT_GALLERY_ORIGIN ZS_TEST_SET="$set" "$Z" gallery session save \
    >/dev/null 2>>"$T/stderr" || fail "session save (built-in origin)"
  clear_rules
  m="$(mark)"
  line="$(order 1 "$TWO")"
  if command -v strace >/dev/null; then
    # The leak checker cannot run under ptrace.
    printf '%s\n' "$line" | strace -f -qq -e trace=connect -o "$T/connect.trace" env -u ZELNOR_SELECT_GALLERY_ORIGIN \
      ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" ZS_TEST_SET="$set" "$I" >"$T/tls.out" 2>>"$T/stderr"
    inet="$(grep -o 'AF_INET6\|sin_port=htons([0-9]*), sin_addr=inet_addr("[0-9.]*")' "$T/connect.trace" | sort -u)"
    [[ "$inet" == "sin_port=htons($Q), sin_addr=inet_addr(\"127.0.0.1\")" ]] || fail "connections over TLS: $inet"
  else
    printf '%s\n' "$line" | env -u ZELNOR_SELECT_GALLERY_ORIGIN ZS_TEST_SET="$set" "$I" >"$T/tls.out" 2>>"$T/stderr"
  fi
  [[ "$(jq -c 'select(.id == 1) | [.ok.photoCount, .ok.portalTicket.url]' "$T/tls.out")" == "[2,\"https://www.$h/portal/handoff\"]" ]] ||
    fail "order over TLS: $(grep '^{"id"' "$T/tls.out")"
  [[ "$(jq -r 'select(.window) | .url' "$T/tls.out")" == "https://www.$h/portal/handoff" ]] ||
    fail "configurator over TLS: $(grep '^{"window"' "$T/tls.out")"
  [[ "$(jq -r 'select(.event == "order-draft-progress") | .payload.stage' "$T/tls.out" | uniq | tr '\n' ' ')" == \
    "preparing uploading opening done " ]] || fail "stages over TLS"
  [[ "$(jq -c 'select(.event == "order-draft-progress") | .payload | .uploadedBytes == .totalBytes' "$T/tls.out" | tail -1)" == true ]] ||
    fail "last event over TLS"
  [[ "$(since "$m" | jq -sc --arg h "$h" 'map(select(.path | startswith("/api/"))) | [length > 0, all(.tls and .sni == $h)]')" == \
    "[true,true]" ]] || fail "requests not over TLS to $h: $(since "$m" | jq -c '[.method, .path, .tls, .sni]')"
  [[ "$(since "$m" | grep -c '"path":"/api/v2/order-drafts/[^"]*/photos/[^"]*/complete"')" == 2 ]] || fail "completes over TLS"
  [[ -z "$(ls -A "$conn/order-drafts" 2>/dev/null)" ]] || fail "working folder after the order over TLS"
}

order_masters_and_chunks
order_held_past_size
order_over_tls

exit $((failures > 0))
