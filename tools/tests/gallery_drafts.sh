#!/usr/bin/env bash
# The draft store through zs-tool: client ids, the saved file's exact form,
# the id rule, listing (order, skips, damaged files), failed saves, discard,
# and the sweep's rules at a given time.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
Z="$ZS_BIN/zs-tool"
G="$(dirname "${BASH_SOURCE[0]}")/golden"
R="$T/conn"
D="$R/drafts"
mkdir -p "$R"

# --- ids ---
[[ "$("$Z" gallery-ids asset abc 'C:/a/b.jpg/' 0 | jq -r .)" == asset_00001_2eb0a74fd6ef14c8 ]] || fail "asset id"
[[ "$("$Z" gallery-ids asset abc x 99998 | jq -r .)" == asset_99999_* ]] || fail "position 99998"
[[ "$("$Z" gallery-ids asset abc x 99999 | jq -r .)" == asset_100000_* ]] || fail "position 99999"
abc="$(printf abc | sha256sum | cut -d' ' -f1)"
[[ "$("$Z" gallery-ids archive previews abc "$abc" | jq -r .)" == previews_65fee47fa24f4c2e0ac20f32 ]] || fail "archive id"

# --- the saved file ---
save() { printf '%s' "$1" | "$Z" drafts save "$R"; }
before="$(date +%s)"
save '{"clientDraftId":"golden","photoPaths":["/p/a.jpg","/p/b.cr2"],"unknownKey":{"x":[1]}}' >/dev/null || fail "save"
after="$(date +%s)"
stamp="$(jq .updatedEpochSecs "$D/golden/draft.json")"
[[ "$stamp" -ge "$before" && "$stamp" -le "$after" ]] || fail "stamp $stamp not now"
sed "s/\"updatedEpochSecs\": $stamp\$/\"updatedEpochSecs\": NOW/" "$D/golden/draft.json" | cmp -s - "$G/gallery-draft.json" ||
  fail "draft.json differs from the golden file: $(cat "$D/golden/draft.json")"
save '{"clientDraftId":"kept","photoPaths":[],"updatedEpochSecs":1234,"version":7}' >/dev/null
[[ "$(jq -c '[.version, .updatedEpochSecs]' "$D/kept/draft.json")" == "[1,1234]" ]] || fail "a given time or version"

# --- the id rule ---
id128="$(printf 'a%.0s' $(seq 128))"
save "{\"clientDraftId\":\"$id128\",\"photoPaths\":[]}" >/dev/null || fail "128-character id refused"
for id in "${id128}b" "" "a.b" "a b" "é" "../x"; do
  save "{\"clientDraftId\":\"$id\",\"photoPaths\":[]}" >/dev/null 2>"$T/err" && fail "id '$id' saved"
  [[ "$(jq -r .error "$T/err")" == "invalid URL: invalid client_draft_id path segment" ]] || fail "id '$id': $(cat "$T/err")"
  [[ "$id" == "" || "$id" == "../x" || ! -e "$D/$id" ]] || fail "id '$id' made a folder"
done
"$Z" drafts discard "$R" "a.b" >/dev/null 2>"$T/err" && fail "discard of a bad id"
[[ "$(jq -r .error "$T/err")" == "invalid URL: invalid client_draft_id path segment" ]] || fail "discard: $(cat "$T/err")"
rm -rf "$D"

# --- listing ---
[[ "$("$Z" drafts list "$R")" == "[]" ]] || fail "no drafts folder"
put() {  # put ID DRAFT_JSON [PUBLICATION_JSON]: records written by hand
  mkdir -p "$D/$1"
  printf '%s' "$2" >"$D/$1/draft.json"
  [[ $# -lt 3 ]] || printf '%s' "$3" >"$D/$1/publication.json"
}
put first '{"clientDraftId":"first","photoPaths":[],"updatedEpochSecs":100}' '{"clientDraftId":"first","updatedEpochSecs":300}'
put second '{"clientDraftId":"second","photoPaths":[],"updatedEpochSecs":200}'
put done '{"clientDraftId":"done","photoPaths":[],"updatedEpochSecs":900}' '{"clientDraftId":"done","published":true}'
put corrupt '{"clientDraftId":"corrupt","photoPaths":[],"updatedEpochSecs":50}' '{"clientDraftId":'
put twice '{"clientDraftId":"twice","photoPaths":[],"title":"a","title":"b"}'
put nulltitle '{"clientDraftId":"nulltitle","photoPaths":[],"title":null}'
put slash '{"clientDraftId":"a/b","photoPaths":[]}'
mkdir -p "$D/folder/draft.json"
deep="$(printf '[%.0s' $(seq 200))$(printf ']%.0s' $(seq 200))"
put deep "{\"clientDraftId\":\"deep\",\"photoPaths\":[],\"x\":$deep}"
full='{"clientDraftId":"cut","photoPaths":["/a/b.jpg"],"title":"T","updatedEpochSecs":5}'
for n in 0 1 5 10 17 30 44 60 70 $((${#full} - 1)); do put "cut$n" "${full:0:$n}"; done
"$Z" drafts list "$R" >"$T/list.json" || fail "list: $(cat "$T/list.json")"
[[ "$(jq -c '[.[] | .draft.clientDraftId]' "$T/list.json")" == '["first","second","corrupt"]' ]] ||
  fail "listing: $(jq -c '[.[] | .draft.clientDraftId]' "$T/list.json")"
[[ "$(jq -c '[.[] | .publication | if . == null then null else .updatedEpochSecs end]' "$T/list.json")" == '[300,null,null]' ]] ||
  fail "publications: $(cat "$T/list.json")"
[[ "$(jq -r '.[0] | keys_unsorted | join(",")' "$T/list.json")" == "draft,publication" ]] || fail "entry keys"
[[ "$(jq '.[0].draft | keys | length' "$T/list.json")" == 25 ]] || fail "draft keys in the answer"

# --- failed saves keep the old record ---
save '{"clientDraftId":"keep","photoPaths":["/old.jpg"],"updatedEpochSecs":7}' >/dev/null
cp "$D/keep/draft.json" "$T/keep.before"
for f in rename=EIO write=ENOSPC; do
  ZS_FAULTS="$f" save '{"clientDraftId":"keep","photoPaths":["/new.jpg"]}' >/dev/null 2>"$T/err" && fail "$f: saved"
  cmp -s "$D/keep/draft.json" "$T/keep.before" || fail "$f: old draft.json changed"
done
rm -f "$D"/keep/draft.tmp-*  # a failed write may leave its temporary file; a failed move may not
ZS_FAULTS=rename=EIO save '{"clientDraftId":"keep","photoPaths":["/new.jpg"]}' >/dev/null 2>&1
[[ -z "$(ls "$D/keep" | grep '^draft\.tmp-')" ]] || fail "a failed move left draft.tmp-*"
"$Z" drafts discard "$R" keep >/dev/null || fail "discard"
[[ ! -e "$D/keep" ]] || fail "discarded folder stays"
"$Z" drafts discard "$R" never-saved >/dev/null || fail "discard of a missing draft"
rm -rf "$D"

# --- sweep at a given time ---
NOW=1800000000
DAY=86400
at() { date -u -d "@$1" '+%Y-%m-%d %H:%M:%S'; }
put pub '{"clientDraftId":"pub","photoPaths":[],"updatedEpochSecs":'$((NOW - 1))'}' '{"clientDraftId":"pub","published":true,"updatedEpochSecs":'$((NOW - 1))'}'
put young '{"clientDraftId":"young","photoPaths":[],"updatedEpochSecs":'$((NOW - 14 * DAY + 1))'}'
put old '{"clientDraftId":"old","photoPaths":[],"updatedEpochSecs":'$((NOW - 14 * DAY))'}'
put oldpub '{"clientDraftId":"oldpub","photoPaths":[],"updatedEpochSecs":'$((NOW - 20 * DAY))'}' '{"clientDraftId":"oldpub","updatedEpochSecs":'$((NOW - DAY))'}'
put future '{"clientDraftId":"future","photoPaths":[],"updatedEpochSecs":'$((NOW + 5 * DAY))'}'
put zero-fresh '{"clientDraftId":"zero-fresh","photoPaths":[]}'
put zero-old '{"clientDraftId":"zero-old","photoPaths":[]}'
mkdir -p "$D/empty-fresh" "$D/empty-old" "$D/torn-old"
printf '{"clientDraftId":' >"$D/torn-old/draft.json"
touch -d "$(at $((NOW - DAY)))Z" "$D/zero-fresh"
touch -d "$(at $((NOW - 15 * DAY)))Z" "$D/zero-old"
touch -d "$(at $((NOW - 3599)))Z" "$D/empty-fresh"
touch -d "$(at $((NOW - 3600)))Z" "$D/empty-old" "$D/torn-old"
mkdir -p "$T/outside/target"
touch -d "$(at $((NOW - 30 * DAY)))Z" "$T/outside/target"
ln -s "$T/outside/target" "$D/link"
echo x >"$D/file"
touch -h -d "$(at $((NOW - 30 * DAY)))Z" "$D/link" "$D/file"
"$Z" drafts sweep "$R" --now "$NOW" >"$T/sweep.json" || fail "sweep: $(cat "$T/sweep.json")"
left="$(cd "$D" && ls | sort | tr '\n' ' ')"
[[ "$left" == "empty-fresh file future link oldpub young zero-fresh " ]] || fail "after the sweep: $left"
[[ "$(jq .removed "$T/sweep.json")" == 5 ]] || fail "count: $(cat "$T/sweep.json")"
[[ -d "$T/outside/target" ]] || fail "the link's target went"
[[ "$("$Z" drafts sweep "$T/nowhere" --now "$NOW" | jq .removed)" == 0 ]] || fail "sweep without drafts"

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "gallery drafts: ok"
