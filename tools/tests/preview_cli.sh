#!/usr/bin/env bash
# zs-tool preview / tiff-orientation on zs-fixtures camera files: the stream each
# mode picks, the reads the quick path makes, and the failure answers.
set -uo pipefail
T="$(cd "$ZS_BIN" && pwd)/zs-tool"
F="$(cd "$ZS_BIN" && pwd)/zs-fixtures"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
D="$(mktemp -d)"
trap 'rm -rf "$D"' EXIT

stream() {  # stream MANIFEST WxH FIELD
  jq -r --arg s "$2" '.streams[] | select("\(.width)x\(.height)" == $s) | .'"$3" <<<"$1"
}

# --- the SubIFD array: thumb takes 1616x1080 with the container's 6, full 6000x4000
f="$D/three.nef"
m="$("$F" raw --layout nef --orientation 6 --preview 160x120 --preview 1616x1080 --preview 6000x4000 -o "$f")" || fail "fixture"
r="$("$T" preview --mode thumb "$f" -o "$D/thumb.jpg")" || fail "preview thumb"
[[ "$(jq -c '[.width,.height,.orientation]' <<<"$r")" == "[1616,1080,6]" ]] || fail "thumb: $r"
[[ "$(jq -r .sha256 <<<"$r")" == "$(stream "$m" 1616x1080 sha256)" ]] || fail "thumb: not the embedded stream"
dd if="$f" of="$D/embedded.jpg" iflag=skip_bytes,count_bytes skip="$(stream "$m" 1616x1080 offset)" \
  count="$(stream "$m" 1616x1080 length)" status=none
cmp -s "$D/thumb.jpg" "$D/embedded.jpg" || fail "thumb: -o bytes differ from the embedded stream"
r="$("$T" preview --mode full "$f")" || fail "preview full"
[[ "$(jq -c '[.width,.height,.orientation,.sha256]' <<<"$r")" == "$(jq -c '[6000,4000,6,$s]' --arg s "$(stream "$m" 6000x4000 sha256)" -n)" ]] ||
  fail "full: $r"
[[ "$("$T" tiff-orientation "$f")" == 6 ]] || fail "tiff-orientation"

# --- several files in one process: one line each, in order; --out-dir writes N.jpg;
# a failed file goes to stderr, the rest still answer, and the exit status is 1
mkdir "$D/out"
r="$("$T" preview --mode thumb "$f" "$D/missing.nef" "$f" --out-dir "$D/out" 2>"$D/err")" && fail "missing file: exit 0"
[[ "$(jq -sc 'map([.width,.height,.orientation,.file])' <<<"$r")" == "[[1616,1080,6,\"$D/out/0.jpg\"],[1616,1080,6,\"$D/out/2.jpg\"]]" ]] ||
  fail "several files: $r"
[[ "$(jq -r .kind "$D/err")" == not_found ]] || fail "several files, missing: $(cat "$D/err")"
cmp -s "$D/out/0.jpg" "$D/embedded.jpg" && cmp -s "$D/out/2.jpg" "$D/embedded.jpg" || fail "--out-dir bytes"

# --- quick path: the head, read from the start as far as the preview ends (at
# most its 320 KiB), serves the header, the preview and the first directory's
# orientation; no byte is read twice, none past the preview the directories give
f="$D/quick.nef"
q="$("$F" raw --layout nef --preview 640x427 --raw-bytes 4000000 --filler sparse -o "$f")" || fail "quick: fixture"
"$T" preview --mode thumb --trace-reads "$f" > "$D/out.json" 2> "$D/trace" || fail "quick: exit"
[[ "$(jq -c '[.width,.height]' "$D/out.json")" == "[640,427]" ]] || fail "quick: $(cat "$D/out.json")"
mapfile -t reads < "$D/trace"
[[ "${reads[0]:-}" == "read 0 16384" ]] || fail "quick: first read ${reads[0]:-none}"
end=0
for r in "${reads[@]}"; do
  read -r _ off len <<<"$r"
  [[ "$off" == "$end" ]] || fail "quick: the head was read more than once or with a gap: ${reads[*]}"
  end=$((off + len))
done
((end == $(stream "$q" 640x427 offset) + $(stream "$q" 640x427 length))) ||
  fail "quick: not read to the preview's end: ${reads[*]}"
grep -q " 65538$" "$D/trace" && fail "quick: a scan window was read"

# --- nothing found, missing file, read failure inside the scan
: > "$D/empty.nef"
printf '\xff\xd8' > "$D/two.nef"
for x in empty two; do
  for mode in thumb full; do
    out="$("$T" preview --mode $mode "$D/$x.nef")"; rc=$?
    [[ $rc -eq 0 && "$out" == null ]] || fail "$x $mode: exit $rc, '$out'"
  done
done
"$T" preview --mode full "$D/missing.nef" > /dev/null 2> "$D/err"; rc=$?
[[ $rc -eq 1 ]] || fail "missing: exit $rc"
[[ "$(jq -r .kind "$D/err")" == not_found ]] || fail "missing: $(cat "$D/err")"

f="$D/scan.orf"
"$F" raw --layout orf --preview 160x120 --raw-bytes 100000 --unreferenced-at 300000 --unreferenced 300x200 -o "$f" >/dev/null
"$T" preview --mode full --trace-reads "$f" > "$D/out.json" 2> "$D/trace" || fail "scan: exit"
[[ "$(jq -c '[.width,.height]' "$D/out.json")" == "[300,200]" ]] || fail "scan: $(cat "$D/out.json")"
# The nth positional read (the sequential header read is not one) is the scan's last,
# which grows its range on to the end of the file.
n="$(awk 'NR > 1 { k++; last = $2 } END { if (k > 0 && last > 0) print k }' "$D/trace")"
if [[ -z "$n" ]]; then
  fail "scan: no read of the scan past the start in the trace"
else
  ZS_FAULTS="read_exact_at=EIO@$n" "$T" preview --mode full "$f" > "$D/out.json" 2> "$D/err"; rc=$?
  [[ $rc -eq 1 ]] || fail "scan fault: exit $rc, $(cat "$D/out.json")"
  [[ "$(jq .errno "$D/err")" == 5 ]] || fail "scan fault: $(cat "$D/err")"
fi
out="$("$T" preview --mode nope "$f" 2>/dev/null)"; [[ $? -eq 1 ]] || fail "bad mode accepted"

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "preview cli: ok"
