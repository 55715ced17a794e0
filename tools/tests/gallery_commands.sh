#!/usr/bin/env bash
# The sales, account, gallery, draft, selection and JPEG-check commands through
# zs-invoke against fake-gallery: what each sends and answers, what is refused
# unsent, the browser sign-in played by curl (newest wins, refusals, time-out),
# sign-out with a failing revoke or status, the gallery list's pages, saved
# drafts, selection links tied to a link-log fixture, JPEG labels, and the same
# commands on the built-in origin over the fake's TLS listener.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/fake_gallery.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_call.bash"
Z="$ZS_BIN/zs-tool"
H="$("$Z" gallery host | jq -r .)"

USER_TOKEN="at_$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
DEVICE_TOKEN="dt_$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
echo "{\"tokens\": {\"$USER_TOKEN\": {}, \"$DEVICE_TOKEN\": {}}}" >"$T/fake.json"
start_fake
export ZELNOR_SELECT_GALLERY_ORIGIN="$LOOP" ZS_TEST_SET=sleep=record
C="$QUILLMAR_GALLERY_WORK_ROOT/Connections/zelnor-gallery-local-$P"

rules() { curl -s -o /dev/null -X POST --data-binary "$1" "$LOOP/__fake/rules"; }
no_rules() { curl -s -o /dev/null -X DELETE "$LOOP/__fake/rules"; }
api_count() { grep -c '"path":"/api/\|"path":"/oauth/' "$T/fake.log" 2>/dev/null || true; }
last_api() { grep '"path":"/api/\|"path":"/oauth/' "$T/fake.log" | tail -1; }
session_json() { printf '{"access_token":"%s","refresh_token":"rt_%s","expires_at_unix":%s,"scope":"profile"}' "$1" "$1" "$(( $(date +%s) + 3600 ))"; }
# user_session / device_session: a saved session of the fake's known tokens; no_sessions: neither.
user_session() { session_json "$USER_TOKEN" | "$Z" gallery session save >/dev/null || fail "user session save"; }
device_session() { session_json "$DEVICE_TOKEN" | "$Z" gallery session save --device >/dev/null || fail "device session save"; }
no_sessions() { rm -f "$C/session.json" "$C/device-session.json"; }
# err ID: the error text of an answer.
err() { ok "$1" | jq -r '.err // "<answered>"'; }
# One call in a zs-invoke of its own: its value, or {err: ...}.
one() { call "$(cmd 1 "$1" "$2")"; ok 1; }
# await_side PREFIX: reads up to the next line of the test doubles that starts with PREFIX (in LINE).
await_side() {
  local got
  while IFS= read -r -t "${ZS_AWAIT_SECONDS:-300}" got <&"${CI[0]}"; do
    [[ "$got" == '{"event":'* ]] && EVENTS+="$got"$'\n'
    [[ "$got" == '{"id":'* ]] && OUT+="$got"$'\n'
    [[ "$got" != '{"event":'* && "$got" != '{"id":'* ]] && SIDE+="$got"$'\n'
    [[ "$got" == "$1"* ]] && { LINE="$got"; return 0; }
  done
  fail "no line $1"
}
# await_id ID: its answer, also when it was read on the way to another line.
await_id() { grep -q "^{\"id\":$1," <<<"$OUT" || await "$1"; }
events_named() { grep -c "^{\"event\":\"$1\"" <<<"$EVENTS" || true; }

# --- the table: every command of these groups is built ---
LIST="$("$I" --list)"
for c in gallery_create_curated_offer gallery_sales_preview gallery_save_price_book gallery_sign_in gallery_sign_out \
  gallery_account_status gallery_accept_terms gallery_list gallery_delete gallery_send_invitation gallery_save_draft \
  gallery_list_saved_drafts gallery_discard_draft selection_files check_gallery_jpegs gallery_open_portal; do
  [[ "$(jq -r --arg c "$c" 'select(.name == $c) | .status' <<<"$LIST")" == built ]] || fail "$c not built"
done

# --- account status without a session: made here, nothing sent ---
got="$(one gallery_account_status '{}')"
[[ "$(jq -c '[.signedIn, .isDeviceSession, .accountKind, .requiredTermsVersion, .defaultMarkupBp, .capabilities.publish_galleries]' <<<"$got")" == \
  '[false,false,"signed_out","2026-12-02",10000,true]' ]] || fail "signed-out status: $got"
[[ "$(jq -r .err <<<"$(one gallery_account_status '{"ensureDevice":"x"}')")" == *ensureDevice* ]] || fail "ensureDevice as text"
[[ "$(jq -r .err <<<"$(one gallery_accept_terms '{}')")" == *termsVersion* ]] || fail "accept_terms without termsVersion"
[[ ! -s "$T/fake.log" ]] || fail "a request without a session: $(cat "$T/fake.log")"

# --- sales: the offer's body, its 12-value array, refused ids; the preview's query; the price book ---
user_session
OFFER='{"galleryId":"g1","assetIds":["a1","a2"],"sizeLabel":"540x390","frameColor":"black","creditMinor":-100,
  "creditDays":0,"preset":"p","locale":"en","customSubject":"S","customMessage":"M","sendEmail":true,"extra":{"x":1}}'
rules '{"method":"POST","path":"/api/v2/galleries/g1/curated-offers","body":"{\"offer_id\":\"o1\",\"amount\":{\"z\":1,\"a\":2}}"}'
while IFS='|' read -r change want; do
  call "$(jq -cn --argjson o "$OFFER" "{id: 1, cmd: \"gallery_create_curated_offer\", args: {request: (\$o | $change)}}")"
  [[ "$(grep '^{"id":1,' <<<"$OUT")" == '{"id":1,"ok":{"offer_id":"o1","amount":{"z":1,"a":2}}}' ]] ||
    fail "offer $change: $OUT"
  got="$(last_api | jq -c '.body | fromjson | '"$want")"
  [[ "$got" == true ]] || fail "offer $change: sent $(last_api | jq -r .body)"
done <<'ROWS'
.|keys_unsorted == ["asset_ids","credit_days","credit_minor","custom_message","custom_subject","first_purchase_only","frame_color","glass_type","include_gallery_link","locale","preset","send_email","size_label"] and .glass_type == "standard" and .first_purchase_only and .include_gallery_link and .credit_days == 1 and .credit_minor == -100 and .asset_ids == ["a1","a2"]
.creditDays = 1|.credit_days == 1
.creditDays = -5|.credit_days == 1
.creditDays = 2|.credit_days == 2
.assetIds = []|has("asset_ids") == false
.recipientEmail = "  "|has("recipient_email") == false
.recipientEmail = null|has("recipient_email") == false
.recipientEmail = " a@b.c "|.recipient_email == "a@b.c" and (keys | length) == 14
[.galleryId, .assetIds, .sizeLabel, .frameColor, .creditMinor, .creditDays, .preset, .locale, .customSubject, .customMessage, .sendEmail, " a@b.c "]|.recipient_email == "a@b.c" and .size_label == "540x390" and .send_email
ROWS
before="$(api_count)"
while IFS='|' read -r change want; do
  call "$(jq -cn --argjson o "$OFFER" "{id: 1, cmd: \"gallery_create_curated_offer\", args: {request: (\$o | $change)}}")"
  [[ "$(err 1)" == $want ]] || fail "offer $change: $(err 1)"
done <<ROWS
.galleryId = "a/b"|security violation: invalid URL: invalid gallery_id path segment
.galleryId = "$(printf 'g%.0s' {1..129})"|security violation: invalid URL: invalid gallery_id path segment
del(.sendEmail)|*missing field \`sendEmail\`
.creditMinor = 12.5|*invalid type: floating point \`12.5\`, expected i64
[.galleryId, .assetIds, .sizeLabel, .frameColor, .creditMinor, .creditDays, .preset, .locale, .customSubject, .customMessage, .sendEmail]|*invalid length 11, expected struct CuratedOfferRequest with 12 elements
ROWS
[[ "$(api_count)" -eq "$before" ]] || fail "a refused offer was sent: $(last_api)"

rules '{"method":"GET","path":"/api/v2/galleries/sales-preview","body":"{\"rows\":[],\"currency\":\"EUR\"}"}'
while IFS='|' read -r args want; do
  call "$(cmd 1 gallery_sales_preview "$args")"
  [[ "$(grep '^{"id":1,' <<<"$OUT")" == '{"id":1,"ok":{"rows":[],"currency":"EUR"}}' ]] || fail "preview $args: $OUT"
  [[ "$(last_api | jq -r '[.path, .query // "none"] | join(" ")')" == "$want" ]] || fail "preview $args: $(last_api)"
done <<'ROWS'
{"country":"lt","locale":" EN ","markupBp":-250}|/api/v2/galleries/sales-preview country=LT&locale=en&markup_basis_points=-250
{"country":"LTU","locale":"   ","markupBp":null}|/api/v2/galleries/sales-preview none
{"country":"L1","locale":null}|/api/v2/galleries/sales-preview none
{}|/api/v2/galleries/sales-preview none
ROWS
before="$(api_count)"
call "$(cmd 1 gallery_sales_preview '{"locale":"eng"}')"
[[ "$(err 1)" == "security violation: invalid URL: invalid locale" ]] || fail "locale eng: $(err 1)"
[[ "$(api_count)" -eq "$before" ]] || fail "locale eng was sent"

rules '{"method":"PUT","path":"/api/v2/price-book","body":"{\"saved\":true,\"at\":1}"}'
call "$(cmd 1 gallery_save_price_book '{"payload":null}')" "$(cmd 2 gallery_save_price_book '{"payload":{"b":[1,{"z":0,"a":1}],"a":"x"}}')"
[[ "$(grep '^{"id":1,' <<<"$OUT")" == '{"id":1,"ok":{"saved":true,"at":1}}' ]] || fail "price book answer: $OUT"
[[ "$(grep '"path":"/api/v2/price-book"' "$T/fake.log" | head -1 | jq -r '[.method, .body] | join(" ")')" == "PUT null" ]] ||
  fail "price book null: $(grep price-book "$T/fake.log" | head -1)"
[[ "$(grep '"path":"/api/v2/price-book"' "$T/fake.log" | tail -1 | jq -r .body)" == '{"a":"x","b":[1,{"a":1,"z":0}]}' ]] ||
  fail "price book body: $(grep price-book "$T/fake.log" | tail -1)"
before="$(api_count)"
[[ "$(jq -r .err <<<"$(one gallery_save_price_book '{}')")" == *payload* ]] || fail "price book without payload"
[[ "$(api_count)" -eq "$before" ]] || fail "price book without payload was sent"

# --- galleries: 25 pages of 100 read as 20, a remembered password, a failing or slow page ---
printf 'PW-remembered\n' | "$Z" gallery remember-password g1-0 >/dev/null || fail "remember-password"
page_rule() { # PAGE [STATUS]
  local q="limit=100"; (($1 > 1)) && q="limit=100&cursor=c+$1"
  jq -cn --argjson p "$1" --arg q "$q" --arg H "$H" --argjson status "${2:-200}" '{method: "GET", path: "/api/v2/galleries", query: $q,
    status: $status, body: {items: [range(100) | {id: "g\($p)-\(.)", title: "T\($p)-\(.)", client_name: "C", status: "live",
      locale: "lt", print_sales_enabled: false, access_policy: {mode: "password"},
      publication: {share_url: "https://\($H)/g/x", expires_at: "2027-01-01T00:00:00Z", published_at: "2026-01-01T00:00:00Z"},
      ordered_asset_ids: ["a", "b", "c"]}], next_cursor: "c \($p + 1)"}}'
}
no_rules
for p in $(seq 25); do rules "$(page_rule "$p")"; done
before="$(grep -c '"path":"/api/v2/galleries"' "$T/fake.log")"
call "$(cmd 1 gallery_list '{}')"
got="$(ok 1)"
[[ "$(grep -c '"path":"/api/v2/galleries"' "$T/fake.log")" -eq $((before + 20)) ]] || fail "list: not 20 requests"
[[ "$(jq -c '[length, (map(keys_unsorted) | unique), .[0].id, .[1999].id, .[0].password, .[1].password, .[0].photoCount,
  .[0].printSalesEnabled, .[0].accessMode, .[0].shareUrl != null]' <<<"$got")" == \
  '[2000,[["id","title","clientName","status","shareUrl","accessMode","password","expiresAt","publishedAt","photoCount","locale","printSalesEnabled"]],"g1-0","g20-99","PW-remembered",null,3,false,"password",true]' ]] ||
  fail "list answer: $(head -c 600 <<<"$got")"
[[ "$(jq -c '[.[100 * (range(20))].id] == [range(1; 21) | "g\(.)-0"]' <<<"$got")" == true ]] || fail "list order"
no_rules
for p in 1 2; do rules "$(page_rule "$p")"; done
rules "$(page_rule 3 500 | jq -c '.body = {error: {code: "list_down", message: "page three"}}')"
call "$(cmd 1 gallery_list '{}')"
[[ "$(err 1)" == "API error 500 (list_down): page three" ]] || fail "page 3 at 500: $(ok 1 | head -c 300)"
no_rules
rules '{"method":"GET","path":"/api/v2/galleries","delayMs":3000,"body":{"items":[]}}'
ZS_TEST_SET=sleep=record,http_answer_secs=1 call "$(cmd 1 gallery_list '{}')"
[[ "$(err 1)" == "network error: "* ]] || fail "slow list: $(ok 1)"
no_rules

# --- delete and invitation ---
before="$(api_count)"
call "$(cmd 1 gallery_delete '{"galleryId":""}')"
[[ "$(err 1)" == "security violation: invalid URL: invalid gallery_id path segment" ]] || fail "delete '': $(err 1)"
[[ "$(api_count)" -eq "$before" ]] || fail "delete '' was sent"
rules '[{"method":"DELETE","path":"/api/v2/galleries/g_del","body":"{\"deleted\":true,\"id\":\"g_del\"}"},
        {"method":"POST","path":"/api/v2/galleries/g_del/cleanup","status":500,"body":{"error":{"code":"x","message":"y"}}}]'
call "$(cmd 1 gallery_delete '{"galleryId":"g_del"}')"
[[ "$(grep '^{"id":1,' <<<"$OUT")" == '{"id":1,"ok":{"deleted":true,"id":"g_del"}}' ]] || fail "delete answer: $OUT"
[[ "$(grep -c '"method":"DELETE","path":"/api/v2/galleries/g_del"' "$T/fake.log")" == 1 &&
  "$(grep -c '"path":"/api/v2/galleries/g_del/cleanup"' "$T/fake.log")" -ge 1 ]] || fail "delete then cleanup"
rules '{"method":"POST","path":"/api/v2/galleries/g1/invitation","body":{"sent":true}}'
while IFS='|' read -r args want; do
  call "$(cmd 1 gallery_send_invitation "$args")"
  [[ "$(ok 1)" == '{"sent":true}' ]] || fail "invitation $args: $(ok 1)"
  [[ "$(last_api | jq -r .body)" == "$want" ]] || fail "invitation $args: $(last_api)"
done <<'ROWS'
{"galleryId":"g1","recipientEmail":"  a@b.c \n"}|{"recipient_email":"a@b.c"}
{"galleryId":"g1","recipientEmail":"a@b.c","testOnly":null}|{"recipient_email":"a@b.c"}
{"galleryId":"g1","recipientEmail":"a@b.c","testOnly":true}|{"recipient_email":"a@b.c","test_only":true}
ROWS

# --- saved drafts ---
U="0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"
draft() { jq -cn --arg id "$1" --argjson t "${2:-5}" '{draft: {clientDraftId: $id, photoPaths: ["/p/a.jpg"], title: "T", updatedEpochSecs: $t}}'; }
call "$(cmd 1 gallery_save_draft "$(draft abc)")" "$(cmd 2 gallery_save_draft "$(draft "$U")")" \
  "$(cmd 3 gallery_save_draft "$(draft " $U")")" "$(cmd 4 gallery_list_saved_drafts '{}')"
NEW="$(ok 1 | jq -r .)"
[[ "$NEW" =~ ^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$ ]] || fail "new draft id: $(ok 1)"
[[ "$(ok 2 | jq -r .)" == "$U" ]] || fail "upper-case id: $(ok 2)"
[[ "$(err 3)" == "security violation: invalid URL: invalid client_draft_id path segment" ]] || fail "spaced id: $(err 3)"
[[ "$(ok 4 | jq -c '[.[].draft.clientDraftId] | sort')" == "$(jq -cn --arg a "$NEW" --arg b "$U" '[$a, $b] | sort')" ]] ||
  fail "listed drafts: $(ok 4)"
t1="$(jq -r .updatedEpochSecs "$C/drafts/$U/draft.json")"
sleep 1.1
call "$(cmd 1 gallery_save_draft "$(draft "$U" 7)")"
t2="$(jq -r .updatedEpochSecs "$C/drafts/$U/draft.json")"
(( t1 > 1700000000 && t2 > t1 )) || fail "second save's time: $t1 then $t2"
[[ "$(ls "$C/drafts" | wc -l)" == 2 ]] || fail "draft folders: $(ls "$C/drafts")"
before="$(ls -R "$C/drafts" | wc -l)"
while read -r id; do
  call "$(jq -cn --arg id "$id" '{id: 1, cmd: "gallery_discard_draft", args: {clientDraftId: $id}}')"
  [[ "$(err 1)" == "security violation: invalid URL: invalid client_draft_id path segment" ]] || fail "discard $id: $(err 1)"
done <<ROWS
$(printf 'd%.0s' {1..129})
a/b
a.b
../$U
ROWS
[[ "$(ls -R "$C/drafts" | wc -l)" == "$before" ]] || fail "a refused discard removed something"
call "$(cmd 1 gallery_discard_draft '{"clientDraftId":"no-such-draft"}')" "$(cmd 2 gallery_discard_draft "{\"clientDraftId\":\"$U\"}")" \
  "$(cmd 3 gallery_list_saved_drafts '{}')"
[[ "$(ok 1)" == null && "$(ok 2)" == null ]] || fail "discard answers: $(ok 1) $(ok 2)"
[[ ! -e "$C/drafts/$U" && "$(ok 3 | jq -c '[.[].draft.clientDraftId]')" == "[\"$NEW\"]" ]] || fail "after discard: $(ok 3)"

# --- sign-in: the browser is curl -L; newest wins; refusals send no event ---
no_sessions
# sign_in ID: sends a sign-in and reads its {"opened":URL} line; URL, LP (its listener) and STATE set.
sign_in() {
  send "$(cmd "$1" gallery_sign_in '{}')"
  await_side '{"opened":'
  URL="$(jq -r .opened <<<"$LINE")"
  LP="$(grep -o '127\.0\.0\.1%3A[0-9]*' <<<"$URL" | head -1 | sed 's/.*%3A//')"
  STATE="$(sed 's/.*[?&]state=\([^&]*\).*/\1/' <<<"$URL")"
}
browser() { curl -s -L -o "$T/page" "$@" "$URL" || fail "curl -L $URL"; }
# The window requests read so far, as [op, label] pairs.
window_requests() { grep '^{"window":' <<<"$SIDE" | jq -c '[.window, .label]' | paste -sd' '; }
PORTAL_RULE="{\"method\":\"POST\",\"path\":\"/api/v2/me/portal-session\",\"body\":{\"url\":\"$LOOP/portal/handoff\",\"code\":\"c1\"}}"
# The portal window is open for the first sign-in.
device_session
rules "$PORTAL_RULE"
open_invoke --opener-log
ask "$(cmd 9 gallery_open_portal '{"destination":"galleries"}')"
[[ "$(ok 9)" == null ]] || fail "portal before the sign-in: $(ok 9)"
SIDE=""
sign_in 1
[[ "$URL" == "$LOOP/oauth/authorize?response_type=code&client_id=quillmar-desktop&redirect_uri=http%3A%2F%2F127.0.0.1%3A$LP%2Foauth%2Fcallback&"* ]] ||
  fail "authorize URL: $URL"
browser
await_id 1
[[ "$(ok 1 | jq -c '[.signedIn, .accountKind]')" == '[true,"photographer"]' ]] || fail "sign-in: $(ok 1)"
[[ "$(events_named gallery-auth-changed)" == 1 ]] || fail "sign-in events: $EVENTS"
[[ "$(grep '"gallery-auth-changed"' <<<"$EVENTS" | jq -c .payload)" == "$(ok 1)" ]] || fail "event payload: $EVENTS"
[[ "$("$Z" gallery session load | jq -r .access_token)" == at_* ]] || fail "no session saved"
[[ "$(window_requests)" == '["close","zelnor-portal"] ["unminimize_and_focus","main"]' ]] ||
  fail "sign-in's window requests: $(window_requests)"
# Two at once: the first is cancelled at its next poll, the second signs in; a third later is not cancelled.
EVENTS="" SIDE=""
sign_in 2
FIRST_LP="$LP"
sign_in 3
await_id 2
[[ "$(err 2)" == "operation cancelled by user" ]] || fail "the older sign-in: $(ok 2)"
curl -s -m 5 "http://127.0.0.1:$FIRST_LP/oauth/callback" >/dev/null && fail "the cancelled sign-in's listener still accepts"
browser
await_id 3
[[ "$(ok 3 | jq -r .signedIn)" == true ]] || fail "the newer sign-in: $(ok 3)"
sign_in 4
browser
await_id 4
[[ "$(ok 4 | jq -r .signedIn)" == true ]] || fail "a later sign-in: $(ok 4)"
[[ "$(events_named gallery-auth-changed)" == 2 ]] || fail "events of the overlapping sign-ins: $EVENTS"
[[ "$(window_requests)" == '["unminimize_and_focus","main"] ["unminimize_and_focus","main"]' ]] ||
  fail "window requests of the overlapping sign-ins: $(window_requests)"
# The user declines in the browser.
EVENTS="" SIDE=""
sign_in 5
cb="$(curl -s -m 20 "http://127.0.0.1:$LP/oauth/callback?error=access_denied&state=$STATE")"
await_id 5
[[ "$(err 5)" == "Zelnor Dorazer sign-in failed: access_denied" ]] || fail "declined: $(ok 5)"
[[ "$cb" == *"Sign-in was cancelled. You can return to Zelnor Select."* ]] || fail "declined page: $cb"
[[ -z "$EVENTS$(window_requests)" ]] || fail "a declined sign-in sent $EVENTS $(window_requests)"
close_invoke

call --opener-fail "no browser here" -- "$(cmd 1 gallery_sign_in '{}')"
[[ "$(err 1)" == "Failed to launch system browser for sign-in: no browser here" ]] || fail "opener failure: $(ok 1)"
[[ -z "$EVENTS$(window_requests)" ]] || fail "an opener failure sent $EVENTS $(window_requests)"
ZS_TEST_SET=sleep=record,sign_in_limit_secs=1 call --opener-log "$(cmd 1 gallery_sign_in '{}')"
[[ "$(err 1)" == "Sign-in timed out waiting for Zelnor Dorazer callback." ]] || fail "time-out: $(ok 1)"
[[ -z "$EVENTS$(window_requests)" ]] || fail "a time-out sent $EVENTS $(window_requests)"

# --- sign-out: a failing revoke warns after the event; 401 does not; a failing status has no event ---
while IFS='|' read -r revoke want; do
  no_sessions
  user_session
  no_rules
  rules "{\"method\":\"POST\",\"path\":\"/oauth/revoke\",\"status\":$revoke,\"body\":{\"error\":{\"code\":\"revoke_failed\",\"message\":\"no\"}}}"
  call "$(cmd 1 gallery_sign_out '{}')"
  if [[ -n "$want" ]]; then
    [[ "$(err 1)" == "$want" ]] || fail "revoke $revoke: $(ok 1)"
  else
    [[ "$(ok 1 | jq -r .accountKind)" == signed_out ]] || fail "revoke $revoke: $(ok 1)"
  fi
  [[ ! -e "$C/session.json" ]] || fail "revoke $revoke: session.json kept"
  [[ "$(events_named gallery-auth-changed)" == 1 && "$(grep auth-changed <<<"$EVENTS" | jq -r .payload.accountKind)" == signed_out ]] ||
    fail "revoke $revoke: events $EVENTS"
  [[ "$(window_requests)" == '["clear_cookies","main"]' ]] || fail "revoke $revoke: window requests $(window_requests)"
done <<'ROWS'
500|Signed out on this PC, but the remote session could not be revoked: API error 500 (revoke_failed): no
401|
ROWS
# The status query failing after the session went: no event, but the cookies and the portal go too.
no_rules
user_session
device_session
rules "$PORTAL_RULE"
rules '{"method":"GET","path":"/api/v2/me","status":500,"body":{"error":{"code":"me_down","message":"later"}}}'
call "$(cmd 1 gallery_open_portal '{"destination":"galleries"}')" "$(cmd 2 gallery_sign_out '{}')"
[[ "$(ok 1)" == null ]] || fail "portal before the sign-out: $(ok 1)"
want='["clear_cookies","zelnor-portal"] ["close","zelnor-portal"]'
[[ "$(err 2)" == "API error 500 (me_down): later" ]] || fail "sign-out with /me at 500: $(ok 2)"
[[ -z "$EVENTS" ]] || fail "a failed sign-out sent $EVENTS"
[[ ! -e "$C/session.json" && -e "$C/device-session.json" ]] || fail "session files after the failed sign-out"
[[ "$(grep '^{"window":' <<<"$SIDE" | grep -v open_portal | jq -c '[.window, .label]' | paste -sd' ')" == "$want" ]] ||
  fail "failed sign-out's window requests: $SIDE"
no_rules
no_sessions

# --- selection links: items of known assets gain their local files ---
user_session
L="$T/photos"
mkdir -p "$L"
ll() { "$Z" linklog --root "$QUILLMAR_GALLERY_WORK_ROOT" "$@" >/dev/null; }
A="asset_$(printf 'a%.0s' {1..32})" B="asset_$(printf 'b%.0s' {1..32})" G="asset_$(printf 'c%.0s' {1..32})" N="asset_$(printf 'd%.0s' {1..32})"
echo raw >"$L/a.CR3"; echo jpeg-a >"$L/a.jpg"; echo jpeg-b >"$L/b.jpg"; echo gone >"$L/gone.jpg"
ll record "$L/a.CR3" "$L/a.jpg" Export
ll record "$L/a.CR3" "$L/b.jpg" Export
ll record-gallery "$L/a.jpg" "$A"
ll record-gallery "$L/b.jpg" "$B"
ll record-gallery "$L/gone.jpg" "$G"
rm "$L/gone.jpg"
TOK="AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde"
SEL="$(jq -cn --arg a "$A" --arg b "$B" --arg g "$G" --arg n "$N" '{z: 1, items: [{asset_id: $a, z: 0, a: 1},
  {asset_id: $b, rawFiles: "old"}, {asset_id: $g}, {asset_id: $n, y: {d: 1, c: 2}}, {asset_id: 7}, "text"], a: {y: 1, x: 2}}')"
rules "$(jq -cn --arg body "$SEL" '{method: "GET", path: "/api/v2/galleries/selection", body: $body}')"
call "$(jq -cn --arg l $'  \n'"https://$H/g/$TOK?fav=asset_1"$'\n  ' '{id: 1, cmd: "selection_files", args: {link: $l}}')" \
  "$(reg 2 "$L/a.CR3")"
got="$(grep '^{"id":1,' <<<"$OUT")"
CR3_ID="$(ok 2 | jq '.[0]')"
vk="$(stat -c '%Y_%s' "$L/a.CR3")"
[[ "$(jq -S -c . <<<"$got")" == "$got" ]] || fail "selection not key-sorted: $got"
# The uploaded file, then its family in the log: the RAW and the other export of it.
want="$(jq -cn --arg L "$L" --argjson id "$CR3_ID" '[[[[$L + "/a.CR3", $id]], [$L + "/a.jpg", $L + "/a.CR3", $L + "/b.jpg"]],
  [[[$L + "/a.CR3", $id]], [$L + "/b.jpg", $L + "/a.CR3", $L + "/a.jpg"]], [[], []]]')"
[[ "$(ok 1 | jq -c '[.items[:3][] | [[.rawFiles[] | .[:2]], .linked]]')" == "$want" ]] || fail "selection files: $(ok 1)"
ok 1 | jq -r '.items[0].rawFiles[0][2]' | grep -Eq "^${vk%_*}_[0-9]+_${vk#*_}$" || fail "version key: $(ok 1 | jq -c '.items[0].rawFiles') vs $vk"
[[ "$(ok 1 | jq -c '[.items[3:][], .a, .z, .items[0].a]')" == "[{\"asset_id\":\"$N\",\"y\":{\"c\":2,\"d\":1}},{\"asset_id\":7},\"text\",{\"x\":2,\"y\":1},1,1]" ]] ||
  fail "other items: $(ok 1)"
before="$(api_count)"
for link in "http://$H/g/$TOK?fav=asset_1" "https://$H/g/${TOK:1}?fav=asset_1"; do
  call "$(jq -cn --arg l "$link" '{id: 1, cmd: "selection_files", args: {link: $l}}')"
  [[ "$(err 1)" == "Invalid Zelnor Dorazer selection link" ]] || fail "selection $link: $(ok 1)"
done
[[ "$(api_count)" -eq "$before" ]] || fail "a refused link was sent"
while IFS='|' read -r body want; do
  no_rules
  rules "$(jq -cn --arg b "$body" '{method: "GET", path: "/api/v2/galleries/selection", body: $b}')"
  call "$(jq -cn --arg l "https://$H/g/$TOK?fav=asset_1" '{id: 1, cmd: "selection_files", args: {link: $l}}')"
  [[ "$(grep '^{"id":1,' <<<"$OUT")" == "$want" ]] || fail "selection answer $body: $OUT"
done <<'ROWS'
null|{"id":1,"ok":{"items":null}}
{"b":[2,1]}|{"id":1,"ok":{"b":[2,1],"items":null}}
{"items":{"asset_id":"x"}}|{"id":1,"ok":{"items":{"asset_id":"x"}}}
[1]|{"id":1,"err":"Unexpected answer to the Zelnor Dorazer selection link"}
ROWS
no_rules

# --- JPEG labels against a gallery's published digests ---
J="$T/jpegs"
mkdir -p "$J"
head -c 5000 /dev/urandom >"$J/new1.jpg"; cp "$J/new1.jpg" "$J/new2.JPG"
head -c 5000 /dev/urandom >"$J/pub.jpeg"; head -c 100 /dev/urandom >"$J/other.JPE"
: >"$J/x.CR3"; : >"$J/y.png"
PUB="$(sha256sum "$J/pub.jpeg" | cut -d' ' -f1)"
hashes_rule() { no_rules; rules "$(jq -cn --argjson h "$1" '{method: "GET", path: "/api/v2/galleries/g1/published-hashes", body: {hashes: $h}}')"; }
hashes_rule "$(jq -cn --arg p "${PUB^^}" '[$p, "'"$(printf '0%.0s' {1..64})"'"]')"
# labels IDS: the files registered in one zs-invoke, then the check of IDS, a list naming
# them as $N1 $N2 (equal JPEGs), $PJ (published), $CR, $PNG and $JPE; its answer is id 1.
labels() {
  open_invoke
  ask "$(reg 9 "$J/new1.jpg" "$J/new2.JPG" "$J/pub.jpeg" "$J/x.CR3" "$J/y.png" "$J/other.JPE")"
  local N1 N2 PJ CR PNG JPE
  read -r N1 N2 PJ CR PNG JPE < <(ok 9 | jq -r 'map(tostring) | join(" ")')
  ask "$(jq -cn --argjson ids "$(eval "echo \"$1\"")" '{id: 1, cmd: "check_gallery_jpegs", args: {galleryId: "g1", fileIds: $ids, device: false}}')"
  close_invoke
}
while IFS='|' read -r ids want; do
  labels "$ids"
  [[ "$(grep '^{"id":1,' <<<"$OUT")" == "$want" ]] || fail "labels $ids: $OUT"
done <<'ROWS'
[$N1,$N2,$PJ,$PJ,$CR,$PNG,$JPE,$N1]|{"id":1,"ok":["New JPEG","Repeated in selection","Already in gallery","Already in gallery","RAW → JPEG","Check during preparation","New JPEG","Repeated in selection"]}
[$PJ,$N2,$N1]|{"id":1,"ok":["Already in gallery","New JPEG","Repeated in selection"]}
[]|{"id":1,"ok":[]}
[$N1,999999,$PJ]|{"id":1,"err":"Unknown photo. Reopen the folder."}
[999999]|{"id":1,"err":"Unknown photo. Reopen the folder."}
ROWS
before="$(grep -c published-hashes "$T/fake.log")"
labels '[]'
[[ "$(grep -c published-hashes "$T/fake.log")" -eq $((before + 1)) ]] || fail "no hash fetch for []"
hashes_rule "[\"$(printf 'a%.0s' {1..63})\"]"
labels '[$N1]'
[[ "$(err 1)" == "Cannot verify published photos. Check the server version." ]] || fail "63-digit hash: $(ok 1)"
hashes_rule '[]'
mv "$J/new2.JPG" "$J/moved.JPG"
labels '[$CR,$N2]'
[[ "$(err 1)" == "No such file or directory" ]] || fail "a JPEG gone: $(ok 1)"
mv "$J/moved.JPG" "$J/new2.JPG"
no_rules

# --- the built-in origin over the fake's TLS listener: only 127.0.0.1:Q is reached ---
BC="$QUILLMAR_GALLERY_WORK_ROOT/Connections/zelnor-gallery"
TLSSET="https_ca_file=$T/certs/ca.pem,https_connect_to=$Q,sleep=record"
hashes_rule "[\"$PUB\"]"
rules "$(jq -cn --arg body "$SEL" '{method: "GET", path: "/api/v2/galleries/selection", body: $body}')"
rules '{"method":"GET","path":"/api/v2/galleries","body":{"items":[{"id":"g_tls","title":"Over TLS"}]}}'
traced=("$I")
if command -v strace >/dev/null; then
  # The leak checker cannot run under ptrace.
  printf '#!/bin/sh\nASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" exec strace -f -qq -e trace=connect -o "%s" "%s" "$@"\n' \
    "$T/connect.trace" "$I" >"$T/traced-invoke"
  chmod +x "$T/traced-invoke"
  traced=("$T/traced-invoke")
fi
(
  outer="$failures"
  unset ZELNOR_SELECT_GALLERY_ORIGIN
  export ZS_TEST_SET="$TLSSET"
  I="${traced[0]}"
  open_invoke --opener-log
  sign_in 1
  [[ "$URL" == "https://www.$H/oauth/authorize?response_type=code&client_id=quillmar-desktop&"* ]] || fail "built-in authorize URL: $URL"
  browser --cacert "$T/certs/ca.pem" --connect-to "$H:443:127.0.0.1:$Q" --connect-to "www.$H:443:127.0.0.1:$Q"
  await_id 1
  ask "$(cmd 2 gallery_account_status '{}')"
  ask "$(cmd 3 gallery_list '{}')"
  ask "$(jq -cn --arg l "https://www.$H/g/$TOK?fav=asset_1" '{id: 4, cmd: "selection_files", args: {link: $l}}')"
  ask "$(reg 5 "$J/pub.jpeg" "$J/x.CR3")"
  ask "$(cmd 6 check_gallery_jpegs "$(ok 5 | jq -c '{galleryId: "g1", fileIds: ., device: false}')")"
  close_invoke
  [[ "$(ok 1 | jq -r .signedIn)" == true && "$(ok 2 | jq -r .signedIn)" == true ]] || fail "built-in sign-in: $(ok 1) $(ok 2)"
  [[ "$(ok 3 | jq -c '[.[].id]')" == '["g_tls"]' ]] || fail "built-in list: $(ok 3)"
  [[ "$(ok 4 | jq -c '.items[0].linked')" == "$(jq -cn --arg L "$L" '[$L + "/a.jpg", $L + "/a.CR3", $L + "/b.jpg"]')" ]] ||
    fail "built-in selection: $(ok 4)"
  [[ "$(ok 6)" == '["Already in gallery","RAW → JPEG"]' ]] || fail "built-in labels: $(ok 6)"
  [[ -f "$BC/session.json" ]] || fail "no session on the built-in origin's connection"
  exit $((failures - outer))
) || failures=$((failures + $?))
[[ "$(grep '"path":"/api/v2/me"' "$T/fake.log" | tail -1 | jq -r '[.tls, .sni] | @tsv')" == "$(printf 'true\t%s' "$H")" ]] ||
  fail "the status over TLS: $(grep '"path":"/api/v2/me"' "$T/fake.log" | tail -1)"
if [[ -f "$T/connect.trace" ]]; then
  inet="$(grep -o 'sin_port=htons([0-9]*), sin_addr=inet_addr("[0-9.]*")' "$T/connect.trace" | sort -u)"
  [[ "$inet" == "sin_port=htons($Q), sin_addr=inet_addr(\"127.0.0.1\")" ]] || fail "connections: $inet"
  grep -q 'AF_INET6' "$T/connect.trace" && fail "an IPv6 connection: $(grep AF_INET6 "$T/connect.trace")"
fi
no_rules

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "gallery commands: ok"
