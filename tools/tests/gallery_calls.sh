#!/usr/bin/env bash
# The gallery service calls and their readers through zs-tool and zs-invoke:
# the built-in framed catalog, stored drafts, range hashing against openssl,
# the selection hash, upload names and the saved-draft readers.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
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

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "gallery calls: ok"
