#!/usr/bin/env bash
# The gallery client through zs-tool against fake-gallery processes: start-up's
# connection folder, the loopback-only listeners, TLS to the built-in origin and
# to storage (test CA, connect seam to 127.0.0.1), the same texts over TLS, and
# no token in a diagnostics file, an error text or an argument vector.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/fake_gallery.bash"
Z="$ZS_BIN/zs-tool"
H="$("$Z" gallery host | jq -r .)"
TOKEN="tok_$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
printf '%s\n' "$TOKEN" >"$T/token"
lines() { [[ -f "$1" ]] && wc -l <"$1" || echo 0; }

fake_certs
fake_certs "$T/other" other.example
openssl verify -CAfile "$T/certs/ca.pem" "$T/certs/cert.pem" >/dev/null || fail "openssl verify refuses the certificate"
openssl x509 -in "$T/certs/cert.pem" -noout -ext subjectAltName | grep -q "DNS:$H, DNS:www.$H, IP Address:127.0.0.1" ||
  fail "certificate names"

cat >"$T/main.json" <<JSON
{"tokens": {"$TOKEN": {}},
 "rules": [
  {"method": "POST", "path": "/api/v2/galleries", "times": 1, "status": 503, "headers": {"Retry-After": "0"}},
  {"method": "POST", "path": "/api/v2/galleries", "times": 1, "status": 503, "headers": {"Retry-After": "120"}},
  {"method": "POST", "path": "/api/v2/galleries", "status": 201, "body": {"id": "g1"}},
  {"path": "/api/v2/redirect", "status": 302, "headers": {"Location": "https://elsewhere.example/"}},
  {"path": "/api/v2/big", "bodyRepeat": [["a", 4194305]]},
  {"path": "/api/v2/drop", "close": "before_head"},
  {"path": "/api/v2/cut", "body": "{\"a\": 1}", "close": {"afterBodyBytes": 2}}
 ]}
JSON
start_fake --name main
[[ -n "$Q" ]] || fail "no TLS listener"
MP="$P" MQ="$Q"

# --- start-up: the loopback origin's own connection folder; listeners on 127.0.0.1 only ---
out="$(ZELNOR_SELECT_GALLERY_ORIGIN="http://127.0.0.1:$MP" "$Z" gallery request GET /me --token-file "$T/token" 2>"$T/e1")"
[[ "$(jq -r .body.id <<<"$out")" == user_fake ]] || fail "GET /me: $out $(cat "$T/e1")"
D="$QUILLMAR_GALLERY_WORK_ROOT/Connections/zelnor-gallery-local-$MP/upload-diagnostics.json"
[[ "$(jq -c '[.[] | [.method, .target, .status, .error_code]]' "$D" 2>/dev/null)" == '[["GET","http://127.0.0.1/api/v2/me",200,null]]' ]] ||
  fail "start-up diagnostics: $(cat "$D" 2>&1)"
listeners="$(ss -ltnH | awk '{print $4}' | grep -E ":($MP|$MQ)\$")"
[[ "$(wc -l <<<"$listeners")" -eq 2 ]] || fail "listeners: $listeners"
grep -qv '^127\.0\.0\.1:' <<<"$listeners" && fail "a listener beyond 127.0.0.1: $listeners"

# --- retries through the tool: the waits asked for, one key ---
out="$(ZELNOR_SELECT_GALLERY_ORIGIN="http://127.0.0.1:$MP" ZS_TEST_SET=sleep=record "$Z" gallery request POST /galleries 2>&1)"
[[ "$(jq -c '[.status, .waits_ms]' <<<"$out")" == '[201,[1000,30000]]' ]] || fail "retries: $out"
[[ "$(grep -c '"path":"/api/v2/galleries"' "$T/main.log")" -eq 3 ]] || fail "three POSTs"
[[ "$(grep '"path":"/api/v2/galleries"' "$T/main.log" | jq -r '.headers[] | select(.[0]=="Idempotency-Key") | .[1]' | sort -u | wc -l)" -eq 1 ]] ||
  fail "one key for the three attempts"

# --- storage over TLS under the loopback origin ---
MD5="$(printf hello | openssl dgst -md5 -binary | base64)"
before="$(lines "$T/main.log")"
out="$(ZELNOR_SELECT_GALLERY_ORIGIN="http://127.0.0.1:$MP" ZS_TEST_SET="https_ca_file=$T/certs/ca.pem" \
  "$Z" gallery put-part "https://127.0.0.1:$MQ/storage/o/1?X-Sig=$TOKEN" --md5 "$MD5" --host 127.0.0.1 --bytes hello 2>&1)"
[[ "$(jq -r .etag <<<"$out")" == "$(printf hello | md5sum | cut -c1-32)" ]] || fail "part over TLS: $out"
[[ "$(tail -1 "$T/main.log" | jq -c '[.method, .path, .tls, .bodySize]')" == '["PUT","/storage/o/1",true,5]' ]] ||
  fail "part not logged over TLS"
before="$(lines "$T/main.log")"
out="$(ZELNOR_SELECT_GALLERY_ORIGIN="http://127.0.0.1:$MP" "$Z" gallery put-part "https://127.0.0.1:$MQ/storage/o/2" \
  --md5 "$MD5" --host 127.0.0.1 --bytes hello 2>&1)"
[[ "$(jq -r .error <<<"$out")" == "network error: "?* ]] || fail "part without the CA: $out"
[[ "$(lines "$T/main.log")" -eq "$before" ]] || fail "a request went through without the CA"

# --- the built-in origin over TLS, sent to 127.0.0.1 by the connect seam ---
TLSSET="https_ca_file=$T/certs/ca.pem,https_connect_to=$MQ,sleep=record"
# LeakSanitizer cannot run under ptrace: the traced runs go without it.
NOLEAK="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
strace -f -qq -e trace=connect -o "$T/connect.trace" env ASAN_OPTIONS="$NOLEAK" ZS_TEST_SET="$TLSSET" \
  "$Z" gallery request GET /me --token-file "$T/token" >"$T/me.out" 2>"$T/e2" || fail "GET /me over TLS: $(cat "$T/e2")"
[[ "$(jq -r .body.id "$T/me.out")" == user_fake ]] || fail "GET /me over TLS: $(cat "$T/me.out")"
[[ "$(tail -1 "$T/main.log" | jq -r '[.tls, .sni, (.headers[] | select(.[0]=="Authorization") | .[1])] | @tsv')" == "$(printf 'true\t%s\tBearer %s' "$H" "$TOKEN")" ]] ||
  fail "TLS request: $(tail -1 "$T/main.log")"
grep -E 'AF_INET' "$T/connect.trace" | grep -vq '127\.0\.0\.1' && fail "a connection beyond 127.0.0.1: $(grep AF_INET "$T/connect.trace")"
grep -q 'AF_INET' "$T/connect.trace" || fail "no connection traced"
[[ -f "$QUILLMAR_GALLERY_WORK_ROOT/Connections/zelnor-gallery/upload-diagnostics.json" ]] || fail "built-in origin diagnostics"

# The same texts over TLS as over plain HTTP.
while IFS='|' read -r path want; do
  for how in plain tls; do
    if [[ $how == plain ]]; then
      out="$(ZELNOR_SELECT_GALLERY_ORIGIN="http://127.0.0.1:$MP" ZS_TEST_SET=sleep=record "$Z" gallery request GET "$path" 2>&1)"
    else
      out="$(ZS_TEST_SET="$TLSSET" "$Z" gallery request GET "$path" 2>&1)"
    fi
    err="$(jq -r .error <<<"$out")"
    [[ "$err" == $want ]] || fail "$how GET $path: $out"
  done
done <<EOF2
/redirect|HTTP redirect rejected (302) — redirects are disabled for security
/big|Server response exceeded 4 MiB safety limit.
/drop|network error: ?*
/cut|network error: failed reading response body: ?*
EOF2

# A certificate for another name is a transport failure; nothing reaches the fake.
start_fake --name other --certs "$T/other"
out="$(ZS_TEST_SET="https_ca_file=$T/other/ca.pem,https_connect_to=$Q,sleep=record" "$Z" gallery request GET /me \
  --token-file "$T/token" 2>&1)"
[[ "$(jq -r .variant <<<"$out")" == Network ]] || fail "wrong-name certificate: $out"
[[ "$(lines "$T/other.log")" -eq 0 ]] || fail "the wrong-name fake logged a request"
# A proxy in the environment never sees a loopback origin's requests (nor its token).
out="$(http_proxy="http://127.0.0.1:$P" HTTP_PROXY="http://127.0.0.1:$P" ZELNOR_SELECT_GALLERY_ORIGIN="http://127.0.0.1:$MP" \
  "$Z" gallery request GET /me --token-file "$T/token" 2>&1)"
[[ "$(jq -r .status <<<"$out")" == 200 && "$(lines "$T/other.log")" -eq 0 ]] || fail "a proxy got the loopback request: $out"

# --- the fake's sign-in routes check PKCE, rotate tokens and repeat an answer for a repeated key ---
V="verifier-$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')"
CH="$(printf %s "$V" | openssl dgst -sha256 -binary | base64 | tr '+/' '-_' | tr -d '=')"
RU="http://127.0.0.1:9/callback"
loc="$(curl -s -o /dev/null -w '%{redirect_url}' "http://127.0.0.1:$MP/oauth/authorize?response_type=code&client_id=quillmar-desktop&redirect_uri=$RU&code_challenge=$CH&code_challenge_method=S256&state=st1")"
CODE="$(sed -n 's/.*[?&]code=\([^&]*\).*/\1/p' <<<"$loc")"
[[ -n "$CODE" && "$loc" == "$RU?"*"state=st1" ]] || fail "authorize redirect: $loc"
oauth() { ZELNOR_SELECT_GALLERY_ORIGIN="http://127.0.0.1:$MP" "$Z" gallery request POST /oauth/token --body "$1" "${@:2}" 2>&1; }
out="$(oauth "{\"client_id\":\"quillmar-desktop\",\"code\":\"$CODE\",\"code_verifier\":\"wrong\",\"grant_type\":\"authorization_code\",\"redirect_uri\":\"$RU\"}")"
[[ "$(jq -r .error <<<"$out")" == "API error 400 (invalid_grant): PKCE verification failed" ]] || fail "a wrong verifier: $out"
loc="$(curl -s -o /dev/null -w '%{redirect_url}' "http://127.0.0.1:$MP/oauth/authorize?response_type=code&client_id=quillmar-desktop&redirect_uri=$RU&code_challenge=$CH&code_challenge_method=S256&state=st2")"
CODE="$(sed -n 's/.*[?&]code=\([^&]*\).*/\1/p' <<<"$loc")"
out="$(oauth "{\"client_id\":\"quillmar-desktop\",\"code\":\"$CODE\",\"code_verifier\":\"$V\",\"grant_type\":\"authorization_code\",\"redirect_uri\":\"$RU\"}")"
AT="$(jq -r .body.access_token <<<"$out")" RT="$(jq -r .body.refresh_token <<<"$out")"
[[ "$AT" == at_* && "$RT" == rt_* ]] || fail "code exchange: $out"
KEY="refresh-key-0123456789abcdef"
r1="$(oauth "{\"client_id\":\"quillmar-desktop\",\"grant_type\":\"refresh_token\",\"refresh_token\":\"$RT\"}" --key "$KEY")"
r2="$(oauth "{\"client_id\":\"quillmar-desktop\",\"grant_type\":\"refresh_token\",\"refresh_token\":\"$RT\"}" --key "$KEY")"
[[ "$(jq -c .body <<<"$r1")" == "$(jq -c .body <<<"$r2")" && "$(jq -r .body.access_token <<<"$r1")" != "$AT" ]] ||
  fail "a repeated refresh key: $r1 / $r2"
printf '%s\n' "$AT" >"$T/old-token"
out="$(ZELNOR_SELECT_GALLERY_ORIGIN="http://127.0.0.1:$MP" "$Z" gallery request GET /me --token-file "$T/old-token" 2>&1)"
[[ "$(jq -r .status <<<"$out")" == 401 ]] || fail "a rotated token still works: $out"

# --- secrets: the token in no diagnostics file, no error output, no argument vector ---
strace -f -qq -e trace=execve -s 4096 -o "$T/execve.trace" env ASAN_OPTIONS="$NOLEAK" ZELNOR_SELECT_GALLERY_ORIGIN="http://127.0.0.1:$MP" \
  "$Z" gallery request GET /drop --token-file "$T/token" >/dev/null 2>"$T/e3"
grep -q "gallery" "$T/execve.trace" || fail "execve not traced"
for f in "$T"/e1 "$T"/e2 "$T"/e3 "$T/execve.trace" $(find "$QUILLMAR_GALLERY_WORK_ROOT" -name 'upload-diagnostics.json'); do
  grep -q "$TOKEN" "$f" && fail "the token appears in $f"
done
[[ "$(find "$QUILLMAR_GALLERY_WORK_ROOT" -name 'upload-diagnostics.json' | wc -l)" -ge 2 ]] || fail "diagnostics files"

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "gallery http: ok"
