# Sourced by gallery_deliver.sh after its fake and session are up: the gallery
# upload checks, one function per part (upload_part_NAME), each run through
# zs-invoke against the fake (origin $LOOP, connection folder $C).

UPLOAD_BUSY="Another Zelnor Dorazer upload is already in progress. Cancel it before starting a new one."
RESULT_KEYS='["galleryId","clientDraftId","shareUrl","expiresAt","accessMode","password","uploadedCount","skippedDuplicates","appended","assetIdsByPath","etag"]'
UUID_V4='^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$'

upload() { jq -cn --argjson id "$1" --argjson r "$2" '{id: $id, cmd: "gallery_upload_and_publish", args: {request: $r}}'; }
# request PATHS-JSON [JQ-OBJECT]: a link gallery for " Ann " titled "  Wedding  ", merged with JQ-OBJECT.
request() {
  local extra="${2:-}"
  [[ -n "$extra" ]] || extra='{}'
  jq -cn --argjson p "$1" '{photoPaths: $p, recommendedPhotoPaths: [], title: "  Wedding  ", clientName: " Ann ",
    locale: "en", category: "portrait", accessMode: "link", printCreditMinor: 0, useDeviceSession: false} + '"$extra"
}
pause_cmd() { jq -cn --argjson id "$1" --argjson v "$2" '{id: $id, cmd: "gallery_upload_pause", args: {paused: $v}}'; }
cancel_cmd() { jq -cn --argjson id "$1" '{id: $id, cmd: "gallery_upload_cancel", args: {}}'; }
uevents() { jq -c 'select(.event == "gallery-upload-progress") | .payload' <<<"$EVENTS"; }
fake_state() { curl -s "$LOOP/__fake/state"; }
set_caps() { curl -s -o /dev/null -X POST --data-binary "$1" "$LOOP/__fake/capabilities"; }
# logged_since MARK METHOD PATH-REGEX: those requests after the mark.
logged_since() { since "$1" | jq -c --arg m "$2" --arg p "$3" 'select(.method == $m and (.path | test($p)))'; }
new_id() { cat /proc/sys/kernel/random/uuid; }
gallery_of() { fake_state | jq -c --arg d "$1" '[.galleries[] | select(.clientDraftId == $d)]'; }

# wait_upload_event JQ: the first upload event (seen already or read now) whose payload matches JQ.
wait_upload_event() {
  local got
  [[ -n "$(uevents | jq -c "select($1)" 2>/dev/null)" ]] && return 0
  while IFS= read -r -t "${ZS_AWAIT_SECONDS:-300}" got <&"${CI[0]}"; do
    [[ "$got" == '{"id":'* ]] && OUT+="$got"$'\n'
    [[ "$got" == '{"event":'* ]] || continue
    EVENTS+="$got"$'\n'
    [[ -n "$(jq -c "select(.event == \"gallery-upload-progress\") | .payload | select($1)" <<<"$got" 2>/dev/null)" ]] &&
      return 0
  done
  fail "no upload event with $1"
  return 1
}

# Three JPEGs and a RAW whose master comes from its sibling JPEG.
U="$T/u"
mkdir -p "$U"
for i in 1 2 3; do "$FX" jpeg --size "$((60 + i))x48" -o "$U/U$i.jpg" >/dev/null || fail "fixture U$i"; done
"$FX" raw --layout nef --preview 160x120 -o "$U/DSC_4.NEF" >/dev/null || fail "fixture NEF"
"$FX" jpeg --size 80x60 -o "$U/DSC_4.jpg" >/dev/null || fail "fixture sibling"
FOUR="$(jq -cn --arg u "$U" '["\($u)/U1.jpg", "\($u)/U2.jpg", "\($u)/U3.jpg", "\($u)/DSC_4.NEF"]')"
ONE="$(jq -c '.[:1]' <<<"$FOUR")"
BASE_CAPS='{"upload_hosts":["127.0.0.1"]}'

upload_part_run() {
  # --- four photos end to end: the result, the events, the gallery's body ---
  open_invoke
  ask "$(upload 1 "$(request "$FOUR" '{clientDraftId: "abc", title: "   ", category: "", locale: "eng",
    recipientEmail: "  ", markupBasisPoints: 1500, roundToNine: true, productPrices: {}}')")"
  close_invoke
  local r id gid
  r="$(ok 1)"
  [[ "$(jq -c keys_unsorted <<<"$r")" == "$RESULT_KEYS" ]] || fail "result: $r"
  id="$(jq -r .clientDraftId <<<"$r")" gid="$(jq -r .galleryId <<<"$r")"
  [[ "$id" =~ $UUID_V4 ]] || fail "client draft id for \"abc\": $id"
  jq -en 'input | (.assetIdsByPath | length) == 4 and .uploadedCount == 4 and .skippedDuplicates == 0 and .appended == false
    and .accessMode == "link" and .password == null and (.etag | type) == "string"' <<<"$r" >/dev/null || fail "result: $r"
  [[ "$(jq -r .shareUrl <<<"$r")" == "$(fake_state | jq -r --arg g "$gid" '.galleries[] | select(.id == $g) | .shareUrl')" &&
     "$(jq -r .shareUrl <<<"$r")" == https://* ]] || fail "share URL: $r"
  [[ ! -e "$C/drafts/$id" ]] || fail "draft folder kept after success"
  [[ "$(uevents | head -1)" == '{"stage":"preparing","message":"Checking server capabilities…","preparedCount":0,"totalPhotos":4,"skippedDuplicates":0,"previewsUploadedBytes":0,"previewsTotalBytes":0,"originalsUploadedBytes":0,"originalsTotalBytes":0,"bytesPerSec":0,"paused":false}' ]] ||
    fail "first event: $(uevents | head -1)"
  [[ "$(uevents | jq -r .stage | uniq | paste -sd' ')" == \
     "preparing registering packing uploading_previews uploading_originals verifying publishing done" ]] ||
    fail "stages: $(uevents | jq -r .stage | uniq | paste -sd' ')"
  local body
  body="$(logged POST '^/api/v2/galleries$' | jq -c '.body | fromjson')"
  jq -en --arg d "$id" 'input | .title == "Ann" and .client_name == "Ann" and .category == "other" and .locale == "en" and
    .print_sales_requested == true and (has("recipient_email") | not) and .client_draft_id == $d and
    .access_mode == "link" and .description == "" and .author_name == "" and .markup_basis_points == 1500 and
    .pricing_rule == {"markup_basis_points": 1500, "mode": "percent", "round_to_nine": true}' <<<"$body" >/dev/null ||
    fail "create body: $body"

  # --- the device session sends no pricing; an upper-case id is kept (trimmed) ---
  local upper=AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE m
  m="$(mark)"
  call -- "$(upload 2 "$(request "$ONE" "{clientDraftId: \"  $upper \", useDeviceSession: true, markupBasisPoints: 900,
    productPrices: {a4: 1200}, recipientEmail: \" c@example.com \"}")")"
  [[ "$(ok 2 | jq -r .clientDraftId)" == "$upper" ]] || fail "upper-case id: $(ok 2)"
  body="$(logged_since "$m" POST '^/api/v2/galleries$' | jq -c '.body | fromjson')"
  jq -en 'input | (has("markup_basis_points") or has("pricing_rule")) == false and .recipient_email == "c@example.com"' \
    <<<"$body" >/dev/null || fail "device-session body: $body"

  [[ "$("$I" --list | jq -r 'select(.name | IN("gallery_upload_and_publish", "gallery_order_framed_print")) | .status' |
     paste -sd' ')" == "built built" ]] || fail "--list: both commands built"

  # --- the request as its 24 values; 23 and 25 refused before any request ---
  local arr
  arr="$(request "$ONE" '{title: "Array title"}' | jq -c '[.clientDraftId, .targetGalleryId, .sourceFolder, .photoPaths,
    .coverPhotoPath, .recommendedPhotoPaths, .title, .clientName, .authorName, .description, .locale, .category,
    .accessMode, .password, .markupBasisPoints, .roundToNine, .productPrices, .printCreditMinor, .printCreditDays,
    .printCreditFirstOnly, .recipientEmail, .quickGallery, .autoMarketingEnabled, .useDeviceSession]')"
  m="$(mark)"
  call -- "$(upload 3 "$arr")"
  ok 3 | jq -en 'input | .galleryId | startswith("gallery_")' >/dev/null || fail "array request: $(ok 3)"
  [[ "$(logged_since "$m" POST '^/api/v2/galleries$' | jq -r '.body | fromjson | .title')" == "Array title" ]] ||
    fail "array request's title"
  m="$(mark)"
  call -- "$(upload 4 "$(jq -c '.[:23]' <<<"$arr")")" "$(upload 5 "$(jq -c '. + [null]' <<<"$arr")")"
  [[ "$(ok 4 | jq -r .err)" == *"invalid length 23, expected struct GalleryUploadRequest with 24 elements"* ]] ||
    fail "23 values: $(ok 4)"
  [[ "$(ok 5 | jq -r .err)" == *"invalid length 25, expected fewer elements in array"* ]] || fail "25 values: $(ok 5)"
  [[ "$(mark)" == "$m" ]] || fail "a refused array sent requests"

  # --- refusals: none sends a gallery request ---
  local d1 d2
  d1="$(new_id)" d2="$(new_id)"
  set_caps '{"upload_hosts":["127.0.0.1"],"limits":{"max_assets_per_gallery":2}}'
  call -- "$(upload 6 "$(request "$(jq -c '.[:3]' <<<"$FOUR")" "{clientDraftId: \"$d1\"}")")" \
    "$(upload 7 "$(request "$(jq -c '.[:2]' <<<"$FOUR")" '{}')")"
  [[ "$(ok 6 | jq -r .err)" == "Selection exceeds the maximum 2 photos per gallery." ]] || fail "too many: $(ok 6)"
  [[ ! -e "$C/drafts/$d1" ]] || fail "draft folder made for too many photos"
  ok 7 | jq -en 'input | .uploadedCount == 2' >/dev/null || fail "exactly the limit: $(ok 7)"
  set_caps '{"upload_hosts":["127.0.0.1"],"max_original_bytes":10}'
  call -- "$(upload 8 "$(request "$ONE" "{clientDraftId: \"$d2\"}")")"
  local too_big="^'U1\.jpg' \([0-9]+ bytes\) exceeds server limit of 10 bytes per photo\.$"
  [[ "$(ok 8 | jq -r .err)" =~ $too_big ]] ||
    fail "master over the limit: $(ok 8)"
  [[ -f "$C/drafts/$d2/draft.json" ]] || fail "draft.json after a refused master"
  set_caps "$BASE_CAPS"
  m="$(mark)"
  call -- "$(upload 9 "$(request '[]')")" "$(upload 10 "$(request "$ONE" '{accessMode: "password", password: "seven77"}')")" \
    "$(upload 11 "$(request "$ONE" '{accessMode: "password"}')")"
  [[ "$(ok 9 | jq -r .err)" == "Select at least one photo to share." ]] || fail "no photos: $(ok 9)"
  [[ "$(ok 10 | jq -r .err)" == "Gallery password must be at least 8 characters." ]] || fail "short password: $(ok 10)"
  [[ "$(ok 11 | jq -r .err)" == "Gallery password must be at least 8 characters." ]] || fail "no password: $(ok 11)"
  [[ "$(mark)" == "$m" ]] || fail "refusals sent requests: $(since "$m" | jq -c '[.method, .path]')"
}

upload_part_slot() {
  # --- pause while a part is held, refusals while paused and while verifying ---
  # The fake holds the first part PUT and the first processing answer until the
  # check lets them go (touch), so nothing here races the run.
  rules "[{\"method\":\"PUT\",\"path\":\"/storage/*\",\"holdUntil\":\"$T/go-part\",\"storePart\":true,\"times\":1},
    {\"method\":\"GET\",\"path\":\"/api/v2/galleries/*/processing\",\"holdUntil\":\"$T/go-verify\",
     \"body\":{\"ready\":false,\"stage\":\"held\"},\"times\":1}]"
  open_invoke
  send "$(upload 1 "$(request "$FOUR")")"
  wait_upload_event '.stage == "uploading_previews"'
  ask "$(pause_cmd 2 true)"
  [[ "$(ok 2)" == true ]] || fail "pause during the upload: $(ok 2)"
  touch "$T/go-part"
  wait_upload_event '.paused == true'
  ask "$(upload 3 "$(request "$ONE")")"
  ask "$(order 4 "$ONE")"
  [[ "$(ok 3 | jq -r .err)" == "$UPLOAD_BUSY" ]] || fail "second upload while paused: $(ok 3)"
  [[ "$(ok 4 | jq -r .err)" == "$UPLOAD_BUSY" ]] || fail "order while paused: $(ok 4)"
  ask "$(pause_cmd 5 false)"
  wait_upload_event '.stage == "verifying"'
  ask "$(order 6 "$ONE")"
  ask "$(upload 7 "$(request "$ONE")")"
  [[ "$(ok 6 | jq -r .err)" == "$UPLOAD_BUSY" && "$(ok 7 | jq -r .err)" == "$UPLOAD_BUSY" ]] ||
    fail "refusals while verifying: $(ok 6) $(ok 7)"
  touch "$T/go-verify"
  await 1
  ok 1 | jq -en 'input | .uploadedCount == 4' >/dev/null || fail "paused run: $(ok 1)"
  ask "$(pause_cmd 8 true)"
  [[ "$(ok 8)" == false ]] || fail "pause with no run: $(ok 8)"
  close_invoke
  clear_rules

  # --- a cancel during the upload: the server draft deleted and watched, the folder gone ---
  # The part PUT is held (the cancel ends it), and so is the deletion's answer,
  # so the upload sent right after the cancel meets the cleanup.
  rules "[{\"method\":\"PUT\",\"path\":\"/storage/*\",\"holdUntil\":\"$T/never\",\"times\":1},
    {\"method\":\"DELETE\",\"path\":\"/api/v2/gallery-drafts/*\",\"holdUntil\":\"$T/go-delete\",\"body\":{\"status\":\"deleting\"}},
    {\"method\":\"GET\",\"path\":\"/api/v2/galleries/gallery_*\",\"body\":{\"status\":\"deleting\"}}]"
  local id m gid
  id="$(new_id)"
  m="$(mark)"
  open_invoke
  send "$(upload 1 "$(request "$FOUR" "{clientDraftId: \"$id\"}")")"
  wait_upload_event '.stage == "uploading_previews"'
  ask "$(cancel_cmd 2)"
  ask "$(upload 3 "$(request "$ONE")")"
  touch "$T/go-delete"
  await 1
  ask "$(upload 4 "$(request '[]')")"
  close_invoke
  clear_rules
  [[ "$(ok 2)" == true ]] || fail "cancel: $(ok 2)"
  [[ "$(ok 3 | jq -r .err)" == "$UPLOAD_BUSY" ]] || fail "upload during the cleanup: $(ok 3)"
  [[ "$(ok 1 | jq -r .err)" == "operation cancelled by user" ]] || fail "cancelled run: $(ok 1)"
  [[ "$(ok 4 | jq -r .err)" == "Select at least one photo to share." ]] || fail "slot after the cleanup: $(ok 4)"
  local del
  del="$(logged_since "$m" DELETE '^/api/v2/gallery-drafts/')"
  [[ "$(jq -r .path <<<"$del")" == "/api/v2/gallery-drafts/$id" && "$(jq -c '.body | fromjson' <<<"$del")" == '{"include_published":true}' ]] ||
    fail "draft deletion: $del"
  gid="$(gallery_of "$id" | jq -r '.[0].id')"
  [[ "$(since "$(($(jq -r .seq <<<"$del") - 1))" | jq -c --arg p "/api/v2/galleries/$gid" 'select(.method == "GET" and .path == $p)' | wc -l)" == 8 ]] ||
    fail "polls after the deletion"
  [[ ! -e "$C/drafts/$id" ]] || fail "draft folder kept after a cancel"

  # --- a cancel in preparation keeps the folder ---
  id="$(new_id)"
  ZS_TEST_SET="sleep=record,job_delay_ms=1500,job_delay_name=gallery-upload" open_invoke
  send "$(upload 1 "$(request "$ONE" "{clientDraftId: \"$id\"}")")"
  local i
  for i in $(seq 2 200); do
    ask "$(pause_cmd "$i" false)"
    [[ "$(ok "$i")" == true ]] && break
  done
  ask "$(cancel_cmd 300)"
  await 1
  close_invoke
  [[ "$(ok 1 | jq -r .err)" == "operation cancelled by user" ]] || fail "cancel in preparation: $(ok 1)"
  [[ -f "$C/drafts/$id/draft.json" ]] || fail "draft folder gone after a cancel in preparation"
}

# fail_verification: the next processing poll reports the originals rejected.
fail_verification() {
  rules '{"method":"GET","path":"/api/v2/galleries/*/processing","body":{"ready":false,"archive_status":"rejected","error":"Archive checksum mismatch"},"times":1}'
}

upload_part_resume() {
  local three id r m gid posts list gone
  three="$(jq -c '.[:3]' <<<"$FOUR")"
  # --- 410 on create: one retry under a new server id; the local draft keeps its id ---
  id="$(new_id)"
  rules '{"method":"POST","path":"/api/v2/galleries","status":410,"body":{"error":{"code":"gone","message":"draft expired"}},"times":1}'
  fail_verification
  m="$(mark)"
  call -- "$(upload 1 "$(request "$FOUR" "{clientDraftId: \"$id\"}")")"
  [[ "$(ok 1 | jq -r .err)" == "Archive checksum mismatch" ]] || fail "scripted verification failure: $(ok 1)"
  posts="$(logged_since "$m" POST '^/api/v2/galleries$' | jq -r '.body | fromjson | .client_draft_id')"
  [[ "$(wc -l <<<"$posts")" == 2 && "$(head -1 <<<"$posts")" == "$id" && "$(tail -1 <<<"$posts")" =~ $UUID_V4 &&
     "$(tail -1 <<<"$posts")" != "$id" ]] || fail "create retried: $posts"
  gid="$(gallery_of "$(tail -1 <<<"$posts")" | jq -r '.[0].id')"
  list="$("$Z" drafts list "$C")"
  jq -en --arg d "$id" --arg g "$gid" 'input | length == 1 and .[0].draft.clientDraftId == $d and
    .[0].publication.galleryId == $g and .[0].publication.clientDraftId == $d' <<<"$list" >/dev/null ||
    fail "saved draft after the retry: $list"
  # The rerun with one photo fewer resumes that gallery and drops the photo's asset.
  gone="$(fake_state | jq -r --arg g "$gid" '.galleries[] | select(.id == $g) | .assets[] | select(.clientAssetId | startswith("asset_00004_")) | .assetId')"
  m="$(mark)"
  call -- "$(upload 2 "$(request "$three" "{clientDraftId: \"$id\"}")")"
  r="$(ok 2)"
  jq -en --arg g "$gid" --arg d "$id" 'input | .galleryId == $g and .clientDraftId == $d and .uploadedCount == 3' <<<"$r" >/dev/null ||
    fail "resumed run: $r"
  [[ "$(since "$m" | jq -r --arg g "/api/v2/galleries/$gid" 'select(.path | startswith($g) or . == "/api/v2/galleries") |
        select(.path | test("/processing$") | not) | "\(.method) \(.path | sub("^/api/v2/galleries/[^/]*"; "G"))"' |
        head -3 | paste -sd,)" == "GET G,PATCH G,GET G/assets" ]] || fail "resume calls: $(since "$m" | jq -c '[.method, .path]' | head -5)"
  [[ "$(logged_since "$m" DELETE '/assets/' | jq -r .path)" == "/api/v2/galleries/$gid/assets/$gone" ]] ||
    fail "stale asset deletion: $(logged_since "$m" DELETE '/assets/' | jq -c .path)"
  [[ -z "$(logged_since "$m" POST '^/api/v2/galleries$')" ]] || fail "a second gallery made"
  [[ "$(logged_since "$m" POST '/(preview-archives|archives)$' | wc -l)" == 2 ]] || fail "both archives again after a deletion"
  [[ "$(gallery_of "$(tail -1 <<<"$posts")" | jq -r '.[0].status')" == published ]] || fail "resumed gallery not published"

  # --- the same photos again after a failed verification: both archives skipped ---
  id="$(new_id)"
  fail_verification
  call -- "$(upload 3 "$(request "$three" "{clientDraftId: \"$id\"}")")"
  [[ "$(ok 3 | jq -r .err)" == "Archive checksum mismatch" ]] || fail "verification failure: $(ok 3)"
  m="$(mark)"
  call -- "$(upload 4 "$(request "$three" "{clientDraftId: \"$id\"}")")"
  ok 4 | jq -en 'input | .uploadedCount == 3' >/dev/null || fail "rerun: $(ok 4)"
  [[ -z "$(logged_since "$m" POST '/(preview-archives|archives)$')" ]] || fail "unchanged archives sent again"
  [[ -z "$(logged_since "$m" DELETE '/assets/')" ]] || fail "assets deleted for the same selection"
  [[ "$(uevents | jq -r 'select(.stage == "uploading_originals") | .originalsUploadedBytes == .originalsTotalBytes' | tail -1)" == true ]] ||
    fail "skipped archive's bytes"

  # --- a stale asset whose DELETE fails ends the rerun; the folder stays ---
  id="$(new_id)"
  fail_verification
  call -- "$(upload 5 "$(request "$FOUR" "{clientDraftId: \"$id\"}")")"
  rules '{"method":"DELETE","path":"/api/v2/galleries/*/assets/*","status":500,"body":{"error":{"code":"boom","message":"down"}}}'
  call -- "$(upload 6 "$(request "$three" "{clientDraftId: \"$id\"}")")"
  clear_rules
  [[ "$(ok 6 | jq -r .err)" == "API error 500"* ]] || fail "failed stale deletion: $(ok 6)"
  [[ -f "$C/drafts/$id/publication.json" ]] || fail "folder gone after a failed deletion"

  # --- a create answered "published": one retry; a second 410 ends the run ---
  id="$(new_id)"
  m="$(mark)"
  rules '{"method":"POST","path":"/api/v2/galleries","body":{"id":"gallery_stale","status":"published"},"times":1}'
  call -- "$(upload 7 "$(request "$ONE" "{clientDraftId: \"$id\"}")")"
  posts="$(logged_since "$m" POST '^/api/v2/galleries$' | jq -r '.body | fromjson | .client_draft_id')"
  ok 7 | jq -en --arg d "$id" 'input | .clientDraftId == $d and .galleryId != "gallery_stale"' >/dev/null || fail "after a published reply: $(ok 7)"
  [[ "$(wc -l <<<"$posts")" == 2 && "$(sort -u <<<"$posts" | wc -l)" == 2 ]] || fail "retry after published: $posts"
  m="$(mark)"
  rules '{"method":"POST","path":"/api/v2/galleries","status":410,"body":{"error":{"code":"gone","message":"draft expired"}},"times":2}'
  call -- "$(upload 8 "$(request "$ONE")")"
  [[ "$(ok 8 | jq -r .err)" == "API error 410 (gone): draft expired" ]] || fail "second 410: $(ok 8)"
  [[ "$(logged_since "$m" POST '^/api/v2/galleries$' | wc -l)" == 2 ]] || fail "POSTs for two 410s"
  clear_rules
}

upload_part_faults() {
  local id m n r
  # --- create answered 500 after the client's retries: the draft stays ---
  id="$(new_id)"
  rules '{"method":"POST","path":"/api/v2/galleries","status":500,"body":{"error":{"code":"boom","message":"down"}}}'
  call -- "$(upload 1 "$(request "$ONE" "{clientDraftId: \"$id\"}")")"
  clear_rules
  [[ "$(ok 1 | jq -r .err)" == "API error 500 (boom): down" ]] || fail "create 500: $(ok 1)"
  [[ -f "$C/drafts/$id/draft.json" ]] || fail "draft.json gone after a failed create"

  # --- a processing answer held past the answer limit; the rerun skips both archives ---
  id="$(new_id)"
  rules '{"method":"GET","path":"/api/v2/galleries/*/processing","delayMs":10000,"body":{"ready":true}}'
  ZS_TEST_SET="sleep=record,http_answer_secs=3" call -- "$(upload 2 "$(request "$ONE" "{clientDraftId: \"$id\"}")")"
  clear_rules
  [[ "$(ok 2 | jq -r .err)" == "network error: "* ]] || fail "held processing answer: $(ok 2)"
  m="$(mark)"
  call -- "$(upload 3 "$(request "$ONE" "{clientDraftId: \"$id\"}")")"
  ok 3 | jq -en 'input | .uploadedCount == 1' >/dev/null || fail "rerun after the time-out: $(ok 3)"
  [[ -z "$(logged_since "$m" POST '/(preview-archives|archives)$')" ]] || fail "archives sent again after the time-out"

  # --- killed at the run's last write (the "done" save): the rerun finishes that gallery ---
  id="$(new_id)"
  ZS_FAULTS="write=exit@999999999" call -- '{"id":1,"faults":"rebase"}' \
    "$(upload 2 "$(request "$ONE" "{clientDraftId: \"$(new_id)\"}")")" '{"id":3,"faults":"rebase"}'
  n="$(ok 3 | jq -r .write)"
  [[ "$n" =~ ^[0-9]+$ ]] || fail "write hits: $(ok 3)"
  printf '%s\n' '{"id":1,"faults":"rebase"}' "$(upload 2 "$(request "$ONE" "{clientDraftId: \"$id\"}")")" |
    ZS_FAULTS="write=exit@$n" "$I" >"$T/killed.out" 2>&1
  [[ "$(jq -r .stage "$C/drafts/$id/publication.json" 2>/dev/null)" == publishing ]] ||
    fail "killed run's saved stage: $(cat "$C/drafts/$id/publication.json" 2>&1)"
  [[ "$(gallery_of "$id" | jq -r '.[0].status')" == published ]] || fail "killed run's gallery: $(gallery_of "$id")"
  m="$(mark)"
  call -- "$(upload 4 "$(request "$ONE" "{clientDraftId: \"$id\"}")")"
  r="$(ok 4)"
  jq -en --arg g "$(gallery_of "$id" | jq -r '.[0].id')" --arg u "$(gallery_of "$id" | jq -r '.[0].shareUrl')" \
    'input | .galleryId == $g and .shareUrl == $u and (.assetIdsByPath | length) == 1' <<<"$r" >/dev/null ||
    fail "rerun after the kill: $r"
  [[ "$(gallery_of "$id" | jq length)" == 1 ]] || fail "galleries of the draft: $(gallery_of "$id")"
  [[ -z "$(logged_since "$m" POST '^/api/v2/galleries|/publish$')" ]] || fail "rerun created or published again"
  [[ ! -e "$C/drafts/$id" ]] || fail "folder kept after the finished rerun"
  [[ "$(uevents | tail -1 | jq -r '"\(.stage) \(.message)"')" == "done Gallery is live!" ]] || fail "finish event"
}

upload_part_append() {
  local gid id m r share
  # A live gallery of U1 and U2.
  call -- "$(upload 1 "$(request "$(jq -c '.[:2]' <<<"$FOUR")")")"
  gid="$(ok 1 | jq -r .galleryId)" share="$(ok 1 | jq -r .shareUrl)"
  [[ "$gid" == gallery_* ]] || fail "gallery to append to: $(ok 1)"
  # --- U1 again (held) and a photo whose name the gallery has in another case ---
  mkdir -p "$T/v"
  "$FX" jpeg --size 70x50 -o "$T/v/U1.JPG" >/dev/null || fail "fixture U1.JPG"
  id="$(new_id)"
  m="$(mark)"
  call -- "$(upload 2 "$(request "$(jq -cn --arg u "$U" --arg v "$T/v" '["\($u)/U1.jpg", "\($v)/U1.JPG"]')" \
    "{clientDraftId: \"$id\", targetGalleryId: \"$gid\"}")")"
  r="$(ok 2)"
  jq -en --arg g "$gid" --arg s "$share" 'input | .galleryId == $g and .appended == true and .uploadedCount == 1 and
    .skippedDuplicates == 1 and .shareUrl == $s' <<<"$r" >/dev/null || fail "append: $r"
  local pre
  pre="$(logged_since "$m" POST '/append/cancel$' | head -1)"
  [[ -n "$pre" && "$(jq -r '[.headers[] | select(.[0] == "If-Match")] | length' <<<"$pre")" == 1 ]] || fail "pre-flight: $pre"
  [[ "$(logged_since "$m" POST '/append/assets/batch$' | jq -r '.body | fromjson | [.items[].original.filename] | join(",")')" == "U1_2.JPG" ]] ||
    fail "appended names: $(logged_since "$m" POST '/append/assets/batch$' | jq -c '.body')"
  [[ ! -e "$C/drafts/$id" ]] || fail "folder kept after an append"

  # --- a failing pre-flight is logged and the ETag read again; all held: nothing sent ---
  id="$(new_id)"
  m="$(mark)"
  rules '{"method":"POST","path":"/api/v2/galleries/*/append/cancel","status":409,"body":{"error":{"code":"busy","message":"no"}}}'
  call -- "$(upload 3 "$(request "$(jq -c '.[:2]' <<<"$FOUR")" "{clientDraftId: \"$id\", targetGalleryId: \"$gid\"}")")" \
    2>"$T/append.err"
  clear_rules
  grep -q "append/cancel pre-flight returned error (continuing with latest ETag)" "$T/append.err" ||
    fail "pre-flight warning: $(cat "$T/append.err")"
  [[ "$(logged_since "$m" POST '/append/cancel$' | jq -r .seq | head -1)" -lt \
     "$(logged_since "$m" GET "^/api/v2/galleries/$gid\$" | jq -r .seq | tail -1)" ]] || fail "no GET after the pre-flight"
  ok 3 | jq -en 'input | .uploadedCount == 0 and .appended == true and .skippedDuplicates == 2 and (.assetIdsByPath | length) == 0' \
    >/dev/null || fail "all held: $(ok 3)"
  [[ -z "$(logged_since "$m" POST '/append/assets/batch$')$(logged_since "$m" PUT '^/storage/')" ]] || fail "all held: sent"
  [[ ! -e "$C/drafts/$id" ]] || fail "folder kept when all were held"

  # --- over the gallery's limit ---
  set_caps '{"upload_hosts":["127.0.0.1"],"max_assets_per_gallery":3}'
  call -- "$(upload 4 "$(request "$(jq -c '.[2:4]' <<<"$FOUR")" "{targetGalleryId: \"$gid\"}")")"
  set_caps "$BASE_CAPS"
  [[ "$(ok 4 | jq -r .err)" == "Adding 2 photos would exceed the maximum 3 photos per gallery (currently 3)." ]] ||
    fail "append over the limit: $(ok 4)"
}

upload_part_tls() {
  # --- the built-in origin, through the fake's TLS listener, storage on its host ---
  local H
  H="$("$Z" gallery host | jq -r .)"
  echo "{\"tokens\": {\"$TOKEN\": {}}, \"storageHost\": \"$H\", \"capabilities\": {\"upload_hosts\": [\"$H\"]}}" >"$T/tls.json"
  start_fake --name tls || return 1
  local TLSSET="https_ca_file=$T/certs/ca.pem,https_connect_to=$Q,sleep=record"
  printf '{"access_token":"%s","refresh_token":"rt_x","expires_at_unix":%s,"scope":"profile"}' "$TOKEN" \
    "$(( $(date +%s) + 3600 ))" | env -u ZELNOR_SELECT_GALLERY_ORIGIN ZS_TEST_SET="$TLSSET" "$Z" gallery session save \
    >/dev/null || fail "built-in session save"
  local line out
  line="$(upload 1 "$(request "$FOUR")")"
  if command -v strace >/dev/null; then
    printf '%s\n' "$line" | env -u ZELNOR_SELECT_GALLERY_ORIGIN ZS_TEST_SET="$TLSSET" \
      ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
      strace -f -qq -e trace=connect -o "$T/strace" "$I" >"$T/tls.out" 2>"$T/tls.err"
    local inet
    inet="$(grep -o 'sin_port=htons([0-9]*), sin_addr=inet_addr("[0-9.]*")' "$T/strace" | sort -u)"
    [[ "$inet" == "sin_port=htons($Q), sin_addr=inet_addr(\"127.0.0.1\")" ]] || fail "connections: $inet"
  else
    printf '%s\n' "$line" | env -u ZELNOR_SELECT_GALLERY_ORIGIN ZS_TEST_SET="$TLSSET" "$I" >"$T/tls.out" 2>"$T/tls.err"
  fi
  out="$(jq -c 'select(.id == 1) | .ok' "$T/tls.out")"
  [[ "$(jq -c keys_unsorted <<<"$out")" == "$RESULT_KEYS" ]] || fail "TLS run: $(cat "$T/tls.out" "$T/tls.err" | tail -5)"
  jq -en --arg h "$H" 'input | (.assetIdsByPath | length) == 4 and (.shareUrl | startswith("https://\($h)/g/"))' <<<"$out" >/dev/null ||
    fail "TLS result: $out"
  [[ "$(curl -s "$LOOP/__fake/parts" | jq -c '[.parts[].tls] | unique')" == "[true]" ]] || fail "parts not over TLS"
  grep -q '"path":"/zelnor-gallery-prod/g/' "$T/tls.log" || fail "no PUT under the storage prefix"
  [[ "$(jq -r 'select(.path | startswith("/api/")) | .tls' "$T/tls.log" | sort -u)" == true ]] || fail "API calls not over TLS"
}
