#!/usr/bin/env bash
# The gallery account through zs-tool and zs-invoke against fake-gallery:
# session files and their protected form, refresh with its stored key, one
# refresh for two processes, sign-out, remembered passwords, folder mappings,
# sign-in on the loopback origin and on the built-in origin over the fake's TLS
# listener, the callback listener's answers to hostile requests, the two
# account commands, and no secret in a diagnostics file, stderr, an argument
# vector or a plain file of a connection folder.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/fake_gallery.bash"
Z="$ZS_BIN/zs-tool"

# The fake listens on plain HTTP (P) and TLS (Q) with certificates for the service's host names.
rules() { curl -s -o /dev/null -X POST --data-binary "$1" "http://127.0.0.1:$P/__fake/rules"; }
logged() { grep -c "\"path\":\"$1\"" "$T/fake.log"; }
now() { date +%s; }
session_json() { # ACCESS REFRESH EXPIRES_AT
  printf '{"access_token":"%s","refresh_token":"%s","expires_at_unix":%s,"scope":"profile"}' "$1" "$2" "$3"
}

SECRET_A="at_$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
SECRET_R="rt_$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
NEW_A="at_new_$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')"
NEW_R="rt_new_$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')"
PASSWORD="PW$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')"
echo "{\"tokens\": {\"$SECRET_A\": {}, \"$NEW_A\": {}}}" >"$T/fake.json"
start_fake
export ZELNOR_SELECT_GALLERY_ORIGIN="http://127.0.0.1:$P"
C="$QUILLMAR_GALLERY_WORK_ROOT/Connections/zelnor-gallery-local-$P"
G() { "$Z" gallery "$@" 2>>"$T/stderr"; }

# --- files: the envelope, loaded back equal, plain JSON upgraded, another key ---
session_json "$SECRET_A" "$SECRET_R" "$(( $(now) + 3600 ))" | G session save >/dev/null || fail "session save"
S="$C/session.json"
[[ "$(head -c 9 "$S")" == "ZSDPAPI1:" ]] || fail "not an envelope: $(head -c 20 "$S")"
[[ "$(wc -l <"$S")" -eq 0 ]] || fail "a newline in the envelope"
[[ "$(grep -c "$SECRET_A\|$SECRET_R" "$S")" -eq 0 ]] || fail "a token in the file"
[[ "$(G session load | jq -r .access_token)" == "$SECRET_A" ]] || fail "load back"
[[ "$(sed 's/^ZSDPAPI1://' "$S" | base64 -d | "$Z" unprotect | jq -r .refresh_token)" == "$SECRET_R" ]] ||
  fail "unprotect by hand"
XDG_CONFIG_HOME="$T/other-config" "$Z" gallery session load >"$T/other" 2>&1
[[ "$(cat "$T/other")" == null ]] || fail "another key reads: $(cat "$T/other")"
cp "$S" "$T/saved-envelope"
printf '{"access_token":"p1","refresh_token":"p2","expires_at_unix":%s,"scope":"s"}' "$(( $(now) + 3600 ))" >"$S"
[[ "$(G session load | jq -c '[.access_token, .is_device, .refresh_request_id, .updated_at_unix]')" == '["p1",false,null,0]' ]] ||
  fail "plain session"
[[ "$(head -c 9 "$S")" == "ZSDPAPI1:" ]] || fail "plain session not rewritten"
{ printf ' \n'; cat "$T/saved-envelope"; printf '\n\t'; } >"$S"
[[ "$(G session load | jq -r .access_token)" == "$SECRET_A" ]] || fail "white space around the envelope"
b64="$(sed 's/^ZSDPAPI1://' "$T/saved-envelope")"
printf 'ZSDPAPI1:%s\n%s' "${b64:0:20}" "${b64:20}" >"$S"
[[ "$(G session load)" == null ]] || fail "a newline inside the Base64 reads"
cp "$T/saved-envelope" "$S"

# --- refresh: 46 s uses the stored token, 45 s refreshes once with a zs_ key ---
session_json "$SECRET_A" "$SECRET_R" "$(( $(now) + 3600 ))" | G session save >/dev/null
T0="$(now)"
session_json "$SECRET_A" "$SECRET_R" "$(( T0 + 46 ))" | G session save >/dev/null
ZS_TEST_SET="gallery_now_unix=$T0" G call GET /me >/dev/null || fail "call at 46 s"
[[ "$(logged /oauth/token)" -eq 0 ]] || fail "a refresh at 46 s"
[[ "$(grep '"path":"/api/v2/me"' "$T/fake.log" | tail -1 | jq -r '.headers[] | select(.[0]=="Authorization") | .[1]')" == "Bearer $SECRET_A" ]] ||
  fail "the stored token was not sent"
session_json "$SECRET_A" "$SECRET_R" "$(( T0 + 45 ))" | G session save >/dev/null
rules "{\"method\":\"POST\",\"path\":\"/oauth/token\",\"times\":1,\"body\":{\"access_token\":\"$NEW_A\",\"refresh_token\":\"$NEW_R\",\"expires_in\":3600}}"
ZS_TEST_SET="gallery_now_unix=$T0" G call GET /me >/dev/null || fail "call at 45 s"
[[ "$(logged /oauth/token)" -eq 1 ]] || fail "not one refresh at 45 s"
tok="$(grep '"path":"/oauth/token"' "$T/fake.log" | tail -1)"
[[ "$(jq -r .body <<<"$tok")" == "{\"client_id\":\"quillmar-desktop\",\"grant_type\":\"refresh_token\",\"refresh_token\":\"$SECRET_R\"}" ]] ||
  fail "refresh body: $(jq -r .body <<<"$tok")"
[[ "$(jq -r '.headers[] | select(.[0]=="Idempotency-Key") | .[1]' <<<"$tok")" =~ ^zs_[0-9a-f]{32}$ ]] || fail "refresh key"
[[ "$(grep '"path":"/api/v2/me"' "$T/fake.log" | tail -1 | jq -r '.headers[] | select(.[0]=="Authorization") | .[1]')" == "Bearer $NEW_A" ]] ||
  fail "the new token was not sent"

# --- an interrupted refresh keeps its key, and the next one sends it again ---
session_json "$SECRET_A" "$SECRET_R" "$(( $(now) + 10 ))" | G session save >/dev/null
rules '{"method":"POST","path":"/oauth/token","times":3,"close":"before_head"}'
ZS_TEST_SET=sleep=record G call GET /me >/dev/null && fail "the call succeeded without a refresh"
key="$(G session load | jq -r .refresh_request_id)"
[[ "$key" =~ ^zs_[0-9a-f]{32}$ ]] || fail "no stored key: $key"
G session load | jq -c ".expires_at_unix = $(( $(now) + 3600 ))" | G session save >/dev/null
rules "{\"method\":\"POST\",\"path\":\"/oauth/token\",\"times\":1,\"body\":{\"access_token\":\"$NEW_A\",\"refresh_token\":\"$NEW_R\",\"expires_in\":3600}}"
G refresh >/dev/null || fail "refresh with the stored key"
[[ "$(grep '"path":"/oauth/token"' "$T/fake.log" | tail -4 | jq -r '.headers[] | select(.[0]=="Idempotency-Key") | .[1]' | sort -u)" == "$key" ]] ||
  fail "the four attempts did not share the stored key"
[[ "$(G session load | jq -r .refresh_request_id)" == null ]] || fail "key kept after success"

# --- a refresh answered 401: the session is gone, the text asks to sign in ---
session_json "$SECRET_A" "$SECRET_R" "$(now)" | G session save >/dev/null
rules '{"method":"POST","path":"/oauth/token","times":1,"status":401,"body":{"error":"invalid_grant"}}'
err="$("$Z" gallery call GET /me 2>&1 >/dev/null)"
[[ "$(jq -r .error <<<"$err")" == "authentication required: Your Zelnor Dorazer session expired. Please sign in again." ]] ||
  fail "rejected refresh: $err"
[[ -e "$S" ]] && fail "session.json kept after a rejected refresh"

# --- two processes, one stale token, all answered 401: one refresh ---
STALE="at_stale_$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')"
session_json "$STALE" "$SECRET_R" "$(( $(now) + 3600 ))" | G session save >/dev/null
rules "{\"method\":\"POST\",\"path\":\"/oauth/token\",\"times\":1,\"delayMs\":300,\"body\":{\"access_token\":\"$NEW_A\",\"refresh_token\":\"$NEW_R\",\"expires_in\":3600}}"
before="$(logged /oauth/token)"
G call GET /me >"$T/p1" & a=$!
G call GET /me >"$T/p2" & b=$!
wait "$a" || fail "process 1"
wait "$b" || fail "process 2"
[[ "$(( $(logged /oauth/token) - before ))" -eq 1 ]] || fail "two processes made $(( $(logged /oauth/token) - before )) refreshes"

# --- sign-out: revoke with the stored refresh token; offline warns; device files stay ---
G sign-out | grep -q '"warning":null' || fail "sign-out warned"
[[ -e "$S" ]] && fail "session.json kept after sign-out"
[[ "$(grep '"path":"/oauth/revoke"' "$T/fake.log" | tail -1 | jq -r .body)" == "{\"client_id\":\"quillmar-desktop\",\"token\":\"$NEW_R\"}" ]] ||
  fail "revoke body"
before="$(wc -l <"$T/fake.log")"
G sign-out | grep -q '"warning":null' || fail "sign-out without a session warned"
[[ "$(wc -l <"$T/fake.log")" -eq "$before" ]] || fail "sign-out without a session sent something"

# --- device identity and remembered passwords ---
G identity >"$T/identity" || fail "identity"
DEVICE_SECRET="$(jq -r .device_secret "$T/identity")"
[[ "${#DEVICE_SECRET}" -eq 43 ]] || fail "device secret"
[[ "$(head -c 9 "$C/device-identity.json")" == "ZSDPAPI1:" ]] || fail "identity not an envelope"
printf '{}' >"$C/gallery-passwords.json"
printf '%s\n' "$PASSWORD" | G remember-password g1 --draft d1 >/dev/null || fail "remember"
printf '%s\n' "$PASSWORD" | G remember-password g1 >/dev/null || fail "remember again"
[[ "$(sed 's/^ZSDPAPI1://' "$C/gallery-passwords.json" | base64 -d | "$Z" unprotect | jq -c 'keys')" == '["g1"]' ]] ||
  fail "one record"
printf 'garbage' >"$C/gallery-passwords.json"
printf '%s\n' "$PASSWORD" | G remember-password g2 >/dev/null || fail "remember over garbage"
ls "$C"/gallery-passwords.json.invalid-* >/dev/null 2>&1 || fail "garbage not kept aside"

# --- sign-in: the browser played by curl -L; exchange with the verifier; claim ---
G sign-in --limit 60 >"$T/signin.out" & sp=$!
for _ in $(seq 200); do [[ -s "$T/signin.out" ]] && break; sleep 0.05; done
URL="$(head -1 "$T/signin.out" | jq -r .authorizationUrl)"
LP="$(head -1 "$T/signin.out" | jq -r .port)"
[[ "$URL" =~ ^http://127\.0\.0\.1:$P/oauth/authorize\?response_type=code\&client_id=quillmar-desktop\&redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A$LP%2Foauth%2Fcallback\&state=[A-Za-z0-9_-]{32}\&code_challenge=[A-Za-z0-9_-]{43}\&code_challenge_method=S256\&scope=profile\+galleries%3Aread\+ ]] ||
  fail "authorize URL: $URL"
curl -s -L -D "$T/page.headers" -o "$T/page" "$URL" || fail "curl -L"
grep -q "Signed in to Zelnor Dorazer! You can close this window and return to Zelnor Select." "$T/page" || fail "success page"
grep -qi "^Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'" "$T/page.headers" ||
  fail "page headers"
wait "$sp" || fail "sign-in: $(cat "$T/signin.out")"
tail -1 "$T/signin.out" | grep -q '"signedIn":true' || fail "sign-in result: $(cat "$T/signin.out")"
ex="$(grep '"path":"/oauth/token"' "$T/fake.log" | tail -1 | jq -r .body)"
[[ "$(jq -r 'keys_unsorted | join(",")' <<<"$ex")" == "client_id,code,code_verifier,grant_type,redirect_uri" ]] ||
  fail "exchange keys: $ex"
VERIFIER="$(jq -r .code_verifier <<<"$ex")"
challenge="$(printf %s "$VERIFIER" | openssl dgst -sha256 -binary | basenc --base64url | tr -d =)"
[[ "$URL" == *"code_challenge=$challenge&"* ]] || fail "challenge does not match the verifier"
SIGNED_A="$(G session load | jq -r .access_token)"
[[ "$SIGNED_A" == at_* ]] || fail "session.json not written"
claim="$(grep '"path":"/api/v2/me/claim-device-galleries"' "$T/fake.log" | tail -1)"
[[ "$(jq -r '.headers[] | select(.[0]=="Authorization") | .[1]' <<<"$claim")" == "Bearer $SIGNED_A" ]] ||
  fail "claim without the new token"
curl -s -m 2 "http://127.0.0.1:$LP/oauth/callback" >/dev/null && fail "the listener still accepts"
SIGNED_R="$(G session load | jq -r .refresh_token)"

# --- the same sign-in on the built-in origin, through the fake's TLS listener ---
H="$("$Z" gallery host | jq -r .)"
GB() { env -u ZELNOR_SELECT_GALLERY_ORIGIN ZS_TEST_SET="https_ca_file=$T/certs/ca.pem,https_connect_to=$Q" "$Z" gallery "$@" 2>>"$T/stderr"; }
GB sign-in --limit 60 >"$T/tls-signin.out" & sp=$!
for _ in $(seq 200); do [[ -s "$T/tls-signin.out" ]] && break; sleep 0.05; done
URL="$(head -1 "$T/tls-signin.out" | jq -r .authorizationUrl)"
LP="$(head -1 "$T/tls-signin.out" | jq -r .port)"
[[ "$URL" =~ ^https://www\.${H//./\\.}/oauth/authorize\?response_type=code\&client_id=quillmar-desktop\&redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A$LP%2Foauth%2Fcallback\&state=[A-Za-z0-9_-]{32}\&code_challenge=[A-Za-z0-9_-]{43}\&code_challenge_method=S256\&scope=profile\+galleries%3Aread\+ ]] ||
  fail "built-in authorize URL: $URL"
curl -s -L --cacert "$T/certs/ca.pem" --connect-to "$H:443:127.0.0.1:$Q" --connect-to "www.$H:443:127.0.0.1:$Q" \
  -D "$T/tls-page.headers" -o "$T/tls-page" "$URL" || fail "curl -L over TLS"
grep -q "Signed in to Zelnor Dorazer! You can close this window and return to Zelnor Select." "$T/tls-page" || fail "TLS success page"
wait "$sp" || fail "built-in sign-in: $(cat "$T/tls-signin.out")"
tail -1 "$T/tls-signin.out" | grep -q '"signedIn":true' || fail "built-in sign-in result: $(cat "$T/tls-signin.out")"
ex="$(grep '"path":"/oauth/token"' "$T/fake.log" | tail -1)"
[[ "$(jq -r '[.tls, .sni, (.body | fromjson | keys_unsorted | join(","))] | @tsv' <<<"$ex")" == \
  "$(printf 'true\t%s\tclient_id,code,code_verifier,grant_type,redirect_uri' "$H")" ]] || fail "exchange over TLS: $ex"
TLS_VERIFIER="$(jq -r '.body | fromjson | .code_verifier' <<<"$ex")"
challenge="$(printf %s "$TLS_VERIFIER" | openssl dgst -sha256 -binary | basenc --base64url | tr -d =)"
[[ "$URL" == *"code_challenge=$challenge&"* ]] || fail "TLS challenge does not match the verifier"
TLS_A="$(GB session load | jq -r .access_token)"
[[ "$TLS_A" == at_* && "$TLS_A" != "$SIGNED_A" ]] || fail "built-in session.json not written: $TLS_A"
[[ -f "$QUILLMAR_GALLERY_WORK_ROOT/Connections/zelnor-gallery/session.json" ]] || fail "built-in connection folder"
curl -s -m 2 "http://127.0.0.1:$LP/oauth/callback" >/dev/null && fail "the TLS sign-in's listener still accepts"

# --- the callback listener driven by curl: rows that keep it waiting, then rows that end it ---
# start_wait LIMIT: a sign-in waiting for its callback; sets SP, LP and STATE.
start_wait() {
  "$Z" gallery sign-in --limit "$1" >"$T/wait.out" 2>"$T/wait.err" & SP=$!
  for _ in $(seq 600); do [[ -s "$T/wait.out" ]] && break; sleep 0.05; done
  LP="$(head -1 "$T/wait.out" | jq -r .port)"
  STATE="$(head -1 "$T/wait.out" | jq -r .authorizationUrl | sed 's/.*[?&]state=\([^&]*\).*/\1/')"
}
# Waits for the sign-in's end (not in a subshell: it must be this shell's child); its error text in END.
ended() {
  wait "$SP" && fail "sign-in ended well: $(cat "$T/wait.out")"
  cat "$T/wait.err" >>"$T/stderr"
  END="$(jq -r .error "$T/wait.err")"
}
# cb HOW TARGET [CURL-ARGS...]: one callback request, its status in CB_STATUS and page in $T/cb.page.
# HOW "raw" sends TARGET as the whole request head (printf escapes), else curl GETs TARGET.
cb() {
  local how="$1" target="$2"; shift 2
  if [[ "$how" == raw ]]; then
    exec 3<>"/dev/tcp/127.0.0.1/$LP" && printf '%b' "$target" >&3 && timeout 5 cat <&3 >"$T/cb.raw"
    exec 3>&-
    CB_STATUS="$(head -1 "$T/cb.raw" | cut -d' ' -f2)"
    sed '1,/^\r$/d' "$T/cb.raw" >"$T/cb.page"
  else
    CB_STATUS="$(curl -s -m 20 -o "$T/cb.page" -w '%{http_code}' "$@" "http://127.0.0.1:$LP$target")"
  fi
}
# A head of `1` bytes (request line, Host, padding, blank line) with a wrong state.
head_of() {
  local line="GET /oauth/callback?code=c&state=wrong HTTP/1.1\r\n" hostl="Host: 127.0.0.1:$LP\r\n"
  local pad=$(( $1 - (${#line} - 2) - (${#hostl} - 2) - 11 ))  # each "\r\n" above is 4 characters for 2 bytes
  printf '%s%sX-Pad: %s\\r\\n\\r\\n' "$line" "$hostl" "$(head -c "$pad" /dev/zero | tr '\0' a)"
}

start_wait 60
while IFS='|' read -r how target args want_status want_text; do
  target="$(eval "printf '%s' \"$target\"")"
  if [[ "$target" == HEAD:* ]]; then target="$(head_of "${target#HEAD:}")"; fi
  eval "extra=($args)"
  cb "$how" "$target" "${extra[@]}"
  [[ "$CB_STATUS" == "$want_status" ]] || fail "callback $how ${target:0:80} $args: status $CB_STATUS"
  [[ -z "$want_text" ]] || grep -qF "$want_text" "$T/cb.page" || fail "callback $how ${target:0:80}: page $(head -c 300 "$T/cb.page")"
  kill -0 "$SP" 2>/dev/null || fail "the listener stopped waiting after $how ${target:0:80} $args"
done <<'ROWS'
curl|/oauth/callback?code=c&state=$STATE|-H "Host: localhost:$LP"|400|Invalid Host header
raw|GET /oauth/callback?code=c&state=$STATE HTTP/1.1\r\nHost: 127.0.0.1:$LP\r\nHost: 127.0.0.1:$LP\r\n\r\n||400|Invalid Host header
curl|/oauth/callback?code=a&code=b&state=$STATE||400|Duplicate OAuth parameter
curl|/oauth/callback?code=c&state=wrong||400|State mismatch
curl|/favicon.ico||404|
curl|/oauth/callback?code=c&state=$STATE|-X POST|405|
raw|HEAD:8192||400|State mismatch
ROWS
cb curl "/oauth/callback?error=access_denied&state=$STATE"
[[ "$CB_STATUS" == 200 ]] && grep -qF "Sign-in was cancelled. You can return to Zelnor Select." "$T/cb.page" ||
  fail "access_denied page: $CB_STATUS $(cat "$T/cb.page")"
ended
[[ "$END" == "Zelnor Dorazer sign-in failed: access_denied" ]] || fail "access_denied end: $(cat "$T/wait.err")"

while IFS='|' read -r how target args want_status want_end; do
  start_wait 30
  target="$(eval "printf '%s' \"$target\"")"
  if [[ "$target" == HEAD:* ]]; then target="$(head_of "${target#HEAD:}")"; fi
  eval "extra=($args)"
  cb "$how" "$target" "${extra[@]}"
  [[ "$CB_STATUS" == "$want_status" ]] || fail "callback $how ${target:0:80} $args: status $CB_STATUS"
  grep -qF 'x</b>' "$T/cb.page" && fail "the error text on the page"
  grep -qF '&lt;b&gt;' "$T/cb.page" && fail "the escaped error text on the page"
  ended
  [[ "$END" == "$want_end" ]] || fail "callback $how ${target:0:80} $args: ended with $END"
done <<ROWS
curl|/oauth/callback?code=c&state=\$STATE|-H "Content-Length: 0"|400|Rejected OAuth callback containing body framing header
raw|HEAD:8193||400|OAuth callback exceeded 8192-byte limit
curl|/oauth/callback?error=%3Cb%3Ex%3C%2Fb%3E&state=\$STATE||200|Zelnor Dorazer sign-in failed: <b>x</b>
curl|/oauth/callback?code=$(head -c 600 /dev/zero | tr '\0' a)&state=\$STATE||400|Missing or invalid OAuth authorization code
curl|/oauth/callback?code=a%20b&state=\$STATE||400|Missing or invalid OAuth authorization code
ROWS
start_wait 2
ended
[[ "$END" == "Sign-in timed out waiting for Zelnor Dorazer callback." ]] || fail "2 s limit: $(cat "$T/wait.err")"
# A client sending one byte every 4 s does not hold the wait past its 10 s limit.
start_wait 10
(exec 3<>"/dev/tcp/127.0.0.1/$LP" && for c in G E T ' ' / o; do printf %s "$c" >&3 || exit 0; sleep 4; done) 2>/dev/null & TP=$!
t0=$(date +%s)
ended
[[ "$END" == "Sign-in timed out waiting for Zelnor Dorazer callback." ]] || fail "trickling client: $(cat "$T/wait.err")"
(( $(date +%s) - t0 <= 11 )) || fail "the trickling client held the wait for $(( $(date +%s) - t0 )) s"
kill -0 "$TP" 2>/dev/null || fail "the trickling client was not still sending at the limit"
kill "$TP" 2>/dev/null

# --- the two commands through zs-invoke ---
LIST="$("$I" --list)"
for c in gallery_generate_password gallery_get_folder_mapping; do
  [[ "$(jq -r --arg c "$c" 'select(.name == $c) | .status' <<<"$LIST")" == built ]] || fail "$c not built"
done
for i in $(seq 2000); do echo "{\"id\":$i,\"cmd\":\"gallery_generate_password\",\"args\":{}}"; done | "$I" >"$T/passwords"
[[ "$(grep -c '"ok":"[2-9A-HJKMNP-Z]\{4\}-[2-9A-HJKMNP-Z]\{4\}"' "$T/passwords")" -eq 2000 ]] || fail "password shape"
[[ "$(grep -o '"ok":"[^"]*"' "$T/passwords" | cut -d'"' -f4 | tr -d '-' | fold -w1 | sort -u | wc -l)" -eq 31 ]] ||
  fail "not all 31 symbols"
mkdir -p "$T/S"
K="$T/S/a"
printf '{"%s":{"folder_key":"%s","gallery_id":"g1","gallery_title":"Shoot","updated_at_unix":7}}' "$K" "$K" >"$C/folder-galleries.json"
ask_mapping() { jq -c -n --arg f "$1" '{id: 1, cmd: "gallery_get_folder_mapping", args: {folderPath: $f}}' | "$I" | grep '^{"id":1,'; }
[[ "$(ask_mapping "$K")" == "{\"id\":1,\"ok\":{\"folderKey\":\"$K\",\"galleryId\":\"g1\",\"galleryTitle\":\"Shoot\",\"shareUrl\":null,\"updatedAtUnix\":7}}" ]] ||
  fail "snake-case mapping: $(ask_mapping "$K")"
[[ "$(ask_mapping "$T/S/A")" == '{"id":1,"ok":null}' ]] || fail "/S/A is another folder"
G save-mapping "$T/S/A" g2 Other --share-url https://example.invalid/s >/dev/null || fail "save-mapping"
[[ "$(tail -c 1 "$C/folder-galleries.json")" == "}" ]] || fail "a final newline"
grep -q '^  "' "$C/folder-galleries.json" || fail "not pretty"
grep -q 'gallery_id' "$C/folder-galleries.json" && fail "snake case written"
printf '{"%s":{"folderKey":"%s","gallery_id":"g1","galleryId":"g1","galleryTitle":"Shoot","updatedAtUnix":7}}' "$K" "$K" >"$C/folder-galleries.json"
[[ "$(ask_mapping "$K")" == '{"id":1,"ok":null}' ]] || fail "both spellings read"

# --- secrets: in no diagnostics record, stderr, argument vector or plain file ---
if command -v strace >/dev/null; then
  session_json "$SECRET_A" "$SECRET_R" "$(( $(now) + 3600 ))" >"$T/sess"
  strace -f -qq -e trace=execve -o "$T/strace" bash -c "\"$Z\" gallery session save <\"$T/sess\" && \"$Z\" gallery call GET /me" >/dev/null 2>&1
  grep -q -e "$SECRET_A" -e "$SECRET_R" "$T/strace" && fail "a token in an argument vector"
fi
BC="$QUILLMAR_GALLERY_WORK_ROOT/Connections/zelnor-gallery"
for s in "$SECRET_A" "$SECRET_R" "$NEW_A" "$NEW_R" "$DEVICE_SECRET" "$PASSWORD" "$VERIFIER" "$SIGNED_A" "$SIGNED_R" \
  "$TLS_VERIFIER" "$TLS_A"; do
  grep -q -- "$s" "$C/upload-diagnostics.json" && fail "a secret in the diagnostics file"
  grep -qs -- "$s" "$BC/upload-diagnostics.json" && fail "a secret in the built-in origin's diagnostics file"
  grep -q -- "$s" "$T/stderr" && fail "a secret on stderr"
  for f in "$C"/* "$BC"/*; do
    [[ "$(head -c 9 "$f")" == "ZSDPAPI1:" ]] && continue
    grep -q -- "$s" "$f" && fail "a secret in the plain file $(basename "$f")"
  done
done

[[ "$failures" -eq 0 ]] || exit 1
echo "gallery account checks passed"
