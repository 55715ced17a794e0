#!/usr/bin/env bash
# copy-history.json records and the proof before a copy may be undone: each
# refusal reproduced by changing the fixture the way a user or a disk would.
set -uo pipefail
T="$ZS_BIN/zs-tool"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
D=$(mktemp -d); trap 'rm -rf "$D"' EXIT

# fixture NAME: a source, its copy and the record of it under $D/NAME.
fixture() {
  F="$D/$1"; R="$F/R"
  mkdir -p "$F/src" "$F/dest"
  printf original >"$F/src/a.nef"
  cp -p "$F/src/a.nef" "$F/dest/a.nef"
  "$T" copyhist record --root "$R" "$F/src/a.nef" "$F/dest" "$F/dest/a.nef" >/dev/null || fail "$1: record"
}
verify() { "$T" copyhist verify --root "$R" "$F/src/a.nef" "$F/dest" 2>&1; }
# refused NAME TEXT: verify answers exactly TEXT.
refused() {
  local out; out=$(verify)
  [[ $(jq -r '.error // empty' <<<"$out") == "$2" ]] || fail "$1: want '$2', got $out"
}
allowed() {
  local out; out=$(verify)
  [[ $(jq -r '.remove // empty' <<<"$out") == "$F/dest/a.nef" ]] || fail "$1: want removal, got $out"
}

# The record: 11 keys in order, the alias as a path key, no final newline;
# recording again keeps one record, the last.
fixture rec
mkdir -p "$F/other"; cp -p "$F/src/a.nef" "$F/other/a.nef"
"$T" copyhist record --root "$R" "$F/src/b.nef" "$F/other" "$F/other/a.nef" >/dev/null
"$T" copyhist record --root "$R" "$F/src/a.nef" "$F/dest/" "$F/dest/a.nef" --alias "$F/src/./a.jpg" >/dev/null
[[ $(jq -c '[.records[] | keys_unsorted]' "$R/copy-history.json") == \
   '[["sourcePath","sourceKey","destDir","destDirKey","targetPath","targetSize","targetMtimeSec","targetMtimeNsec","targetVolId","targetFileIdx","aliases"],["sourcePath","sourceKey","destDir","destDirKey","targetPath","targetSize","targetMtimeSec","targetMtimeNsec","targetVolId","targetFileIdx","aliases"]]' ]] ||
  fail "record keys"
[[ $(jq -c '[.records[].sourcePath]' "$R/copy-history.json") == "[\"$F/src/b.nef\",\"$F/src/a.nef\"]" ]] || fail "order"
[[ $(jq -c '.records[1].aliases' "$R/copy-history.json") == "[\"$F/src/a.jpg\"]" ]] || fail "alias"
[[ $(tail -c1 "$R/copy-history.json") == "}" ]] || fail "final byte"
allowed intact

fixture samekey
jq '.records[0].targetPath = .records[0].sourcePath' "$R/copy-history.json" >"$F/h" && mv "$F/h" "$R/copy-history.json"
refused samekey "Refusing to undo copy: target points to the original file."

fixture removed; rm "$F/dest/a.nef"
refused removed "Tracked copy no longer exists in the destination folder."
fixture folder; rm "$F/dest/a.nef"; mkdir "$F/dest/a.nef"
refused folder "Tracked copy is no longer a regular file, so Z will not remove it."
fixture symlink; rm "$F/dest/a.nef"; ln -s "$F/src/a.nef" "$F/dest/a.nef"
refused symlink "Tracked copy is no longer a regular file, so Z will not remove it."
fixture truncated; truncate -s 3 "$F/dest/a.nef"
refused truncated "The copied file was modified externally, so Z will not remove it."
fixture touched; touch -d '2001-02-03 04:05:06' "$F/dest/a.nef"
refused touched "The copied file timestamp changed externally, so Z will not remove it."
fixture replaced; cp -p "$F/dest/a.nef" "$F/dest/new"; mv "$F/dest/new" "$F/dest/a.nef"
refused replaced "Another file replaced the tracked copy, so Z will not remove it."
fixture noident
out=$(ZS_FAULTS=file_volume_id=EACCES "$T" copyhist verify --root "$R" "$F/src/a.nef" "$F/dest" 2>&1)
[[ $(jq -r .error <<<"$out") == "Could not verify the copied file identity, so Z will not remove it." ]] || fail "noident: $out"
out=$(ZS_FAULTS=file_volume_id=EACCES@2 "$T" copyhist verify --root "$R" "$F/src/a.nef" "$F/dest" 2>&1)
[[ $(jq -r .error <<<"$out") == "Could not verify original file identity, so Z will not remove it." ]] || fail "noident@2: $out"
fixture hardlink; rm "$F/dest/a.nef"; ln "$F/src/a.nef" "$F/dest/a.nef"
"$T" copyhist record --root "$R" "$F/src/a.nef" "$F/dest" "$F/dest/a.nef" >/dev/null
refused hardlink "Refusing to undo copy: target and original refer to the same file on disk."

# A FAT copy folder keeps times to 2 seconds: 2 s passes, 3 s is refused.
fixture fat
secs=$(jq .records[0].targetMtimeSec "$R/copy-history.json")
touch -d "@$((secs + 2))" "$F/dest/a.nef"
[[ $(ZS_TEST_SET=fat=1 "$T" copyhist verify --root "$R" "$F/src/a.nef" "$F/dest" | jq -r .remove) == "$F/dest/a.nef" ]] ||
  fail "fat: 2 s refused"
touch -d "@$((secs + 3))" "$F/dest/a.nef"
out=$(ZS_TEST_SET=fat=1 "$T" copyhist verify --root "$R" "$F/src/a.nef" "$F/dest" 2>&1)
[[ $(jq -r .error <<<"$out") == "The copied file timestamp changed externally, so Z will not remove it." ]] || fail "fat 3 s: $out"
touch -d "@$((secs + 2))" "$F/dest/a.nef"
refused nonfat "The copied file timestamp changed externally, so Z will not remove it."

# A gone original with a matching copy: the copy may be removed.
fixture gone; rm "$F/src/a.nef"
allowed gone

# copied_sources_in follows the resolved folder and ignores gone copies.
fixture sources; ln -s "$F/dest" "$F/link"
[[ $("$T" copyhist sources --root "$R" "$F/link" | jq -c .) == "[\"$F/src/a.nef\"]" ]] || fail "sources"
rm "$F/dest/a.nef"
[[ $("$T" copyhist sources --root "$R" "$F/dest" | jq -c .) == "[]" ]] || fail "sources after rm"

exit $((failures > 0))
