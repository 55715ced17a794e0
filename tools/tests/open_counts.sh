#!/usr/bin/env bash
# How often one request opens its photo (strace, openat/open of the photo's path):
# zs-tool thumb, original and details open every zs-fixtures RAW layout and a JPEG
# once, details at most twice with the full RAW decode (the raw library reads the
# file itself); no byte range of those photos is read twice, and details of a RAW
# file read no more of it than the answer needs.
set -uo pipefail
T="$(cd "$ZS_BIN" && pwd)/zs-tool"
F="$(cd "$ZS_BIN" && pwd)/zs-fixtures"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
command -v strace >/dev/null || { echo "strace missing (scripts/deps.txt)" >&2; exit 1; }
D="$(mktemp -d)"
trap 'rm -rf "$D"' EXIT

# reads FILE CMD...: "opens bytes twice" of FILE while zs-tool CMD runs, from strace's
# descriptor calls in time order (every thread): the opens of its path, the bytes
# read from it (read/readv at the descriptor's position, pread/preadv at their
# offset) and the pairs of reads that cover a byte range twice.
reads() {
  local file="$1"
  shift
  rm -f "$D"/rt.*
  strace -f -ff -qq -ttt -y -s 0 -e trace=openat,open,read,pread64,readv,preadv,lseek -o "$D/rt" "$T" "$@" \
    >/dev/null 2>&1
  cat "$D"/rt.* | sort -n | cut -d' ' -f2- | awk -v path="$file" -v f="<$file>" '
    BEGIN { k = 0; opens = 0 }
    index($0, "open") == 1 && index($0, "\"" path "\"") {
      opens++
      if (match($0, /= [0-9]+</)) pos[substr($0, RSTART + 2, RLENGTH - 3)] = 0
      next
    }
    !index($0, f) || !match($0, /\([0-9]+</) { next }
    {
      fd = substr($0, RSTART + 1, RLENGTH - 2); n = $NF
      if ($0 ~ /^(read|readv)\(/ && n + 0 > 0) { s[k] = pos[fd]; e[k] = pos[fd] + n; k++; pos[fd] += n }
      else if ($0 ~ /^(pread64|preadv)\(/ && n + 0 > 0) {
        c = split($0, a, ", "); off = a[c]; sub(/\).*/, "", off); s[k] = off + 0; e[k] = off + n; k++
      } else if ($0 ~ /^lseek\(/ && n + 0 >= 0) pos[fd] = n + 0
    }
    END {
      b = 0; twice = 0
      for (i = 0; i < k; i++) { b += e[i] - s[i]; for (j = 0; j < i; j++) if (s[i] < e[j] && s[j] < e[i]) twice++ }
      print opens, b, twice
    }'
}

# opens FILE CMD...: the number of opens of FILE while zs-tool CMD runs.
opens() {
  local file="$1"
  shift
  strace -f -qq -e trace=openat,open -o "$D/trace" "$T" "$@" >/dev/null 2>&1
  grep -cF "\"$file\"" "$D/trace"
}
files=()
for l in dng nef cr2 arw orf rw2 raf cr3; do
  "$F" raw --layout "$l" -o "$D/r.$l" >/dev/null || fail "fixture $l"
  files+=("$D/r.$l")
done
"$F" raw --layout nef --preview 640x427 --orientation 1 -o "$D/upright.nef" >/dev/null || fail "fixture upright nef"
"$F" raw --layout dng --preview 1024x683 --preview 640x427 --orientation 6 -o "$D/six.dng" >/dev/null || fail "fixture dng 6"
"$F" jpeg --size 640x480 --exif-orientation 6 -o "$D/p.jpg" >/dev/null || fail "fixture jpeg"
files+=("$D/upright.nef" "$D/six.dng" "$D/p.jpg")
for f in "${files[@]}"; do
  for cmd in thumb original; do
    n="$(opens "$f" "$cmd" "$f" -o "$D/out")"
    [[ "$n" == 1 ]] || fail "$cmd $(basename "$f") opens the photo $n times"
  done
  n="$(opens "$f" details "$f")"
  [[ "$n" == 1 ]] || fail "details $(basename "$f") opens the photo $n times"
done
# Details of the other formats open the photo once too.
for fmt in png tiff webp heic jxl; do
  "$F" image --format "$fmt" --size 64x48 -o "$D/i.$fmt" >/dev/null || fail "fixture $fmt"
  n="$(opens "$D/i.$fmt" details "$D/i.$fmt")"
  [[ "$n" == 1 ]] || fail "details i.$fmt opens the photo $n times"
done
# A JPEG's details read its bytes once: one whole read, every reader served from it.
strace -f -qq -y -e trace=read,pread64,readv,preadv -o "$D/trace" "$T" details "$D/p.jpg" >/dev/null 2>&1
bytes="$(awk -v f="<$D/p.jpg>" 'index($0, f) { n = $NF; if (n + 0 > 0) s += n } END { print s + 0 }' "$D/trace")"
[[ "$bytes" == "$(stat -c %s "$D/p.jpg")" ]] || fail "details p.jpg reads $bytes bytes of a $(stat -c %s "$D/p.jpg")-byte file"
"$F" raw --layout dng --sensor rggb --size 64x48 -o "$D/sensor.dng" >/dev/null || fail "fixture sensor dng"
n="$(opens "$D/sensor.dng" details "$D/sensor.dng" --full-raw)"
[[ "$n" -ge 1 && "$n" -le 2 ]] || fail "details --full-raw sensor.dng opens the photo $n times"

# --trace-reads of the preview search: no byte range read twice (the TIFF-based layouts
# and RAF, both modes; the byte scan of the other layouts still re-reads its windows).
overlaps() {
  awk '$1 == "read" && $3 > 0 { s[n] = $2; e[n] = $2 + $3; n++ }
       END { c = 0; for (i = 0; i < n; i++) for (j = 0; j < i; j++) if (s[i] < e[j] && s[j] < e[i]) c++; print c }' "$1"
}
for l in dng nef cr2 arw raf; do
  for mode in thumb full; do
    "$T" preview --mode "$mode" --trace-reads "$D/r.$l" >/dev/null 2>"$D/reads" || fail "preview $mode r.$l"
    n="$(overlaps "$D/reads")"
    [[ "$n" == 0 ]] || fail "preview $mode r.$l reads $n byte ranges twice: $(tr '\n' ' ' <"$D/reads")"
  done
done
# The same for details of a JPEG, a NEF and a DNG.
for f in "$D/p.jpg" "$D/upright.nef" "$D/six.dng" "$D/r.nef" "$D/r.dng"; do
  "$T" details --trace-reads "$f" >/dev/null 2>"$D/reads" || fail "details $(basename "$f")"
  [[ -s "$D/reads" ]] || fail "details $(basename "$f"): no read traced"
  n="$(overlaps "$D/reads")"
  [[ "$n" == 0 ]] || fail "details $(basename "$f") reads $n byte ranges twice: $(tr '\n' ' ' <"$D/reads")"
done
# Details of a RAW file whose large preview answers read only the head and the two
# previews, not the rest of the file.
for l in nef dng; do
  m="$("$F" raw --layout "$l" --preview 160x120 --preview 1620x1080 --orientation 6 -o "$D/two.$l")" || fail "fixture two.$l"
  streams="$(grep -o '"length":[0-9]*' <<<"$m" | awk -F: '{ s += $2 } END { print s + 0 }')"
  "$T" details --trace-reads "$D/two.$l" >/dev/null 2>"$D/reads" || fail "details two.$l"
  read_bytes="$(awk '$1 == "read" { s += $3 } END { print s + 0 }' "$D/reads")"
  ((streams > 0 && read_bytes <= streams + 8192)) ||
    fail "details two.$l reads $read_bytes bytes of $(stat -c %s "$D/two.$l") (previews: $streams): $(tr '\n' ' ' <"$D/reads")"
  n="$(overlaps "$D/reads")"
  [[ "$n" == 0 ]] || fail "details two.$l reads $n byte ranges twice: $(tr '\n' ' ' <"$D/reads")"
done

# The metadata reader (the capture time of a card import) of a RAF and an ORF reads
# their header and EXIF directories, never their preview or raw data: at most 64 KiB,
# with the same capture time as the preview's EXIF.
"$F" raw --layout raf --preview 3000x2000 --raw-bytes 4000000 -o "$D/cap.raf" >/dev/null || fail "fixture cap.raf"
"$F" raw --layout orf --preview 160x120 --preview 3000x2000 --raw-bytes 4000000 -o "$D/cap.orf" >/dev/null ||
  fail "fixture cap.orf"
for f in "$D/cap.raf" "$D/cap.orf"; do
  ms="$("$T" meta "$f" | jq -r .capture_ms)"
  [[ "$ms" == 1714979289000 ]] || fail "meta $(basename "$f"): capture_ms $ms"
  read -r n bytes twice <<<"$(reads "$f" meta "$f")"
  [[ "$n" == 1 && -n "$bytes" && "$bytes" -le 65536 ]] ||
    fail "meta $(basename "$f") opens the photo ${n:-?} times and reads ${bytes:-?} bytes of $(stat -c %s "$f")"
done

# Every format, thumb and details: one open, no byte range read twice, no more bytes
# read than the file holds. The PNG is a large one (about 0.76 MB), whose details once
# read it five times over.
for fmt in png tiff webp heic jxl; do
  "$F" image --format "$fmt" --size 800x580 -o "$D/big.$fmt" >/dev/null || fail "fixture big.$fmt"
done
for f in "$D/big.png" "$D/big.tiff" "$D/big.webp" "$D/big.heic" "$D/big.jxl" "$D/r.cr3" "$D/p.jpg" "$D/r.nef" \
  "$D/r.dng"; do
  size="$(stat -c %s "$f")"
  for cmd in thumb details; do
    args=("$f")
    [[ $cmd == thumb ]] && args+=(-o "$D/out")
    read -r n bytes twice <<<"$(reads "$f" "$cmd" "${args[@]}")"
    [[ "$n" == 1 ]] || fail "$cmd $(basename "$f") opens the photo ${n:-?} times"
    [[ "$twice" == 0 ]] || fail "$cmd $(basename "$f") reads ${twice:-?} byte ranges twice"
    [[ -n "$bytes" && "$bytes" -le "$size" ]] || fail "$cmd $(basename "$f") reads ${bytes:-?} bytes of a $size-byte file"
  done
done
[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "open counts: thumb, original and details open each of ${#files[@]} photos once; thumb and details of 9 formats read each byte once"
