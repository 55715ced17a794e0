#!/usr/bin/env bash
# Storage object uploads through `zs-tool gallery upload-object` against
# fake-gallery: parts signed, sent and assembled on the plain and the TLS
# listener, and a cut upload resumed with only its missing parts.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/fake_gallery.bash"
Z="$ZS_BIN/zs-tool"

TOKEN="at_$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
MiB=1048576
head -c $((20 * MiB)) /dev/urandom >"$T/a.bin"
head -c $((12 * MiB)) /dev/urandom >"$T/cut.bin"

# One fake per listener choice for presigned URLs, with a session on both
# origins; sets P, Q, LOOP.
start_upload_fake() {  # storage on TLS: true|false; more scenario keys
  cat >"$T/fake.json" <<JSON
{"tokens": {"$TOKEN": {}}, "storageTls": $1 ${2:-},
 "uploadObjects": {"obj_a": {"byteSize": $((20 * MiB))},
                   "obj_cut": {"byteSize": $((12 * MiB)), "partSizeBytes": $MiB}}}
JSON
  start_fake || return 1
  session_json | G session save >/dev/null || fail "session save"
  session_json | GT session save >/dev/null || fail "session save (built-in)"
}
G() { ZELNOR_SELECT_GALLERY_ORIGIN="$LOOP" ZS_TEST_SET="sleep=record,https_ca_file=$T/certs/ca.pem" "$Z" gallery "$@"; }
# On the built-in origin through the TLS listener.
GT() { ZS_TEST_SET="https_ca_file=$T/certs/ca.pem,https_connect_to=$Q,sleep=record" "$Z" gallery "$@"; }
session_json() { printf '{"access_token":"%s","refresh_token":"rt_%s","expires_at_unix":%s,"scope":"profile"}' "$TOKEN" "$TOKEN" "$(( $(date +%s) + 3600 ))"; }
parts() { curl -s "$LOOP/__fake/parts"; }
object_sha() { curl -s "$LOOP/__fake/objects/$1" | jq -r .sha256; }

# --- 20 MiB in 8 MiB parts, presigned URLs on the plain and then the TLS listener ---
for tls in false true; do
  start_upload_fake "$tls"
  rm -f "$T/events"
  out="$(G upload-object obj_a "$T/a.bin" $((20 * MiB)) --part-size $((8 * MiB)) --events "$T/events" 2>&1)" \
    || fail "upload ($tls): $out"
  signs="$(grep '"path":"/api/v2/uploads/[^"]*/parts/sign"' "$T/fake.log")"
  [[ "$(wc -l <<<"$signs")" == 1 ]] || fail "sign requests ($tls): $signs"
  [[ "$(jq -r .body <<<"$signs" | jq -c '[.parts[] | keys_unsorted]')" == \
     '[["byte_size","content_md5","part_number","sha256"],["byte_size","content_md5","part_number","sha256"],["byte_size","content_md5","part_number","sha256"]]' ]] \
    || fail "sign body ($tls): $signs"
  puts="$(grep '"method":"PUT","path":"/storage/' "$T/fake.log")"
  [[ "$(wc -l <<<"$puts")" == 3 ]] || fail "PUTs ($tls): $puts"
  [[ "$(jq -c '[.headers[][0] | ascii_downcase | select(. != "host")] | sort' <<<"$puts" | sort -u)" == \
     '["content-length","content-md5","user-agent"]' ]] || fail "PUT headers ($tls): $(jq -c .headers <<<"$puts")"
  [[ "$(jq -c '[.parts[].tls] | unique' <<<"$(parts)")" == "[$tls]" ]] || fail "listener ($tls): $(parts)"
  [[ "$(object_sha obj_a)" == "$(sha256sum "$T/a.bin" | cut -d' ' -f1)" ]] || fail "assembled object ($tls)"
  [[ "$(grep -c '"path":"/api/v2/uploads/[^"]*/complete"' "$T/fake.log")" == 1 ]] || fail "complete ($tls)"
  [[ "$(wc -l <"$T/events")" == 3 && "$(tail -1 "$T/events" | jq .originalsUploadedBytes)" == $((20 * MiB)) ]] \
    || fail "events ($tls): $(cat "$T/events")"
  stop_fake
  rm -f "$T/fake.log"
done

# --- the built-in origin over real TLS: presigned URLs on its storage host ---
H="$("$Z" gallery host | jq -r .)"
start_upload_fake false ", \"storageHost\": \"$H\", \"capabilities\": {\"upload_hosts\": [\"$H\"]}"
if command -v strace >/dev/null; then
  # The leak checker cannot run under ptrace.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    ZS_TEST_SET="https_ca_file=$T/certs/ca.pem,https_connect_to=$Q,sleep=record" \
    strace -f -qq -e trace=connect -o "$T/strace" "$Z" gallery upload-object obj_a "$T/a.bin" $((20 * MiB)) >"$T/out" 2>&1 \
    || fail "built-in origin upload: $(cat "$T/out")"
  inet="$(grep -o 'sin_port=htons([0-9]*), sin_addr=inet_addr("[0-9.]*")' "$T/strace" | sort -u)"
  [[ "$inet" == "sin_port=htons($Q), sin_addr=inet_addr(\"127.0.0.1\")" ]] || fail "connections: $inet"
else
  out="$(GT upload-object obj_a "$T/a.bin" $((20 * MiB)) 2>&1)" || fail "built-in origin upload: $out"
fi
[[ "$(object_sha obj_a)" == "$(sha256sum "$T/a.bin" | cut -d' ' -f1)" ]] || fail "assembled object (built-in)"
[[ "$(parts | jq -c '[.parts[].tls] | unique')" == "[true]" ]] || fail "parts not on TLS: $(parts)"
grep -q "\"path\":\"/zelnor-gallery-prod/g/" "$T/fake.log" || fail "no PUT under the storage prefix"
stop_fake
rm -f "$T/fake.log"
start_upload_fake false ", \"storageHost\": \"$H\", \"capabilities\": {\"upload_hosts\": [\"$H\"]}"
out="$(ZS_TEST_SET="https_connect_to=$Q,sleep=record" "$Z" gallery upload-object obj_a "$T/a.bin" $((20 * MiB)) 2>&1)" \
  && fail "an upload without the test CA succeeded"
jq -en 'input | .error | startswith("network error: ")' <<<"$out" >/dev/null || fail "untrusted certificate: $out"
! grep -q '"method":"PUT"' "$T/fake.log" || fail "a PUT without the test CA"
stop_fake
rm -f "$T/fake.log"

# --- a cut upload: every connection for parts 7 to 12 dropped, then a second run ---
start_upload_fake false
for n in 7 8 9 10 11 12; do
  curl -s -o /dev/null -X POST --data-binary "{\"method\":\"PUT\",\"path\":\"/storage/*/$n\",\"close\":\"before_head\"}" "$LOOP/__fake/rules"
done
out="$(G upload-object obj_cut "$T/cut.bin" $((12 * MiB)) --max-sign 6 2>&1)" && fail "the cut upload succeeded: $out"
jq -en 'input | .error | startswith("network error: ")' <<<"$out" >/dev/null || fail "cut upload error: $out"
[[ "$(parts | jq -c '[.parts[].part] | sort')" == "[1,2,3,4,5,6]" ]] || fail "stored before the cut: $(parts)"
curl -s -o /dev/null -X DELETE "$LOOP/__fake/rules"
out="$(G upload-object obj_cut "$T/cut.bin" $((12 * MiB)) --max-sign 6 2>&1)" || fail "resumed upload: $out"
# The six claims the fake makes, with their SHA-256, are read once each; the six missing parts once each.
[[ "$(jq -c '[.hashedRanges, .originalsUploadedBytes]' <<<"$out")" == "[12,$((12 * MiB))]" ]] || fail "resumed reads: $out"
[[ "$(parts | jq -c '[.parts[6:][].part] | sort')" == "[7,8,9,10,11,12]" ]] || fail "resumed parts: $(parts)"
[[ "$(parts | jq -c '[.parts[].alreadyConfirmed] | unique')" == "[false]" ]] || fail "a confirmed part sent again: $(parts)"
[[ "$(object_sha obj_cut)" == "$(sha256sum "$T/cut.bin" | cut -d' ' -f1)" ]] || fail "resumed object"

# --- the verification wait: scripted processing answers, the texts of its events ---
rule() { curl -s -o /dev/null -X POST --data-binary "$1" "$LOOP/__fake/rules"; }
proc='"method":"GET","path":"/api/v2/galleries/gal_1/processing","query":"advance=1","times":1'
rule "{$proc,\"body\":{\"ready_assets\":10,\"pending_assets\":5,\"stage\":\"checksums\"}}"
rule "{$proc,\"body\":{\"total_assets\":0,\"ready_assets\":0,\"stage\":\"x\"}}"
rule "{$proc,\"body\":{\"stages\":{\"previews\":{\"phase\":\"missing\"},\"originals\":{\"status\":\"scanning\"}}}}"
rule "{$proc,\"body\":{\"ready\":true,\"rejected_assets\":3}}"
rm -f "$T/events"
out="$(G verify gal_1 --events "$T/events" 2>&1)" || fail "verify: $out"
[[ "$(jq -r .message "$T/events")" == "$(printf 'Verifying photos on server (10 of 15 \u00b7 checksums)\u2026\nVerifying gallery on server (originals: scanning)\u2026')" ]] \
  || fail "verification texts: $(cat "$T/events")"
[[ "$(jq -r '.stage' "$T/events" | sort -u)" == verifying ]] || fail "verification stage"
rule "{$proc,\"body\":{\"archive_status\":\"rejected\",\"error\":\"bad zip\"}}"
out="$(G verify gal_1 2>&1)" && fail "a rejected archive verified"
[[ "$(jq -r .error <<<"$out")" == "bad zip" ]] || fail "rejection: $out"
out="$(ZELNOR_SELECT_GALLERY_ORIGIN="$LOOP" ZS_TEST_SET=sleep=record,verify_deadline_secs=0 "$Z" gallery verify gal_1 2>&1)" \
  && fail "verified past the deadline"
[[ "$(jq -r .error <<<"$out")" == "Timed out waiting for gallery verification on server." ]] || fail "deadline: $out"

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "gallery upload: ok"
