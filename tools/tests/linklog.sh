#!/usr/bin/env bash
# The photo link log through zs-tool: what is written, what is refused,
# concurrent appends, reading back links, locations and folder history.
set -uo pipefail
T="$ZS_BIN/zs-tool"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
W="$(mktemp -d)"
trap 'rm -rf "$W"' EXIT
R="$W/root"; LOG="$R/photo-links-v1.tsv"; P="$W/p"
mkdir -p "$P"
ll() { "$T" linklog --root "$R" "$@" >/dev/null; }
lines() { [[ -f "$LOG" ]] && wc -l < "$LOG" || echo 0; }
ID='^[0-9]+(-[0-9]+){3}$'

# No line before init; the first init holds for the run.
echo a > "$P/a.jpg"; cp "$P/a.jpg" "$P/b.jpg"
"$T" linklog record "$P/a.jpg" "$P/b.jpg" Copy >/dev/null
[[ "$("$T" linklog path)" == null ]] || fail "log path set without init"
"$T" linklog --root "$R" --root "$W/second" record "$P/a.jpg" "$P/b.jpg" Copy >/dev/null
[[ -e "$W/second/photo-links-v1.tsv" ]] && fail "a second init moved the log"
[[ "$(lines)" == 1 ]] || fail "first record: $(lines) lines"
"$T" linklog --root relative/dir path | grep -q null || fail "relative root accepted"

# One Copy line: 6 fields, identities, the time now.
IFS=$'\t' read -r f1 f2 f3 f4 f5 f6 rest <<<"$(tail -1 "$LOG")"
[[ -z "$rest" && "$(awk -F'\t' '{print NF}' "$LOG")" == 6 ]] || fail "field count"
[[ "$f1" =~ $ID && "$f3" =~ $ID && "$f1" != "$f3" ]] || fail "identities '$f1' '$f3'"
[[ "$f2" == "$P/a.jpg" && "$f4" == "$P/b.jpg" && "$f5" == Copy ]] || fail "fields: $f2 $f4 $f5"
[[ "$f1" == "$("$T" linklog identity "$P/a.jpg" | jq -r .)" ]] || fail "old identity"
now=$(date +%s); (( f6 >= now - 2 && f6 <= now + 2 )) || fail "time $f6 vs $now"

# Refused: a hard link, a missing old file, a TAB in a path, a pre-1970 file.
ln "$P/a.jpg" "$P/hard.jpg"
ll record "$P/a.jpg" "$P/hard.jpg" Copy
ll record "$P/gone.jpg" "$P/b.jpg" Copy
cp "$P/a.jpg" "$P/tab"$'\t'"name.jpg"
ll record "$P/a.jpg" "$P/tab"$'\t'"name.jpg" Copy
cp "$P/a.jpg" "$P/old.jpg"; touch -d '1960-01-01' "$P/old.jpg"
ll record "$P/a.jpg" "$P/old.jpg" Copy
ll record "$P/old.jpg" "$P/a.jpg" Copy
[[ "$(lines)" == 1 ]] || fail "a refused record was written: $(tail -n +2 "$LOG")"

# rename: both identity fields hold the file's identity at its new path.
mv "$P/b.jpg" "$P/c.jpg"
ll record "$P/b.jpg" "$P/c.jpg" rename
IFS=$'\t' read -r f1 f2 f3 f4 f5 f6 <<<"$(tail -1 "$LOG")"
[[ "$f1" == "$f3" && "$f3" == "$("$T" linklog identity "$P/c.jpg" | jq -r .)" && "$f5" == rename ]] || fail "rename line"

# Trailing line feeds of a record give exactly one after the time.
cp "$P/a.jpg" "$P/d.jpg"
ll record "$P/a.jpg" "$P/d.jpg" $'Export\n\n'
[[ "$(tail -c 1 "$LOG" | od -An -c | tr -d ' ')" == '\n' ]] || fail "no final line feed"
[[ "$(tail -1 "$LOG" | cut -f5)" == Export && $(lines) == 3 ]] || fail "trailing line feeds: $(lines) lines"
grep -q $'^$' "$LOG" && fail "an empty line was written"

# Gallery records.
ref="asset_0123456789abcdefABCDEF0123456789"
ll record-gallery "$P/a.jpg" "$ref"
[[ "$(tail -1 "$LOG")" =~ ^[0-9-]+$'\t'"$P/a.jpg"$'\t'"$ref"$'\t-\tGallery\t'[0-9]+$ ]] || fail "gallery line: $(tail -1 "$LOG")"
n=$(lines)
for bad in "asset_0123456789abcdef0123456789abcde" "asset_0123456789abcdef0123456789abcdef0" "asset_0123456789abcdef0123456789abcdeg"; do
  ll record-gallery "$P/a.jpg" "$bad"
done
[[ "$(lines)" == "$n" ]] || fail "bad asset references written"

# Eight threads at once: whole lines only.
rm -f "$LOG"
"$T" linklog --root "$R" --threads 8 --count 1000 record-many "$P/a.jpg" "$P/c.jpg" Copy >/dev/null
[[ "$(lines)" == 8000 ]] || fail "record-many: $(lines) lines"
[[ -z "$(awk -F'\t' 'NF!=6' "$LOG")" ]] || fail "torn lines"

# load: a copy, then a rename of the copy; a Gallery line leaves a location alone.
rm -f "$LOG"
echo orig > "$P/o.jpg"; cp "$P/o.jpg" "$P/copy.jpg"
ll record "$P/o.jpg" "$P/copy.jpg" Copy
mv "$P/copy.jpg" "$P/renamed.jpg"
ll record "$P/copy.jpg" "$P/renamed.jpg" rename
ll record-gallery "$P/renamed.jpg" "$ref"
io="$("$T" linklog identity "$P/o.jpg" | jq -r .)"; ic="$("$T" linklog identity "$P/renamed.jpg" | jq -r .)"
idx="$("$T" linklog --root "$R" load)"
[[ "$(jq -c --arg a "$io" --arg b "$ic" '[.links[$a], .links[$b]]' <<<"$idx")" == "$(jq -cn --arg a "$io" --arg b "$ic" '[[$b],[$a]]')" ]] || fail "links: $idx"
[[ "$(jq -c --arg a "$io" '.locations[$a]' <<<"$idx")" == "$(jq -cn --arg p "$P/o.jpg" '{path:$p,label:"Original"}')" ]] || fail "original location: $idx"
[[ "$(jq -c --arg b "$ic" '.locations[$b]' <<<"$idx")" == "$(jq -cn --arg p "$P/renamed.jpg" '{path:$p,label:"Copy"}')" ]] || fail "copy location: $idx"
[[ "$(jq -r --arg r "$ref" '.galleryAssets[$r]' <<<"$idx")" == "$ic" ]] || fail "gallery asset"

# history: 250 matching lines give the newest 200; Gallery lines have no arrow;
# 5-field lines and lines of other folders are left out; a line that is not
# UTF-8 is skipped and the lines after it still count.
rm -f "$LOG"
{
  for ((i = 1; i <= 250; i++)); do
    printf '1-1-1-%d\t%s/shoot/IMG_%d.jpg\t2-2-2-%d\t/out/IMG_%d.jpg\tExport\t%d\n' $i "$W" $i $i $i $i
    if ((i == 120)); then
      printf '9-9-9-9\t%s/shoot/bad\xff.jpg\t8-8-8-8\t/x.jpg\tCopy\t120\n' "$W"
      printf '9-9-9-9\t%s/shoot/five.jpg\t8-8-8-8\t/x.jpg\tCopy\n' "$W"
      printf '9-9-9-9\t%s/other/o.jpg\t8-8-8-8\t/x.jpg\tCopy\t120\n' "$W"
    fi
  done
  printf '1-1-1-1\t%s/shoot/IMG_1.jpg\tasset_0123456789abcdef0123456789abcdef\t-\tGallery\t251\n' "$W"
  printf '3-3-3-3\t/elsewhere/in.jpg\t4-4-4-4\t%s/shoot/in.jpg\tCopy\t252\n' "$W"
} > "$LOG"
h="$("$T" linklog --root "$R" history "$W/shoot/" | jq -r .)"
[[ "$(wc -l <<<"$h")" == 200 ]] || fail "history has $(wc -l <<<"$h") entries"
[[ "$(sed -n 1p <<<"$h")" == $'252\tCopy · in.jpg → '"$W/shoot/in.jpg" ]] || fail "newest: $(sed -n 1p <<<"$h")"
[[ "$(sed -n 2p <<<"$h")" == $'251\tGallery · IMG_1.jpg' ]] || fail "gallery entry: $(sed -n 2p <<<"$h")"
[[ "$(sed -n 3p <<<"$h")" == $'250\tExport · IMG_250.jpg → /out/IMG_250.jpg' ]] || fail "third: $(sed -n 3p <<<"$h")"
[[ "$(tail -1 <<<"$h")" == $'53\tExport · IMG_53.jpg → /out/IMG_53.jpg' ]] || fail "oldest kept: $(tail -1 <<<"$h")"
grep -q 'five\|o.jpg\|bad' <<<"$h" && fail "foreign or malformed lines shown"
[[ "$("$T" linklog --root "$R" history "$W//shoot" | jq -r .)" == "$h" ]] || fail "separators matter"
[[ "$("$T" linklog history "$W/shoot" | jq -r .)" == "" ]] || fail "history without a log"
# The line after the invalid one counts: ask for a folder where it is the only match.
printf '1-1-1-1\t/a/\xfe.jpg\t2-2-2-2\t/b/x.jpg\tCopy\t7\n1-1-1-1\t/a/y.jpg\t2-2-2-2\t/b/y.jpg\tCopy\t8\n' > "$LOG"
[[ "$("$T" linklog --root "$R" history /a | jq -r .)" == $'8\tCopy · y.jpg → /b/y.jpg' ]] || fail "reading stopped at an invalid line"

exit $((failures > 0))
