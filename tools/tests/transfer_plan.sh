#!/usr/bin/env bash
# Transfer plans and move-journal parsing through zs-tool.
set -uo pipefail
T="$ZS_BIN/zs-tool"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
tmp="$(realpath "$tmp")"

expect_json() {
  local want="$1"; shift
  local got
  if ! got="$("$T" "$@" | jq -c .)"; then fail "zs-tool $* exited non-zero"; return; fi
  [[ "$got" == "$want" ]] || fail "zs-tool $*: got $got, want $want"
}
expect_error() {
  local want="$1"; shift
  local err
  if err="$("$T" "$@" 2>&1 >/dev/null)"; then fail "zs-tool $* succeeded"; return; fi
  [[ "$(jq -r .error <<<"$err")" == "$want" ]] || fail "zs-tool $*: error $err, want $want"
}
listing() { find "$tmp" -printf '%y %p\n' | sort; }

S="$tmp/SRC"; D="$tmp/D"; mkdir -p "$S" "$D"
for n in IMG_1.CR3 IMG_1.JPG IMG_1.xmp IMG_1.CR3.xmp IMG_1.tif img_1.jpg; do echo "$n" >"$S/$n"; done

"$T" transfer plan --dest "$D" "$S/IMG_1.CR3" >"$tmp/plan1" || fail "plan failed"
want=""
for n in IMG_1.CR3 IMG_1.CR3.xmp IMG_1.JPG IMG_1.xmp; do
  id="$("$T" identity-key "$S/$n" | jq -r .)"
  want+="$id"$'\t'"$S/$n"$'\t'"$D/$n"$'\n'
done
printf '%s' "$want" | cmp -s - "$tmp/plan1" || fail "plan text: $(cat -A "$tmp/plan1")"
[[ "$(wc -l <"$tmp/plan1")" == 4 ]] || fail "plan has $(wc -l <"$tmp/plan1") lines"
"$T" transfer plan --dest "$D" "$S/IMG_1.CR3" >"$tmp/plan2"
cmp -s "$tmp/plan1" "$tmp/plan2" || fail "two plans differ"
touch -d '2001-01-01' "$S/IMG_1.xmp"
"$T" transfer plan --dest "$D" "$S/IMG_1.CR3" >"$tmp/plan3"
cmp -s "$tmp/plan1" "$tmp/plan3" && fail "plan unchanged after touch"
expect_json "$(jq -cn --arg i "$("$T" identity-key "$S/IMG_1.JPG" | jq -r .)" '{identity:$i}')" transfer identity "$S/IMG_1.JPG"
[[ "$("$T" transfer volume-serial "$S" | jq .volumeSerial)" == "$("$T" transfer volume-serial "$S/IMG_1.CR3" | jq .volumeSerial)" ]] ||
  fail "volume serial of folder and file differ"

# Refusals; nothing is created on disk.
mkdir -p "$tmp/two" "$tmp/F/IMG_1.jpg" "$tmp/O"
echo x >"$tmp/two/IMG_1.JPG"; echo x >"$tmp/F/IMG_1.CR3"; echo x >"$tmp/notes.txt"
ln -s "$D" "$tmp/Dlink"
echo x >"$tmp/O/a"$'\t'"b.jpg"; echo x >"$tmp/O/bad"$'\xff'".jpg"
before="$(listing)"
expect_error "Choose an existing destination folder." transfer plan --dest D "$S/IMG_1.CR3"
expect_error "Choose an existing destination folder." transfer plan --dest "$tmp/Dlink" "$S/IMG_1.CR3"
expect_error "Select photo files." transfer plan --dest "$D" "$tmp/notes.txt"
expect_error "Select photos first." transfer plan --dest "$D"
expect_error "Name already in use: $D/IMG_1.JPG" transfer plan --dest "$D" "$S/IMG_1.JPG" "$tmp/two/IMG_1.JPG"
expect_error "Only regular files are supported." transfer plan --dest "$D" "$tmp/F/IMG_1.CR3"
expect_error "Unsupported filename" transfer plan --dest "$D" "$tmp/O/a"$'\t'"b.jpg"
expect_error "Unsupported filename" transfer plan --dest "$D" "$tmp/O/bad"$'\xff'".jpg"
[[ "$(listing)" == "$before" ]] || fail "planning changed the disk"
echo x >"$D/IMG_1.JPG"
expect_error "Name already in use: $D/IMG_1.JPG" transfer plan --dest "$D" "$S/IMG_1.CR3"
rm "$D/IMG_1.JPG"

# Journal parsing.
printf '1-2-3-4\t/a/x.jpg\t/b/x.jpg\r\n5-6-7-8\t/a/y.jpg\t/b/y.jpg' >"$tmp/j1"
expect_json '[{"identity":"1-2-3-4","source":"/a/x.jpg","destination":"/b/x.jpg"},{"identity":"5-6-7-8","source":"/a/y.jpg","destination":"/b/y.jpg"}]' \
  transfer parse "$tmp/j1"
expect_json '[]' transfer parse /dev/null
"$T" transfer parse - <"$tmp/plan1" | jq -en 'input | length == 4' >/dev/null || fail "plan text does not parse back"
while IFS='|' read -r text want; do
  printf "$text" >"$tmp/j"
  expect_error "$want" transfer parse "$tmp/j"
done <<'EOF_CASES'
1\t/a/x.jpg\t/b/x.jpg\n\n1\t/a/y.jpg\t/b/y.jpg\n|Incomplete move journal
1\t/a/x.jpg\t/b/x.jpg\t\n|Incomplete move journal
1\t/a/x.jpg\n|Incomplete move journal
1\ta/x.jpg\t/b/x.jpg\n|Invalid journal
1\t/a/x.jpg\t/b/y.jpg\n|Invalid journal
EOF_CASES

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "transfer plan: ok"
