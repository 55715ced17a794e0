#!/usr/bin/env bash
# The gallery service calls and their readers through zs-tool and zs-invoke:
# the built-in framed catalog, stored drafts, range hashing against openssl,
# the selection hash, upload names and the saved-draft readers; then the
# calls against fake-gallery on the loopback origin and, for the account
# status and selection links, on the built-in origin over its TLS listener.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/fake_gallery.bash"
Z="$ZS_BIN/zs-tool"
GOLDEN="$(dirname "${BASH_SOURCE[0]}")/golden"
H="$("$Z" gallery host | jq -r .)"

# --- framed catalog: the command's answer byte for byte, and its table entry ---
out="$(printf '%s\n' '{"id":1,"cmd":"gallery_framed_catalog","args":{}}' | "$I" | grep '^{"id":1,')"
want="{\"id\":1,\"ok\":$(cat "$GOLDEN/gallery-framed-catalog.json")}"
[[ "$out" == "$want" ]] || fail "framed catalog: $out"
[[ "$("$I" --list | jq -r 'select(.name == "gallery_framed_catalog") | .status')" == built ]] || fail "framed catalog not built"
[[ "$("$Z" gallery framed-catalog)" == "$(cat "$GOLDEN/gallery-framed-catalog.json")" ]] || fail "zs-tool framed-catalog"

# --- store-draft: ids, the 25-key indented file, refused ids ---
C="$QUILLMAR_GALLERY_WORK_ROOT/Connections/zelnor-gallery"
id="$("$Z" gallery store-draft '{"clientDraftId":"draft-1","photoPaths":["/p/a.jpg"]}' | jq -r .)"
[[ "$id" =~ ^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$ ]] || fail "store-draft id: $id"
F="$C/drafts/$id/draft.json"
[[ "$(jq -r 'keys_unsorted | length' "$F")" == 25 ]] || fail "draft keys: $(cat "$F")"
[[ "$(head -2 "$F")" == $'{\n  "version": 1,' ]] || fail "draft not indented: $(head -2 "$F")"
[[ "$(tail -c 1 "$F")" == "}" ]] || fail "draft ends with a newline"
[[ "$(jq -r .clientDraftId "$F")" == "$id" && "$(jq -r .updatedEpochSecs "$F")" -gt 1700000000 ]] || fail "draft fields"
U="0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"
[[ "$("$Z" gallery store-draft "{\"clientDraftId\":\"$U\",\"photoPaths\":[]}" | jq -r .)" == "$U" ]] || fail "upper-case UUID kept"
[[ -f "$C/drafts/$U/draft.json" ]] || fail "upper-case draft file"
"$Z" gallery store-draft "{\"clientDraftId\":\" $U\",\"photoPaths\":[]}" >/dev/null 2>"$T/e" && fail "a spaced id stored"
[[ "$(jq -r .error "$T/e")" == "security violation: invalid URL: invalid client_draft_id path segment" ]] ||
  fail "spaced id: $(cat "$T/e")"
ls "$C/drafts" | grep -q ' ' && fail "a spaced draft folder"

# --- hash: a sparse range of 1 GiB + 1 against openssl; the end of the file ---
truncate -s $((1024 * 1024 * 1024 + 16)) "$T/sparse"
printf 'head' | dd of="$T/sparse" bs=1 seek=3 conv=notrunc status=none
printf 'tail' | dd of="$T/sparse" bs=1 seek=$((1024 * 1024 * 1024 + 4)) conv=notrunc status=none
LEN=$((1024 * 1024 * 1024 + 1))
got="$("$Z" gallery hash "$T/sparse" 7 "$LEN")" || fail "hash"
# One pass over the range feeds both openssl digests.
sha="$(tail -c +8 "$T/sparse" | head -c "$LEN" | tee >(openssl dgst -md5 -binary >"$T/md5.bin") | openssl dgst -sha256 -r | cut -d' ' -f1)"
for _ in $(seq 100); do [[ -s "$T/md5.bin" ]] && break; sleep 0.1; done
md5="$(od -An -tx1 "$T/md5.bin" | tr -d ' \n')"
b64="$(base64 <"$T/md5.bin")"
[[ "$(jq -r .sha256 <<<"$got")" == "$sha" ]] || fail "hash sha256: $got vs $sha"
[[ "$(jq -r .md5 <<<"$got")" == "$md5" ]] || fail "hash md5: $got vs $md5"
[[ "$(jq -r .contentMd5 <<<"$got")" == "$b64" && ${#b64} -eq 24 ]] || fail "hash Content-MD5: $got vs $b64"
rm -f "$T/sparse"
printf 'abc' >"$T/small"
"$Z" gallery hash "$T/small" 1 3 >/dev/null 2>"$T/e" && fail "a range past the end hashed"
[[ "$(jq -r .error "$T/e")" == *"failed to fill whole buffer at offset"* ]] || fail "past the end: $(cat "$T/e")"
[[ "$("$Z" gallery selection-hash b a | jq -r .)" == "$("$Z" gallery selection-hash a b | jq -r .)" ]] || fail "selection-hash order"
[[ "$("$Z" gallery selection-hash b a | jq -r .)" == "$(printf 'a\nb' | sha256sum | cut -d' ' -f1)" ]] || fail "selection-hash value"

# --- upload names ---
[[ "$("$Z" gallery upload-name IMG_0001.JPG IMG_0001.JPG IMG_0001.JPG a.jpg A.jpg | jq -c .)" == \
  '["IMG_0001.JPG","IMG_0001_2.JPG","IMG_0001_3.JPG","a.jpg","A_2.jpg"]' ]] || fail "upload names"
[[ "$("$Z" gallery upload-name photo.jpg --used PHOTO.JPG | jq -c .)" == '["photo_2.jpg"]' ]] || fail "names in use"

# --- the saved-draft readers on files ---
printf '["d1",null,null,"verifying"]\n' >"$T/publication.json"
[[ "$("$Z" gallery read-publication "$T/publication.json" | jq -c '[.clientDraftId, .stage, .assetIdsByClient]')" == \
  '["d1","verifying",{}]' ]] || fail "publication array form"
printf '{"clientDraftId":"x","photoPaths":[]} {}' >"$T/draft.json"
"$Z" gallery read-draft "$T/draft.json" >/dev/null 2>&1 && fail "trailing value read"
{ printf '%.0s[' {1..200}; printf '%.0s]' {1..200}; } >"$T/nested.json"
"$Z" gallery read-draft "$T/nested.json" >/dev/null 2>&1 && fail "200 nested arrays read"

# --- selection links (no request): the hash of the token, the reference form-encoded ---
TOK="AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde"
got="$("$Z" gallery selection-link "  https://$H/g/$TOK///?fav=asset_1&x=y  ")" || fail "selection-link"
[[ "$(jq -r .path <<<"$got")" == "/galleries/selection?gallery_hash=$(printf %s "$TOK" | sha256sum | cut -d' ' -f1)&ref=fav%3Dasset_1%26x%3Dy" ]] ||
  fail "selection path: $got"
"$Z" gallery selection-link "https://$H:443/g/$TOK?fav=asset_1" >/dev/null 2>"$T/e" && fail ":443 accepted"
[[ "$(jq -r .error "$T/e")" == "Invalid Zelnor Dorazer selection link" ]] || fail "selection error: $(cat "$T/e")"

# --- against fake-gallery: plain HTTP on its loopback origin, TLS for the built-in origin ---
USER_TOKEN="at_$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
echo "{\"tokens\": {\"$USER_TOKEN\": {}}}" >"$T/fake.json"
start_fake
TLSSET="https_ca_file=$T/certs/ca.pem,https_connect_to=$Q,sleep=record"
rules() { curl -s -o /dev/null -X POST --data-binary "$1" "$LOOP/__fake/rules"; }
api_count() { grep -c '"path":"/api/' "$T/fake.log" 2>/dev/null || true; }
last_api() { grep '"path":"/api/' "$T/fake.log" | tail -1; }
# Over plain HTTP on the loopback origin, or ("tls") on the built-in origin through the TLS listener.
G() { ZELNOR_SELECT_GALLERY_ORIGIN="$LOOP" ZS_TEST_SET=sleep=record "$Z" gallery "$@"; }
GT() { ZS_TEST_SET="$TLSSET" "$Z" gallery "$@"; }
session_json() { printf '{"access_token":"%s","refresh_token":"rt_%s","expires_at_unix":%s,"scope":"profile"}' "$1" "$1" "$(( $(date +%s) + 3600 ))"; }

# --- account status: signed out without a request, on both origins ---
for how in G GT; do
  [[ "$($how account-status)" == "$(cat "$GOLDEN/gallery-account-signed-out.json")" ]] || fail "$how signed-out status: $($how account-status)"
done
[[ ! -s "$T/fake.log" ]] || fail "the signed-out status sent: $(cat "$T/fake.log")"

session_json "$USER_TOKEN" | G session save >/dev/null || fail "session save (loopback)"
session_json "$USER_TOKEN" | GT session save >/dev/null || fail "session save (built-in)"
rules '{"method":"GET","path":"/api/v2/me","body":{}}'
for how in G GT; do
  out="$($how account-status 2>&1)"
  [[ "$(jq -c '[.accountKind, .signedIn, .capabilities, .rawProfile, .termsUrl]' <<<"$out")" == \
    "[\"photographer\",true,{},{},\"https://www.$H/en/terms-of-use/\"]" ]] || fail "$how status of {}: $out"
done
[[ "$(last_api | jq -r '[.tls, .sni, (.headers[] | select(.[0]=="Authorization") | .[1])] | @tsv')" == "$(printf 'true\t%s\tBearer %s' "$H" "$USER_TOKEN")" ]] ||
  fail "/me over TLS: $(last_api)"
rules '{"method":"POST","path":"/api/v2/me/accept-terms","body":{"accepted":true}}'
[[ "$(G accept-terms "" 2>&1)" == '{"accepted":true}' ]] || fail "accept-terms"
[[ "$(last_api | jq -c '[.method, .path, .body]')" == '["POST","/api/v2/me/accept-terms","{\"accepted\":true,\"terms_version\":\"\"}"]' ]] ||
  fail "accept-terms sent: $(last_api)"

# --- list: an endless cursor stops after 20 requests; the cursor form-encoded ---
rules '[{"method":"GET","path":"/api/v2/galleries","query":"limit=100","times":1,"body":{"items":[{"id":"g1","title":"first"}],"next_cursor":"a b/c"}},
        {"method":"GET","path":"/api/v2/galleries","body":{"items":[{"id":"g1","title":"later"},{"id":"g2"}],"next_cursor":"a b/c"}}]'
before="$(api_count)"
out="$(G list 2>&1)"
[[ "$(jq -c '[.[] | [.id, .title, .printSalesEnabled]]' <<<"$out")" == '[["g1","first",true],["g2","",true]]' ]] || fail "list: $out"
[[ $(( $(api_count) - before )) -eq 20 ]] || fail "list requests: $(( $(api_count) - before ))"
[[ "$(last_api | jq -r .query)" == "limit=100&cursor=a+b%2Fc" ]] || fail "list cursor: $(last_api)"

# --- gallery calls: sales preview, ids and locales refused unsent, a curated offer's body ---
rules '{"method":"GET","path":"/api/v2/galleries/sales-preview","body":{"ok":true}}'
G sales-preview lt " EN " 2500 >/dev/null || fail "sales-preview"
[[ "$(last_api | jq -r .query)" == "country=LT&locale=en&markup_basis_points=2500" ]] || fail "sales-preview query: $(last_api)"
G sales-preview LTU >/dev/null || fail "sales-preview LTU"
[[ "$(last_api | jq -r '.query // "none"')" == none ]] || fail "LTU alone: $(last_api)"
before="$(api_count)"
while IFS='|' read -r want cmd; do
  read -ra argv <<<"$cmd"
  G "${argv[@]}" >/dev/null 2>"$T/e" && fail "$cmd went through"
  [[ "$(jq -r .error "$T/e")" == "$want" ]] || fail "$cmd: $(cat "$T/e")"
done <<'EOF2'
security violation: invalid URL: invalid locale|sales-preview - eng
security violation: invalid URL: invalid gallery_id path segment|delete a/b
security violation: invalid URL: invalid gallery_id path segment|invite ../x x@y
Offer Studio requires a published gallery_id (gallery_<32 hex chars>). Open a gallery from My Galleries first.|portal offer_studio
EOF2
[[ "$(api_count)" -eq "$before" ]] || fail "a refused call was sent: $(last_api)"
rules '{"method":"POST","path":"/api/v2/galleries/g1/curated-offers","body":{"offer":"o1"}}'
G curated-offer '{"galleryId":"g1","assetIds":[],"sizeLabel":"540x390","frameColor":"black","creditMinor":500,"creditDays":-3,
  "preset":"p","locale":"en","customSubject":"","customMessage":"","sendEmail":false,"recipientEmail":" "}' >/dev/null || fail "curated-offer"
[[ "$(last_api | jq -c '.body | fromjson | [.glass_type, .credit_days, has("asset_ids"), has("recipient_email")]')" == '["standard",1,false,false]' ]] ||
  fail "curated-offer body: $(last_api)"

# --- selection links: only the token's hash goes out, on both origins ---
TOK="AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde"
HASH="$(printf %s "$TOK" | sha256sum | cut -d' ' -f1)"
rules '{"method":"GET","path":"/api/v2/galleries/selection","body":{"assets":[]}}'
for how in G GT; do
  for link in "https://$H/g/$TOK?fav=asset_1" $'  https://www.'"$H/g/$TOK///?fav=asset_1"$'\n' "https://$H/g/$TOK?fav=asset_"; do
    $how selection "$link" >/dev/null 2>"$T/e" || fail "$how selection $link: $(cat "$T/e")"
    ref="$(sed 's/.*?//; s/=/%3D/' <<<"${link//[$' \n']/}")"
    [[ "$(last_api | jq -r '[.tls, .query] | @tsv')" == "$([[ $how == GT ]] && echo true || echo false)"$'\t'"gallery_hash=$HASH&ref=$ref" ]] ||
      fail "$how selection request: $(last_api)"
  done
done
before="$(api_count)"
for link in "http://$H/g/$TOK?fav=asset_1" "https://$H:443/g/$TOK?fav=asset_1" "https://u@$H/g/$TOK?fav=asset_1" \
  "https://a.$H/g/$TOK?fav=asset_1" "https://$H/g/${TOK:1}?fav=asset_1" "https://$H/g/${TOK}x?fav=asset_1" \
  "https://$H/g/${TOK:1}.?fav=asset_1" "https://$H/g/$TOK" "https://$H/g/$TOK?fav=asse" "https://$H/g/$TOK?favs=asset_1"; do
  G selection "$link" >/dev/null 2>"$T/e" && fail "selection link accepted: $link"
  [[ "$(jq -r .error "$T/e")" == "Invalid Zelnor Dorazer selection link" ]] || fail "selection $link: $(cat "$T/e")"
done
[[ "$(api_count)" -eq "$before" ]] || fail "a refused link was sent: $(last_api)"
grep -q "$TOK" "$T/fake.log" && fail "the token reached the service"
for d in "$QUILLMAR_GALLERY_WORK_ROOT"/Connections/*/upload-diagnostics.json; do
  grep -q "$TOK" "$d" && fail "the token in $d"
done

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "gallery calls: ok"
