#!/usr/bin/env bash
# zs-tool wic-decode, wic-dims, wic-icc, decode, thumb, original, print and
# set-orientation on generated files; orientation checked with exiftool.
set -uo pipefail
T="$(cd "$ZS_BIN" && pwd)/zs-tool"
F="$(cd "$ZS_BIN" && pwd)/zs-fixtures"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
D="$(mktemp -d)"
trap 'rm -rf "$D"' EXIT
err_text() { jq -r .error <<<"$1"; }
NOTFOUND="image decode error: System decoder failed: The component cannot be found."

# --- errors of the layer
printf 'DDS \0\0\0\0' >"$D/x.dds"
"$F" raw --layout dng -o "$D/x.dng" >/dev/null || fail "fixture dng"
head -c 4096 /dev/urandom >"$D/random.bin"
for f in x.dds x.dng random.bin; do
  r="$("$T" wic-decode "$D/$f" --target rgb8 2>&1)" && fail "$f decoded"
  [[ "$(err_text "$r")" == "$NOTFOUND" ]] || fail "$f: $r"
done
r="$("$T" wic-decode "$D/missing.tif" --target rgb8 2>&1)" && fail "missing decoded"
[[ "$(err_text "$r")" == "I/O error: "* ]] || fail "missing: $r"
r="$("$T" wic-icc "$D/missing.tif")" || fail "wic-icc missing exit"
[[ "$r" == "null" ]] || fail "wic-icc missing: $r"
# BMP whose header says 0x0
printf 'BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\0\0\0\0\0\0\0\0\x01\0\x18\0' >"$D/zero.bmp"
head -c 24 /dev/zero >>"$D/zero.bmp"
r="$("$T" wic-decode "$D/zero.bmp" --target rgb8 2>&1)" && fail "0x0 decoded"
[[ "$(err_text "$r")" == "image decode error: System decoder reported a 0x0 image" ]] || fail "0x0: $r"
r="$("$T" wic-dims "$D/zero.bmp")" || fail "wic-dims 0x0: $r"
[[ "$(jq -c . <<<"$r")" == '{"width":0,"height":0}' ]] || fail "wic-dims 0x0: $r"

# --- thumbnails of RAW previews
"$F" raw --layout nef --preview 640x427@1 --orientation 1 -o "$D/a.nef" >"$D/a.json" || fail "fixture nef"
r="$("$T" thumb "$D/a.nef" -o "$D/a.thumb")" || fail "thumb a.nef"
[[ "$r" == '{"contentType":"image/jpeg","width":640,"height":427,"orientation":1}' ]] || fail "thumb a.nef: $r"
want=$(jq -r '.streams[] | select(.width==640) | .sha256' "$D/a.json")
[[ "$(sha256sum "$D/a.thumb" | cut -d' ' -f1)" == "$want" ]] || fail "thumb bytes differ from the preview"
"$F" raw --layout nef --preview 640x427 --orientation 8 -o "$D/b.nef" >/dev/null || fail "fixture nef 8"
r="$("$T" thumb "$D/b.nef" -o "$D/b.png")" || fail "thumb b.nef"
[[ "$r" == '{"contentType":"image/png","width":427,"height":640,"orientation":1}' ]] || fail "thumb b.nef: $r"

# --- full size: RAW preview with orientation 6, exactly one Exif segment
"$F" raw --layout nef --preview 640x427 --preview 6000x4000 --orientation 6 -o "$D/c.nef" >/dev/null || fail "fixture nef 6"
r="$("$T" original "$D/c.nef" -o "$D/c.jpg")" || fail "original c.nef"
[[ "$r" == '{"contentType":"image/jpeg","width":4000,"height":6000,"orientation":6}' ]] || fail "original c.nef: $r"
[[ "$(exiftool -n -s3 -Orientation "$D/c.jpg")" == "6" ]] || fail "exiftool orientation of the full-size answer"

# --- set-orientation on a JPEG without orientation asked for 1: same bytes
"$F" jpeg --size 64x48 -o "$D/plain.jpg" >/dev/null || fail "fixture jpeg"
"$T" set-orientation "$D/plain.jpg" 1 -o "$D/same.jpg" >/dev/null || fail "set-orientation 1"
cmp -s "$D/plain.jpg" "$D/same.jpg" || fail "set-orientation 1 changed the bytes"
r="$("$T" set-orientation "$D/plain.jpg" 3 -o "$D/three.jpg")" || fail "set-orientation 3"
[[ "$(jq .length <<<"$r")" == "$(( $(stat -c %s "$D/plain.jpg") + 36 ))" ]] || fail "set-orientation 3 length: $r"
[[ "$(exiftool -n -s3 -Orientation "$D/three.jpg")" == "3" ]] || fail "exiftool orientation 3"

# --- decode roads: JPEG with EXIF 6 at limit 640; a limit above the size
"$F" jpeg --size 4000x3000 --exif-orientation 6 -o "$D/big6.jpg" >/dev/null || fail "fixture 4000x3000"
r="$("$T" decode "$D/big6.jpg" --limit 640)" || fail "decode big6: $r"
[[ "$(jq -r '"\(.road) \(.width)x\(.height)"' <<<"$r")" == "jpeg 480x640" ]] || fail "decode big6: $r"
r="$("$T" decode "$D/plain.jpg" --limit 5000)" || fail "decode plain"
[[ "$(jq -r '"\(.width)x\(.height)"' <<<"$r")" == "64x48" ]] || fail "decode plain limit: $r"
r="$("$T" wic-decode "$D/big6.jpg" --target rgb8 --limit 384)" || fail "wic-decode big6"
[[ "$(jq -r '"\(.width)x\(.height) \(.orientation)"' <<<"$r")" == "384x288 6" ]] || fail "wic-decode big6: $r"

# --- print of a JPEG: upright
r="$("$T" print "$D/big6.jpg")" || fail "print big6"
[[ "$(jq -r '"\(.width)x\(.height)"' <<<"$r")" == "3000x4000" ]] || fail "print big6: $r"

# --- JPEG XR through JxrEncApp (lossless)
printf 'P6\n4 2\n255\n' >"$D/s.pnm"
printf '\xff\x00\x00\x00\xff\x00\x00\x00\xff\x80\x80\x80\xff\x00\x00\x00\xff\x00\x00\x00\xff\x80\x80\x80' >>"$D/s.pnm"
JxrEncApp -i "$D/s.pnm" -o "$D/s.jxr" -q 1 >/dev/null 2>&1 || fail "JxrEncApp"
r="$("$T" wic-decode "$D/s.jxr" --target rgb8 --pixel 0,0 --pixel 3,1)" || fail "wic-decode jxr: $r"
[[ "$(jq -c '[.codec, .width, .height, .pixels]' <<<"$r")" == '["jxr",4,2,[[255,0,0],[128,128,128]]]' ]] || fail "jxr: $r"
r="$("$T" decode "$D/s.jxr" --pixel 1,0)" || fail "decode jxr"
[[ "$(jq -c '.pixels' <<<"$r")" == '[[0,255,0]]' ]] || fail "decode jxr: $r"
r="$("$T" original "$D/s.jxr")" || fail "original jxr"
[[ "$(jq -r .contentType <<<"$r")" == "image/jpeg" ]] || fail "original jxr: $r"

# --- codecs loaded on first use: no program links HEIF, JPEG XL or JPEG XR; HEIF
# and JPEG XL come from libzs_codecs.so beside the program (without it: not found)
for b in zs-tool zs-invoke zelnor-select; do
  [[ -x "$ZS_BIN/$b" ]] || continue
  n="$(readelf -d "$ZS_BIN/$b" | grep NEEDED | grep -E 'heif|jxl|jxr|jpegxr' || true)"
  [[ -z "$n" ]] || fail "$b links a codec loaded on first use: $n"
done
mkdir "$D/lone" && cp "$T" "$D/lone/zs-tool"
for fmt in heic jxl; do
  "$F" image --format "$fmt" --size 64x48 -o "$D/m.$fmt" >/dev/null || fail "fixture $fmt"
  r="$("$T" wic-decode "$D/m.$fmt" --target rgb8)" || fail "wic-decode $fmt: $r"
  [[ "$(jq -c '[.width, .height]' <<<"$r")" == '[64,48]' ]] || fail "$fmt: $r"
  r="$("$D/lone/zs-tool" wic-decode "$D/m.$fmt" --target rgb8 2>&1)" && fail "$fmt decoded without the module"
  [[ "$(err_text "$r")" == "$NOTFOUND" ]] || fail "$fmt without the module: $r"
done

exit $((failures > 0))
