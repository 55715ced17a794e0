#!/usr/bin/env bash
# Gallery deliveries through `zs-tool gallery publish` against fake-gallery's
# gallery model, which checks every archive against its manifest and the
# registrations: photos registered in batches, the two archives packed, sent
# and verified, the gallery published and the records written (run); reruns
# that skip what the service stores, pack a changed preview anew or resume a
# killed upload (rerun); access modes, archive limits, one-by-one previews,
# appends and unregistered photos (access). Photos are tiny files listed as
# `zs-tool prepare` lists prepared photos.
# ctest-parts: run rerun access
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/fake_gallery.bash"
Z="$ZS_BIN/zs-tool"
PART="${1:-run}"
R="$QUILLMAR_GALLERY_WORK_ROOT"

TOKEN="at_$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
CAPS='{"upload_hosts":["127.0.0.1"],"max_assets_per_request":100,"part_size_bytes":65536}'
printf '{"tokens":{"%s":{}},"capabilities":%s}' "$TOKEN" "$CAPS" >"$T/fake.json"
start_fake --plain || exit 1
G() { ZELNOR_SELECT_GALLERY_ORIGIN="$LOOP" ZS_TEST_SET=sleep=record "$Z" gallery "$@"; }
printf '{"access_token":"%s","refresh_token":"rt_%s","expires_at_unix":%s,"scope":"profile"}' \
  "$TOKEN" "$TOKEN" "$(($(date +%s) + 3600))" | G session save >/dev/null || fail "session save"
H="$("$Z" gallery host | jq -r .)"

rule() { curl -s -o /dev/null -X POST --data-binary "$1" "$LOOP/__fake/rules"; }
caps() { curl -s -o /dev/null -X POST --data-binary "$1" "$LOOP/__fake/capabilities"; }
mark() { wc -l <"$T/fake.log"; }
since() { tail -n +$(($1 + 1)) "$T/fake.log"; }  # the requests logged after a mark
draft_dir() { find "$R" -type d -path "*/drafts/$1" | head -1; }

# photos DIR N [MASTER-BYTES]: N sources (their own masters) and previews.
photos() {
  local i f
  mkdir -p "$1/src" "$1/previews"
  for ((i = 1; i <= $2; i++)); do
    f="$(printf 'IMG_%04d' "$i")"
    head -c $((${3:-600} + i)) /dev/urandom >"$1/src/$f.jpg"
    head -c $((40 + i % 50)) /dev/urandom >"$1/previews/$f.webp"
  done
}
# prepared DIR DRAFT: DIR/prepared.json in the form `zs-tool prepare` prints.
prepared() {
  sha256sum "$1"/src/*.jpg "$1"/previews/*.webp >"$1/sums"
  stat -c '%s  %n' "$1"/src/*.jpg "$1"/previews/*.webp >"$1/sizes"
  jq -n --rawfile sums "$1/sums" --rawfile sizes "$1/sizes" --arg d "$2" '
    def table(t): [t | split("\n")[] | select(length > 0) | capture("^(?<v>[^ ]+)  (?<p>.*)$") | {(.p): .v}] | add;
    table($sums) as $sha | table($sizes) as $size |
    {photos: [$sha | keys[] | select(endswith(".jpg")) | . as $m |
      ($m | sub("/src/"; "/previews/") | sub("\\.jpg$"; ".webp")) as $p | ($m | split("/") | last) as $name |
      {client_asset_id: ("c_" + $d[24:] + "_" + $name), captured_at: null, source_path: $m, display_filename: $name,
       master_path: $m, master_filename: $name, master_sha256: $sha[$m], master_byte_size: ($size[$m] | tonumber),
       mime_type: "image/jpeg", width_px: 3000, height_px: 2000, preview_path: $p,
       preview_filename: ($p | split("/") | last), preview_sha256: $sha[$p],
       preview_byte_size: ($size[$p] | tonumber), preview_width_px: 2500, preview_height_px: 1667}]}' >"$1/prepared.json"
}
# new_gallery DRAFT: a draft gallery on the fake; prints its id.
new_gallery() { G call POST /galleries --body "{\"client_draft_id\":\"$1\",\"title\":\"t\"}" | jq -r .body.id; }
# request FOLDER [JQ-OBJECT]: the upload request, a link gallery titled "  Wedding  " by default.
request() {
  local extra="${2:-}"
  [[ -n "$extra" ]] || extra='{}'
  jq -nc --arg f "$1" '{photoPaths: [], recommendedPhotoPaths: [], title: "  Wedding  ", clientName: " Ann ",
    locale: "en", category: "other", accessMode: "link", printCreditMinor: 0, useDeviceSession: false,
    sourceFolder: $f} + '"$extra"
}
# publish DRAFT GALLERY DIR [JQ-OBJECT [EVENTS]]: the run's result on stdout, its error on stderr.
publish() {
  G publish --draft "$1" --gallery "$2" --request "$(request "$3/src" "${4:-}")" --events "${5:-/dev/null}" \
    "$3/prepared.json"
}
error_of() { jq -r .error <<<"$1" 2>/dev/null; }
puts_since() { since "$1" | grep -c '"method":"PUT","path":"/storage/'; }
archive_posts() { since "$1" | grep -E '"path":"/api/v2/galleries/[^"]*/(append/)?(preview-)?archives"'; }

case "$PART" in
run)
  # --- 250 photos, 100 a batch; the last two are copies of the first two (duplicates) ---
  D=aaaaaaaa-0000-4000-8000-000000000001
  photos "$T/p" 248
  cp "$T/p/src/IMG_0001.jpg" "$T/p/src/IMG_0249.jpg"
  cp "$T/p/src/IMG_0002.jpg" "$T/p/src/IMG_0250.jpg"
  head -c 50 /dev/urandom >"$T/p/previews/IMG_0249.webp"
  head -c 51 /dev/urandom >"$T/p/previews/IMG_0250.webp"
  prepared "$T/p" "$D"
  GAL="$(new_gallery "$D")"
  out="$(publish "$D" "$GAL" "$T/p" '{}' "$T/events")" || fail "publish: $out"
  jq -en "input | .uploadedCount == 248 and .skippedDuplicates == 2 and .appended == false and
         (.assetIdsByPath | length) == 250 and (.shareUrl | startswith(\"https://$H/g/\"))" <<<"$out" >/dev/null \
    || fail "result: $(jq -c 'del(.assetIdsByPath)' <<<"$out")"
  batches="$(grep "\"path\":\"/api/v2/galleries/$GAL/assets/batch\"" "$T/fake.log")"
  [[ "$(jq -r '.body | fromjson | .items | length' <<<"$batches" | paste -sd' ')" == "100 100 50" ]] \
    || fail "batches: $(jq -r '.body | fromjson | .items | length' <<<"$batches")"
  [[ "$(jq -r '.headers[] | select(.[0] == "If-Match") | .[1]' <<<"$batches" | sort -u | wc -l)" == 3 ]] \
    || fail "each batch with the previous reply's ETag"
  [[ "$(jq -r '.body | fromjson | .items[0].client_asset_id' <<<"$batches" | paste -sd' ')" == \
     "c_000000000001_IMG_0001.jpg c_000000000001_IMG_0101.jpg c_000000000001_IMG_0201.jpg" ]] || fail "batches not in photo order"
  [[ "$(G registration-item "$(jq -c '.photos[0]' "$T/p/prepared.json")" | jq -c .)" == \
     "$(head -1 <<<"$batches" | jq -r .body | jq -c '.items[0]')" ]] || fail "registration-item differs from the sent item"
  [[ "$(G read-registration --archive '{"upload_object_id":"uo_1","x":2}' | jq -c .)" == '{"upload_object_id":"uo_1"}' ]] \
    || fail "read-registration --archive"
  DD="$(draft_dir "$D")"
  for kind in preview-archives archives; do
    zip="$DD/Originals.zip"
    [[ $kind == preview-archives ]] && zip="$DD/Previews.zip"
    body="$(grep "\"path\":\"/api/v2/galleries/$GAL/$kind\"" "$T/fake.log" | jq -r .body)"
    [[ "$(jq -r .sha256 <<<"$body") $(jq -r .byte_size <<<"$body")" == \
       "$(sha256sum "$zip" | cut -d' ' -f1) $(stat -c %s "$zip")" ]] || fail "$kind registration: $(jq -c 'del(.entries)' <<<"$body")"
    [[ "$(jq '.entries | length' <<<"$body")" == 248 ]] || fail "$kind entries"
    jq -r '.entries' <<<"$body" >"$T/$kind.manifest"
  done
  python3 - "$DD/Previews.zip" "$DD/Originals.zip" "$T/archives.manifest" "$T/p/src" <<'PY' || fail "archive contents"
import json, sys, zipfile
previews, originals, manifest, src = sys.argv[1:]
dates = {i.date_time for i in zipfile.ZipFile(previews).infolist()}
assert dates == {(2026, 1, 1, 0, 0, 0)}, dates
data = open(originals, "rb").read()
for e in json.load(open(manifest)):
    master = open(f"{src}/{e['filename']}", "rb").read()
    assert data[e["byte_offset"]:e["byte_offset"] + len(master)] == master, e
PY
  [[ "$(jq -r .stage "$T/events" | uniq | paste -sd' ')" == \
     "registering packing uploading_previews uploading_originals verifying publishing done" ]] \
    || fail "stages: $(jq -r .stage "$T/events" | uniq | paste -sd' ')"
  [[ "$(tail -1 "$T/events" | jq -r .message)" == "Gallery is live!" ]] || fail "last message"
  head -1 "$T/events" | jq -en 'input | .message == "Registering 250 photos\u2026"' >/dev/null || fail "first message"
  [[ "$(grep -c $'\t-\tGallery\t' "$R/photo-links-v1.tsv")" == 250 ]] || fail "link-log lines: $(grep -c Gallery "$R/photo-links-v1.tsv")"
  for a in $(jq -r '.assetIdsByPath[]' <<<"$out" | sort -u); do
    [[ "$a" =~ ^asset_[0-9a-f]{32}$ ]] || fail "asset id $a"
  done
  mapping="$(find "$R" -name folder-galleries.json)"
  jq -en --arg f "$T/p/src" --arg g "$GAL" 'input | to_entries[0].value | .folderKey == $f and .galleryId == $g and .galleryTitle == "Wedding" and
    (.shareUrl | startswith("https://"))' "$mapping" >/dev/null || fail "mapping: $(cat "$mapping")"
  ;;

rerun)
  # --- a verification failure, then a changed preview, then the same inputs again ---
  D=bbbbbbbb-0000-4000-8000-000000000002
  photos "$T/p" 12
  prepared "$T/p" "$D"
  GAL="$(new_gallery "$D")"
  proc="\"method\":\"GET\",\"path\":\"/api/v2/galleries/$GAL/processing\",\"times\":1"
  rule "{$proc,\"body\":{\"archive_status\":\"rejected\",\"error\":\"bad zip\"}}"
  out="$(publish "$D" "$GAL" "$T/p" 2>&1)" && fail "published past a rejected archive"
  [[ "$(error_of "$out")" == "bad zip" ]] || fail "rejection: $out"
  DD="$(draft_dir "$D")"
  pub="$(cat "$DD/publication.json")"
  jq -en --arg p "$(sha256sum "$DD/Previews.zip" | cut -d' ' -f1)" --arg o "$(sha256sum "$DD/Originals.zip" | cut -d' ' -f1)" \
    'input | .stage == "verifying" and .previewsUploaded and .originalsUploaded and .previewsArchiveSha256 == $p and
     .originalsArchiveSha256 == $o' <<<"$pub" >/dev/null || fail "publication after the failure: $pub"

  printf 'x' | dd of="$T/p/previews/IMG_0003.webp" bs=1 seek=5 conv=notrunc status=none
  prepared "$T/p" "$D"
  : >"$DD/Originals.partial-0123456789abcdef0123456789abcdef"
  rule "{$proc,\"body\":{\"archive_status\":\"rejected\",\"error\":\"bad zip\"}}"
  m="$(mark)"
  out="$(publish "$D" "$GAL" "$T/p" 2>&1)" && fail "published past the second rejection"
  [[ ! -e "$DD/Originals.partial-0123456789abcdef0123456789abcdef" ]] || fail "a stale partial archive stayed"
  posts="$(archive_posts "$m")"
  [[ "$(wc -l <<<"$posts")" == 1 && "$(jq -r .path <<<"$posts")" == "/api/v2/galleries/$GAL/preview-archives" ]] \
    || fail "registrations after a changed preview: $(jq -r .path <<<"$posts")"
  new_id="$(jq -r '.body | fromjson | .client_archive_id' <<<"$posts")"
  [[ "$new_id" =~ ^previews_[0-9a-f]{24}$ && "$new_id" != "$(jq -r .previewsClientArchiveId <<<"$pub")" ]] \
    || fail "new previews archive id $new_id"
  [[ "$(jq -r .previewsClientArchiveId "$DD/publication.json")" == "$new_id" ]] || fail "saved archive id"

  m="$(mark)"
  rm -f "$T/events"
  out="$(publish "$D" "$GAL" "$T/p" '{}' "$T/events")" || fail "rerun: $out"
  [[ -z "$(archive_posts "$m")" && "$(puts_since "$m")" == 0 ]] || fail "stored archives sent again"
  since "$m" | grep -q "\"path\":\"/api/v2/galleries/$GAL/processing\"" || fail "no verification on the rerun"
  jq -se --argjson p "$(stat -c %s "$DD/Previews.zip")" --argjson o "$(stat -c %s "$DD/Originals.zip")" \
    'any(.stage == "uploading_previews" and .previewsUploadedBytes == $p) and
     any(.stage == "uploading_originals" and .originalsUploadedBytes == $o) and all(.bytesPerSec == 0)' \
    "$T/events" >/dev/null || fail "skipped counters: $(jq -c '[.stage, .previewsUploadedBytes, .originalsUploadedBytes]' "$T/events")"

  # --- killed while the originals parts are sent: the rerun resumes the same object ---
  D=bbbbbbbb-0000-4000-8000-000000000003
  photos "$T/k" 6 40000
  prepared "$T/k" "$D"
  GAL="$(new_gallery "$D")"
  rule '{"method":"PUT","path":"/storage/*/3","times":1,"delayMs":60000}'
  ZELNOR_SELECT_GALLERY_ORIGIN="$LOOP" ZS_TEST_SET=sleep=record "$Z" gallery publish --draft "$D" --gallery "$GAL" \
    --request "$(request "$T/k/src")" "$T/k/prepared.json" >/dev/null 2>&1 &
  kp=$!
  for _ in $(seq 600); do grep -q '"method":"PUT","path":"/storage/[^"]*/3"' "$T/fake.log" && break; sleep 0.05; done
  kill -KILL "$kp"
  wait "$kp" 2>/dev/null
  DD="$(draft_dir "$D")"
  first="$(jq -r .originalsUploadObjectId "$DD/publication.json")"
  before="$(curl -s "$LOOP/__fake/parts" | jq '.parts | length')"
  m="$(mark)"
  out="$(publish "$D" "$GAL" "$T/k")" || fail "resumed run: $out"
  [[ "$(archive_posts "$m" | jq -r '.body | fromjson | .client_archive_id' | grep -c '^originals_')" == 1 ]] \
    || fail "originals not registered again"
  [[ "$(jq -r .originalsUploadObjectId "$DD/publication.json")" == "$first" ]] || fail "another originals object"
  parts="$(curl -s "$LOOP/__fake/parts")"
  [[ "$(jq -c '[.parts[].alreadyConfirmed] | unique' <<<"$parts")" == "[false]" ]] || fail "a confirmed part sent again: $parts"
  [[ "$(jq --argjson b "$before" '[.parts[$b:][].part] | index(3) != null' <<<"$parts")" == true ]] \
    || fail "part 3 not sent on the rerun: $parts"
  [[ "$(curl -s "$LOOP/__fake/objects/$first" | jq -r .sha256)" == "$(sha256sum "$DD/Originals.zip" | cut -d' ' -f1)" ]] \
    || fail "resumed originals object"
  ;;

access)
  # --- passwords: 7 characters refused before the access policy, 8 sent and kept protected ---
  D=cccccccc-0000-4000-8000-000000000004
  photos "$T/a" 3
  prepared "$T/a" "$D"
  GAL="$(new_gallery "$D")"
  out="$(publish "$D" "$GAL" "$T/a" '{accessMode: "password", password: "abcdefg"}' 2>&1)" && fail "a 7-character password"
  [[ "$(error_of "$out")" == "Gallery password must be at least 8 characters." ]] || fail "short password: $out"
  ! grep -q '/access-policy"' "$T/fake.log" || fail "an access policy sent for a short password"
  out="$(publish "$D" "$GAL" "$T/a" '{accessMode: "password", password: "abcdefgh", title: "   "}')" || fail "password: $out"
  [[ "$(grep '/access-policy"' "$T/fake.log" | jq -r .body)" == '{"mode":"password","password":"abcdefgh"}' ]] \
    || fail "access policy body"
  [[ "$(jq -r .password <<<"$out")" == abcdefgh ]] || fail "result password"
  PW="$(find "$R" -name gallery-passwords.json)"
  [[ "$(head -c 9 "$PW")" == "ZSDPAPI1:" ]] || fail "passwords file not protected"
  ! grep -rqs abcdefgh "$R" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" || fail "the password in the clear"
  jq -en 'input | to_entries[0].value.galleryTitle == "Ann"' "$(find "$R" -name folder-galleries.json)" >/dev/null \
    || fail "mapping title from the client name"
  LIVE="$GAL"

  # --- the archive limit: one byte below the originals refused, equal passes ---
  D=cccccccc-0000-4000-8000-000000000005
  photos "$T/l" 3 5000
  prepared "$T/l" "$D"
  GAL="$(new_gallery "$D")"
  limited() { caps "$(jq -c --argjson n "$1" '. + {max_archive_bytes: $n}' <<<"$CAPS")"; }
  limited 1000
  out="$(publish "$D" "$GAL" "$T/l" 2>&1)" && fail "an archive above the limit"
  N="$(error_of "$out" | sed -n 's/^Originals archive (\([0-9]*\) bytes) exceeds server limit (1000 bytes)\.$/\1/p')"
  [[ "$N" =~ ^[0-9]+$ ]] || fail "limit message: $out"
  limited $((N - 1))
  out="$(publish "$D" "$GAL" "$T/l" 2>&1)" && fail "originals one byte above the limit"
  [[ "$(error_of "$out")" == "Originals archive ($N bytes) exceeds server limit ($((N - 1)) bytes)." ]] || fail "limit: $out"
  limited "$N"
  out="$(publish "$D" "$GAL" "$T/l")" || fail "originals at the limit: $out"
  caps "$CAPS"

  # --- previews one by one: no Previews.zip, one storage object a preview ---
  D=cccccccc-0000-4000-8000-000000000006
  photos "$T/o" 3
  prepared "$T/o" "$D"
  GAL="$(new_gallery "$D")"
  caps "$(jq -c '. + {preview_archive_uploads: false}' <<<"$CAPS")"
  m="$(mark)"
  before="$(curl -s "$LOOP/__fake/parts" | jq '.parts | length')"
  rm -f "$T/events"
  out="$(publish "$D" "$GAL" "$T/o" '{}' "$T/events")" || fail "one-by-one previews: $out"
  [[ ! -e "$(draft_dir "$D")/Previews.zip" && -z "$(archive_posts "$m" | grep preview-archives)" ]] || fail "a previews archive"
  [[ "$(curl -s "$LOOP/__fake/parts" | jq --argjson b "$before" '[.parts[$b:][].uploadId] | unique | length')" == 4 ]] \
    || fail "objects: $(curl -s "$LOOP/__fake/parts")"
  [[ "$(tail -1 "$T/events" | jq .previewsTotalBytes)" == "$(jq '[.photos[].preview_byte_size] | add' "$T/o/prepared.json")" ]] \
    || fail "previews total"
  caps "$CAPS"

  # --- appends to the live gallery: duplicates only, then new photos with a password ---
  D=cccccccc-0000-4000-8000-000000000007
  prepared "$T/a" "$D"
  m="$(mark)"
  out="$(publish "$D" "$LIVE" "$T/a" "{targetGalleryId: \"$LIVE\"}")" || fail "append of duplicates: $out"
  jq -en 'input | .uploadedCount == 0 and .appended and .skippedDuplicates == 3 and .password == "abcdefgh"' <<<"$out" >/dev/null \
    || fail "append of duplicates: $out"
  since "$m" | grep -q "\"path\":\"/api/v2/galleries/$LIVE/append/cancel\"" || fail "no append cancel"
  [[ -z "$(find "$(draft_dir "$D")" -name '*.zip')" ]] || fail "archives for an append of duplicates"
  cp "$PW" "$T/passwords.before"
  D=cccccccc-0000-4000-8000-000000000008
  photos "$T/n" 2
  prepared "$T/n" "$D"
  appending="{targetGalleryId: \"$LIVE\", accessMode: \"password\", password: \"zzzzzzzz\"}"
  rule "{\"method\":\"GET\",\"path\":\"/api/v2/galleries/$LIVE/processing\",\"times\":1,
         \"body\":{\"archive_status\":\"rejected\",\"error\":\"bad zip\"}}"
  out="$(publish "$D" "$LIVE" "$T/n" "$appending" 2>&1)" && fail "appended past a rejected archive"
  m="$(mark)"
  out="$(publish "$D" "$LIVE" "$T/n" "$appending")" || fail "append: $out"
  [[ "$(archive_posts "$m" | wc -l)" == 2 ]] || fail "an append skipped archives a failed append had sent"
  jq -en 'input | .uploadedCount == 2 and .appended and .password == "abcdefgh"' <<<"$out" >/dev/null || fail "append: $out"
  cmp -s "$PW" "$T/passwords.before" || fail "an append changed the remembered passwords"

  # --- a photo the service answered without an asset id ---
  D=cccccccc-0000-4000-8000-000000000009
  photos "$T/u" 2
  prepared "$T/u" "$D"
  GAL="$(new_gallery "$D")"
  rule "{\"method\":\"POST\",\"path\":\"/api/v2/galleries/$GAL/assets/batch\",\"times\":1,
         \"body\":{\"items\":[{\"client_asset_id\":\"c_000000000009_IMG_0001.jpg\",\"asset_id\":\"asset_$(printf '%032d' 1)\"},
                              {\"client_asset_id\":\"c_000000000009_IMG_0002.jpg\"}]}}"
  out="$(publish "$D" "$GAL" "$T/u" 2>&1)" && fail "published without a registration"
  [[ "$(error_of "$out")" == "Server did not register IMG_0002.jpg." ]] || fail "unregistered photo: $out"
  [[ -z "$(find "$(draft_dir "$D")" -name '*.zip')" ]] || fail "packed without a registration"
  ;;
esac

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "gallery publish ($PART): ok"
