#!/usr/bin/env bash
# zs-tool fit, read-capped, jpeg-header, orient, decode-jpeg, resize,
# encode-jpeg, encode-webp and probe, checked against djpeg, cjpeg, dwebp and exiftool.
set -uo pipefail
T="$(cd "$ZS_BIN" && pwd)/zs-tool"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
D="$(mktemp -d)"
trap 'rm -rf "$D"' EXIT

ppm() {  # ppm W H FILE: random RGB
  printf 'P6\n%d %d\n255\n' "$1" "$2" >"$3"
  head -c $(($1 * $2 * 3)) /dev/urandom >>"$3"
}
err_text() { jq -r .error <<<"$1"; }

# --- fit
while read -r w h l expect; do
  r="$("$T" fit "$w" "$h" "$l")" || fail "fit $w $h"
  [[ "$(jq -r '"\(.width)x\(.height)"' <<<"$r")" == "$expect" ]] || fail "fit $w x $h to $l: $r"
done <<'CASES'
6000 4000 640 640x427
4000 6000 640 427x640
500 300 640 500x300
0 100 640 1x1
10000 1 640 640x1
CASES

# --- read-capped: the cap is inclusive, names the length; a FIFO answers at once
truncate -s 268435456 "$D/cap.jpg"
truncate -s 268435457 "$D/over.jpg"
r="$("$T" read-capped "$D/cap.jpg")" || fail "read-capped at the cap"
[[ "$(jq .length <<<"$r")" == 268435456 ]] || fail "read-capped length: $r"
rm -f "$D/cap.jpg"
e="$("$T" read-capped "$D/over.jpg" 2>&1 >/dev/null)" && fail "read-capped over the cap succeeded"
[[ "$(err_text "$e")" == "file exceeds preview size limit (268435457 bytes)" ]] || fail "over the cap: $e"
rm -f "$D/over.jpg"
mkfifo "$D/x.jpg"
e="$(timeout 5 "$T" read-capped "$D/x.jpg" 2>&1 >/dev/null)"
rc=$?
[[ $rc == 1 ]] || fail "FIFO: exit $rc (124 means it blocked)"
[[ "$(err_text "$e")" == "I/O error: "* ]] || fail "FIFO: $e"

# --- decode-jpeg against djpeg -rgb -ppm
ppm 97 61 "$D/src.ppm"
for opts in "-sample 1x1" "-sample 2x2" "-progressive" "-grayscale"; do
  # shellcheck disable=SC2086
  cjpeg $opts "$D/src.ppm" >"$D/t.jpg"
  djpeg -rgb -ppm "$D/t.jpg" >"$D/ref.ppm"
  "$T" decode-jpeg "$D/t.jpg" -o "$D/ours.ppm" >/dev/null || fail "decode-jpeg ($opts)"
  cmp -s "$D/ref.ppm" "$D/ours.ppm" || fail "decode-jpeg ($opts) differs from djpeg"
done
ppm 16400 8 "$D/wide.ppm"
cjpeg "$D/wide.ppm" >"$D/wide.jpg"
r="$("$T" decode-jpeg "$D/wide.jpg")" || fail "16400x8 JPEG"
[[ "$(jq -c '[.width,.height]' <<<"$r")" == "[16400,8]" ]] || fail "16400x8: $r"
printf 'not an image at all' >"$D/junk.jpg"
e="$("$T" decode-jpeg "$D/junk.jpg" 2>&1 >/dev/null)" && fail "junk decoded"
[[ "$(err_text "$e")" == "image decode error: "* ]] || fail "junk: $e"

# --- jpeg-header with EXIF written by exiftool (big-endian by default)
cjpeg "$D/src.ppm" >"$D/o.jpg"
exiftool -q -overwrite_original -n -Orientation=6 "$D/o.jpg"
r="$("$T" jpeg-header "$D/o.jpg")" || fail "jpeg-header"
[[ "$(jq -c '[.width,.height,.orientation,.components,.adobe_app14]' <<<"$r")" == "[97,61,6,3,false]" ]] ||
  fail "jpeg-header: $r"
[[ "$("$T" jpeg-header "$D/src.ppm")" == null ]] || fail "jpeg-header of a PPM"

# --- orient: six distinct pixels a..f of a 3x2 image, in several stored layouts
six() {  # six FILE HEADER BYTES_PER_PIXEL
  printf '%b' "$2" >"$1"
  for p in a b c d e f; do printf "%0.s$p" $(seq "$3") >>"$1"; done
}
six "$D/six-l8.pnm" 'P5\n3 2\n255\n' 1
six "$D/six-la8.pnm" 'P7\nWIDTH 3\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n' 2
six "$D/six-rgb8.pnm" 'P6\n3 2\n255\n' 3
six "$D/six-rgba8.pnm" 'P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n' 4
six "$D/six-rgb16.pnm" 'P6\n3 2\n65535\n' 6
for layout in l8:1 la8:2 rgb8:3 rgba8:4 rgb16:6; do
  name="${layout%%:*}" bpp="${layout##*:}"
  while read -r o w h pixels; do
    r="$("$T" orient "$D/six-$name.pnm" "$o" -o "$D/out.pnm")" || fail "orient $name $o"
    [[ "$(jq -r '"\(.width)x\(.height) \(.layout)"' <<<"$r")" == "${w}x${h} $name" ]] || fail "orient $name $o: $r"
    got="$(tail -c $((6 * bpp)) "$D/out.pnm" | tr -s 'a-f')"
    [[ "$got" == "$pixels" ]] || fail "orient $name $o: $got, expected $pixels"
  done <<'CASES'
0 3 2 abcdef
1 3 2 abcdef
2 3 2 cbafed
3 3 2 fedcba
4 3 2 defabc
5 2 3 adbecf
6 2 3 daebfc
7 2 3 fcebda
8 2 3 cfbead
9 3 2 abcdef
CASES
done

# --- resize
r="$("$T" resize "$D/src.ppm" 97 61)" || fail "resize own size"
[[ "$(jq .same_buffer <<<"$r")" == true ]] || fail "resize own size copied: $r"
r="$("$T" resize "$D/src.ppm" 30 19 --rgba -o "$D/small.pam")" || fail "resize rgba"
[[ "$(jq -c '[.width,.height,.same_buffer]' <<<"$r")" == "[30,19,false]" ]] || fail "resize rgba: $r"
head -c 2 "$D/small.pam" | grep -q P7 || fail "resize rgba output is not PAM"

# --- encode-jpeg: clamps, and the headers cjpeg writes for the same settings
header() {  # bytes from SOI through the SOS header
  local off
  off="$(grep -obUaP '\xFF\xDA' "$1" | head -1 | cut -d: -f1)"
  head -c $((off + 14)) "$1"
}
"$T" encode-jpeg "$D/src.ppm" --quality 0 -o "$D/q0.jpg" >/dev/null || fail "encode q0"
"$T" encode-jpeg "$D/src.ppm" --quality 1 -o "$D/q1.jpg" >/dev/null || fail "encode q1"
"$T" encode-jpeg "$D/src.ppm" --quality 100 -o "$D/q100.jpg" >/dev/null || fail "encode q100"
"$T" encode-jpeg "$D/src.ppm" --quality 101 -o "$D/q101.jpg" >/dev/null || fail "encode q101"
cmp -s "$D/q0.jpg" "$D/q1.jpg" || fail "quality 0 differs from 1"
cmp -s "$D/q100.jpg" "$D/q101.jpg" || fail "quality 101 differs from 100"
for q in 1 50 92 100; do
  "$T" encode-jpeg "$D/src.ppm" --quality "$q" -o "$D/e.jpg" >/dev/null || fail "encode q$q"
  cjpeg -quality "$q" -baseline -sample 1x1 "$D/src.ppm" >"$D/c.jpg"
  cmp -s <(header "$D/e.jpg") <(header "$D/c.jpg") || fail "q$q: headers differ from cjpeg's"
  header "$D/e.jpg" | grep -qaP '\xFF[\xE1\xE2]' && fail "q$q: APP1 or APP2 written"
done

# --- encode-webp
printf 'P6\n16383 100\n255\n' >"$D/w16383.ppm"
head -c $((16383 * 100 * 3)) /dev/zero | tr '\0' '\200' >>"$D/w16383.ppm"
"$T" encode-webp "$D/w16383.ppm" --quality 80 -o "$D/w.webp" >/dev/null || fail "encode 16383x100"
dwebp -quiet "$D/w.webp" -ppm -o "$D/w.ppm" || fail "dwebp 16383x100"
printf 'P6\n16384 100\n255\n' >"$D/w16384.ppm"
head -c $((16384 * 100 * 3)) /dev/zero >>"$D/w16384.ppm"
e="$("$T" encode-webp "$D/w16384.ppm" --quality 80 -o "$D/x.webp" 2>&1 >/dev/null)" && fail "16384 wide encoded"
[[ "$(err_text "$e")" == "image encode error: WebP dimensions 16384x100 exceed format maximum of 16383 px" ]] ||
  fail "16384x100: $e"
printf 'P6\n0 10\n255\n' >"$D/empty.ppm"
e="$("$T" encode-webp "$D/empty.ppm" --quality 80 -o "$D/x.webp" 2>&1 >/dev/null)" && fail "0x10 encoded"
[[ "$(err_text "$e")" == "image encode error: cannot encode empty image" ]] || fail "0x10: $e"
for pair in "0.3 1" "250 100"; do
  set -- $pair
  "$T" encode-webp "$D/src.ppm" --quality "$1" -o "$D/a.webp" >/dev/null || fail "webp q$1"
  "$T" encode-webp "$D/src.ppm" --quality "$2" -o "$D/b.webp" >/dev/null || fail "webp q$2"
  cmp -s "$D/a.webp" "$D/b.webp" || fail "webp quality $1 differs from $2"
done
"$T" encode-webp "$D/src.ppm" --quality 10 --lossless -o "$D/l10.webp" >/dev/null || fail "lossless q10"
"$T" encode-webp "$D/src.ppm" --quality 90 --lossless -o "$D/l90.webp" >/dev/null || fail "lossless q90"
cmp -s "$D/l10.webp" "$D/l90.webp" || fail "lossless output depends on quality"
dwebp -quiet "$D/l10.webp" -ppm -o "$D/l.ppm" || fail "dwebp lossless"
cmp -s <(tail -c $((97 * 61 * 3)) "$D/l.ppm") <(tail -c $((97 * 61 * 3)) "$D/src.ppm") || fail "lossless pixels differ"

# --- probe
cjpeg "$D/src.ppm" >"$D/p.jpg"
{
  head -c 2 "$D/p.jpg"
  for _ in $(seq 10); do
    printf '\xFF\xE2\xF0\x02'
    head -c 61440 /dev/zero
  done
  tail -c +3 "$D/p.jpg"
} >"$D/late.jpg"
[[ "$("$T" probe "$D/late.jpg" | jq -c '[.width,.height]')" == "[97,61]" ]] || fail "probe after 600 KiB of APP2"
head -c 500000 "$D/late.jpg" >"$D/cut.jpg"
[[ "$("$T" probe "$D/cut.jpg")" == null ]] || fail "probe of a truncated JPEG"
cp "$D/p.jpg" "$D/photo.jpe"
[[ "$("$T" probe "$D/photo.jpe" | jq -c '[.width,.height]')" == "[97,61]" ]] || fail "probe .jpe"
dwebp -quiet "$D/l10.webp" -o "$D/p.png"
dwebp -quiet "$D/l10.webp" -bmp -o "$D/p.bmp"
cp "$D/p.png" "$D/png.jpg"
for f in p.png p.bmp l10.webp; do
  [[ "$("$T" probe "$D/$f" | jq -c '[.width,.height]')" == "[97,61]" ]] || fail "probe $f"
done
[[ "$("$T" probe "$D/png.jpg")" == null ]] || fail "probe of a PNG named .jpg"
for name in fifo.tif fifo.jpg fifo.png; do
  mkfifo "$D/$name"
  [[ "$(timeout 5 "$T" probe "$D/$name")" == null ]] || fail "probe of a FIFO named $name"
done
# the same PNG still decodes through decode-jpeg (general road), to dwebp's own pixels
r="$("$T" decode-jpeg "$D/png.jpg" -o "$D/png.ppm")" || fail "decode-jpeg of a PNG named .jpg"
dwebp -quiet "$D/l10.webp" -ppm -o "$D/png-ref.ppm"
cmp -s "$D/png.ppm" "$D/png-ref.ppm" || fail "PNG named .jpg: pixels differ"

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "decode cli checks passed"
