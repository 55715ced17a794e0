#!/usr/bin/env bash
# .korvid-cache as the sqlite3 shell sees it, and a folder the user cannot
# write: reads from the folder file, writes to the fallback under the root.
set -uo pipefail
T="$ZS_BIN/zs-tool"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
D=$(mktemp -d); trap 'chmod -R u+w "$D" 2>/dev/null; rm -rf "$D"' EXIT
chmod 755 "$D"
DIR="$D/shoot"; R="$D/R"; mkdir -p "$DIR" "$R"

"$T" cache put "$DIR" IMG_0001.JPG 1000 1700000000 0 16 IMG_0001.CR3 1000 1700000000 0 16 .jpg 1 1 0 1 >/dev/null ||
  fail "put"
[[ $(sqlite3 "$DIR/.korvid-cache" 'pragma application_id; pragma user_version' | tr '\n' ' ') == "1263944771 1 " ]] ||
  fail "stamps"
[[ $(sqlite3 "$DIR/.korvid-cache" "SELECT name || ':' || kind FROM entries ORDER BY name" | tr '\n' ' ') == \
   ".jpg:thumb640-v1 IMG_0001.CR3:thumb640-v1 IMG_0001.JPG:thumb640-v2 " ]] || fail "kinds"
"$T" cache open "$DIR" >/dev/null
[[ $(sqlite3 "$DIR/.korvid-cache" "SELECT count(*) FROM entries WHERE name = '.jpg'") == 0 ]] || fail ".jpg not purged"
hit() { "$T" cache get "$@" | jq -r .hit; }
[[ $(hit "$DIR" IMG_0001.JPG 1000 1700000002) == true ]] || fail "hit at +2 s"
[[ $(hit "$DIR" IMG_0001.JPG 1000 1700000003) == false ]] || fail "miss at +3 s"

# The same folder read-only for an unprivileged user (CI runs as root, for
# whom permission bits never fail).
if [[ $(id -u) != 0 ]] || ! command -v setpriv >/dev/null; then
  echo "SKIP: read-only folder checks need root and setpriv"
  exit $((failures > 0))
fi
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
chmod 777 "$R"
chmod 555 "$DIR"
before=$(sha256sum <"$DIR/.korvid-cache")
hex=$(printf %s "$DIR" | sha256sum | cut -c1-64)

info=$(as_nobody "$T" cache put "$DIR" new.jpg 5 5 0 3 --root "$R") || fail "put as nobody"
[[ $(jq -r .dbPath <<<"$info") == "$R/Cache/folders/$hex.sqlite" ]] || fail "fallback path: $info"
[[ $(jq -c '[.isFallback, .folderConn, .readOnly]' <<<"$info") == "[true,true,false]" ]] || fail "fallback flags: $info"
[[ $(sqlite3 "$R/Cache/folders/$hex.sqlite" "SELECT name FROM entries") == new.jpg ]] || fail "put not in fallback"
[[ $(as_nobody "$T" cache get "$DIR" IMG_0001.JPG 1000 1700000000 --root "$R" | jq -r .hit) == true ]] ||
  fail "folder file not consulted"
[[ $(as_nobody "$T" cache get "$DIR" new.jpg 5 5 --root "$R" | jq -r .hit) == true ]] || fail "fallback not consulted"
for spelling in "$DIR/" "$DIR/."; do
  [[ $(as_nobody "$T" cache open "$spelling" --root "$R" | jq -r .dbPath) == "$R/Cache/folders/$hex.sqlite" ]] ||
    fail "$spelling opens another fallback"
done
ro=$(as_nobody "$T" cache put "$DIR" other.jpg 5 5 0 3) || fail "open without root"
[[ $(jq -c '[.readOnly, .isFallback, .dbPath]' <<<"$ro") == "[true,false,\"$DIR/.korvid-cache\"]" ]] || fail "no root: $ro"
[[ $(sha256sum <"$DIR/.korvid-cache") == "$before" ]] || fail "folder file changed"
[[ $(ls -A "$DIR") == ".korvid-cache" ]] || fail "side files in the folder: $(ls -A "$DIR")"

exit $((failures > 0))
