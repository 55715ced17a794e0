#!/usr/bin/env bash
# The portal command through zs-invoke against fake-gallery: the window request
# of a checked ticket (the title by destination or argument, the hand-off URL
# as serialised, one window reused), the parameters sent, tickets and service
# failures refused before any window, and the built-in origin over the fake's
# TLS listener, whose request names the service's www host and which connects
# nowhere but that listener; zs-ui-harness as the portal's stand-in.
set -uo pipefail
export LC_ALL=C.UTF-8
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/fake_gallery.bash"
Z="$ZS_BIN/zs-tool"
H="$("$Z" gallery host | jq -r .)"

rules() { curl -s -o /dev/null -X POST --data-binary "$1" "$LOOP/__fake/rules"; }
clear_rules() { curl -s -o /dev/null -X DELETE "$LOOP/__fake/rules"; }
sessions() { jq -c 'select(.method == "POST" and (.path | test("/me/portal-session$"))) | .body | fromjson' "$T/fake.log"; }
windows() { grep '^{"window":' <<<"$SIDE"; }
portal() { cmd "$1" gallery_open_portal "$2"; }
save_session() { # ORIGIN-ENV...
  printf '{"access_token":"%s","refresh_token":"rt_x","expires_at_unix":%s,"scope":"profile"}' "$TOKEN" \
    "$(( $(date +%s) + 3600 ))" | env "$@" "$Z" gallery session save >/dev/null 2>>"$T/stderr" || fail "session save $*"
}

TOKEN="at_$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
echo "{\"tokens\": {\"$TOKEN\": {}}}" >"$T/fake.json"
start_fake
export ZELNOR_SELECT_GALLERY_ORIGIN="$LOOP"
save_session

# --- titles, parameters and one reused window ---------------------------------
GID="gallery_$(printf '0123456789abcdef%.0s' 1 2)"
call "$(portal 1 '{"destination":"earnings"}')" "$(portal 2 '{"destination":"Galleries","title":null}')" \
  "$(portal 3 '{"destination":"prices","title":""}')" \
  "$(portal 4 "{\"destination\":\"offer_studio\",\"params\":{\"gallery_id\":\"$GID\",\"destination\":\"x\",\"n\":[1]}}")" \
  "$(portal 5 '{"destination":"create_order","title":"Mine","params":null}')"
for id in 1 2 3 4 5; do expect "$id" . null "portal $id"; done
want_titles='"Zelnor Dorazer — Payouts & Earnings"
"Zelnor Dorazer"
""
"Zelnor Dorazer — Offer Studio"
"Mine"'
[[ "$(windows | jq -c .title)" == "$want_titles" ]] || fail "titles: $(windows | jq -c .title)"
[[ "$(windows | jq -c '[.window, .label, .url, .reused]' | sort | uniq -c | sed 's/^ *//')" == \
   "1 [\"open_portal\",\"zelnor-portal\",\"$LOOP/portal/handoff\",false]
4 [\"open_portal\",\"zelnor-portal\",\"$LOOP/portal/handoff\",true]" ]] || fail "window requests: $(windows)"
[[ "$(windows | head -1 | jq -c keys_unsorted)" == '["window","label","title","url","reused"]' ]] || fail "request keys: $(windows | head -1)"
[[ "$(sessions | jq -c . | head -2)" == '{"destination":"earnings"}
{"destination":"Galleries"}' ]] || fail "session bodies: $(sessions | head -2)"
[[ "$(sessions | sed -n 4p | jq -cS .)" == "{\"destination\":\"offer_studio\",\"gallery_id\":\"$GID\",\"n\":[1]}" ]] ||
  fail "offer studio body: $(sessions | sed -n 4p)"

# --- refused before any window: tickets, the service, arguments ----------------
: >"$T/fake.log"
LONG="$(printf 'a%.0s' $(seq 513))"
rules "$(jq -cn --arg l "$LOOP" --arg long "$LONG" --arg p "http://127.0.0.1:$((P == 65535 ? P - 1 : P + 1))" '
  [[$l + "/portal/handoff#", "c"], [$l + "/portal/handoff#f", "c"], ["http://u:p@127.0.0.1:" + ($l | split(":") | last) + "/h", "c"],
   [$p + "/portal/handoff", "c"], ["https://other.example/h", "c"], [$l + "/h", $long], [$l + "/h", ""], [$l + "/h", "a\tb"]]
  | map({method: "POST", path: "/api/v2/me/portal-session", times: 1, body: {url: .[0], code: .[1]}})')"
call "$(portal 1 '{"destination":"orders"}')" "$(portal 2 '{"destination":"orders"}')" "$(portal 3 '{"destination":"orders"}')" \
  "$(portal 4 '{"destination":"orders"}')" "$(portal 5 '{"destination":"orders"}')" "$(portal 6 '{"destination":"orders"}')" \
  "$(portal 7 '{"destination":"orders"}')" "$(portal 8 '{"destination":"orders"}')"
for id in 1 2 3; do expect "$id" .err '"invalid URL: portal URL must not contain userinfo or fragment"' "ticket $id"; done
for id in 4 5; do expect "$id" .err "\"invalid URL: portal URL is outside the $H allowlist\"" "ticket $id"; done
for id in 6 7 8; do expect "$id" .err '"invalid URL: invalid portal handoff code"' "ticket $id"; done
[[ -z "$(windows)" ]] || fail "a window for a refused ticket: $(windows)"
clear_rules
: >"$T/fake.log"
rules '[{"method":"POST","path":"/api/v2/me/portal-session","times":1,"status":500,"body":{"error":{"code":"x","message":"down"}}},
  {"method":"POST","path":"/api/v2/me/portal-session","times":1,"body":{"url":"u"}}]'
call "$(portal 1 '{"destination":"orders"}')" "$(portal 2 '{"destination":"orders"}')" \
  "$(portal 3 '{"destination":"offer_studio","params":{"gallery_id":"gallery_0123"}}')" \
  "$(portal 4 '{"destination":"orders","params":[1]}')" "$(portal 5 '{"title":"x"}')"
[[ "$(ok 1 | jq -r .err)" == "API error 500"* ]] || fail "service 500: $(ok 1)"
expect 2 .err '"Missing portal handoff code"' "no code"
expect 3 .err '"Offer Studio requires a published gallery_id (gallery_<32 hex chars>). Open a gallery from My Galleries first."' "offer studio"
[[ "$(ok 4 | jq -r .err)" == *params* && "$(ok 5 | jq -r .err)" == *destination* ]] || fail "argument errors: $(ok 4) $(ok 5)"
[[ -z "$(windows)" ]] || fail "a window after a failure: $(windows)"
[[ "$(sessions | wc -l)" == 2 ]] || fail "requests for refused arguments: $(sessions | wc -l)"
clear_rules

# --- zs-ui-harness, the portal's stand-in, logs the request and posts the code --
if [[ -x "$ZS_BIN/zs-ui-harness" ]]; then
  : >"$T/fake.log"
  mkfifo "$T/harness.in"
  "$ZS_BIN/zs-ui-harness" --work-root "$QUILLMAR_GALLERY_WORK_ROOT" <"$T/harness.in" >"$T/harness.out" 2>>"$T/stderr" &
  hp=$!
  exec {HIN}>"$T/harness.in"
  for _ in $(seq 200); do [[ -s "$T/harness.out" ]] && break; sleep 0.05; done
  origin="$(jq -r .appUrl "$T/harness.out")"; origin="${origin%/index.html}"
  got="$(curl -s -X POST "$origin/__zs/invoke" -d '{"cmd":"gallery_open_portal","args":{"destination":"galleries"}}')"
  [[ "$got" == '{"ok":true,"value":null}' ]] || fail "harness portal: $got"
  post="$(jq -c 'select(.method == "POST" and .path == "/portal/handoff")' "$T/fake.log")"
  [[ "$(jq -r .body <<<"$post")" =~ ^code=pc_[0-9a-f]{32}$ ]] || fail "harness hand-off: $post"
  [[ "$(curl -s "$origin/__test/log" | jq -c '[.[] | select(.kind == "window") | [.op, .label, .title, .url, .reused, .sent, .status]]')" == \
     "[[\"open_portal\",\"zelnor-portal\",\"Zelnor Dorazer — My Galleries\",\"$LOOP/portal/handoff\",false,null,null],[\"handoff\",null,null,\"$LOOP/portal/handoff\",null,true,200]]" ]] ||
    fail "harness window log: $(curl -s "$origin/__test/log" | jq -c '[.[] | select(.kind == "window")]')"
  exec {HIN}>&-
  wait "$hp" 2>/dev/null || fail "the harness ended with an error"
fi

# --- the built-in origin through the fake's TLS listener ------------------------
BUILTIN=(-u ZELNOR_SELECT_GALLERY_ORIGIN "ZS_TEST_SET=https_ca_file=$T/certs/ca.pem,https_connect_to=$Q")
save_session "${BUILTIN[@]}"
: >"$T/fake.log"
if command -v strace >/dev/null; then
  printf '%s\n' "$(portal 1 '{"destination":"galleries"}')" |
    env "${BUILTIN[@]}" strace -f -qq -e trace=connect -o "$T/connect" "$I" >"$T/tls.out" 2>>"$T/stderr"
  others="$(grep -E 'sa_family=AF_INET6?' "$T/connect" | grep -vF "sin_port=htons($Q), sin_addr=inet_addr(\"127.0.0.1\")")"
  [[ -z "$others" && -s "$T/connect" ]] || fail "connections besides 127.0.0.1:$Q: ${others:-no trace}"
else
  printf '%s\n' "$(portal 1 '{"destination":"galleries"}')" | env "${BUILTIN[@]}" "$I" >"$T/tls.out" 2>>"$T/stderr"
fi
[[ "$(grep '^{"id":1,' "$T/tls.out")" == '{"id":1,"ok":null}' ]] || fail "built-in origin: $(cat "$T/tls.out")"
[[ "$(grep '^{"window":' "$T/tls.out" | jq -r .url)" == "https://www.$H/portal/handoff" ]] ||
  fail "built-in hand-off URL: $(grep '^{"window":' "$T/tls.out")"
[[ "$(jq -r 'select(.path | test("/me/portal-session$")) | .tls' "$T/fake.log")" == true ]] || fail "not over TLS"

exit $((failures > 0))
