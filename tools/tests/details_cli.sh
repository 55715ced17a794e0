#!/usr/bin/env bash
# zs-tool details and features: the missing-file record, RAW roads (embedded
# preview, full decode, the library absent), and the feature roads of RAW files.
set -uo pipefail
B="$(cd "$ZS_BIN" && pwd)"
T="$B/zs-tool"
FX="$B/zs-fixtures"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
D="$(mktemp -d)"
trap 'rm -rf "$D"' EXIT
cd "$D" || exit 1

# A copy of the tool in a folder without libzs_raw.so.
mkdir nolib && cp "$T" nolib/zs-tool
N="$D/nolib/zs-tool"

# --- a missing file
want='{"fileName":"missing.jpg","formatLabel":"JPG","fileSize":0,"width":0,"height":0,"megapixels":0.0,"bitDepth":8,"colorProfile":null,"histogramSource":"Photo","camera":null,"cameraMake":null,"cameraSerial":null,"lens":null,"shutterSpeed":null,"aperture":null,"iso":null,"focalLength":null,"exposureBias":null,"captureDate":null,"captureEpochMs":null,"histogram":null}'
got="$("$T" details missing.jpg)"
[[ "$got" == "$want" ]] || fail "missing.jpg: $got"

# --- a RAW label without any readable content
head -c 300 /dev/zero >x.CR3
got="$("$T" details x.CR3 | jq -c '[.formatLabel,.width,.height,.histogramSource,.histogram]')"
[[ "$got" == '["CR3 RAW",0,0,"Embedded preview",null]' ]] || fail "x.CR3: $got"

# --- NEF: 1620 × 1080 preview without its own orientation, IFD0 Orientation 6
"$FX" raw --layout nef --preview 1620x1080 --orientation 6 -o r6.nef >/dev/null || fail "fixture r6.nef"
got="$("$T" details r6.nef | jq -c '[.formatLabel,.width,.height,.megapixels,.histogramSource,(.histogram.r|add),(.histogram.g|length)]')"
# histogram counted on 256 × 384 (the upright preview reduced to 384)
[[ "$got" == '["NEF RAW",1080,1620,1.7,"Embedded preview",98304,256]' ]] || fail "r6.nef: $got"

# --- full RAW decode of a linear DNG stored sideways, with a preview
"$FX" raw --layout dng --sensor linear --size 64x32 --orientation 6 --preview 320x160 \
  --patch 0,0,64,32:0.5,0.5,0.5 -o s.dng >/dev/null || fail "fixture s.dng"
got="$("$T" details s.dng --full-raw | jq -c '[.formatLabel,.width,.height,.bitDepth,.colorProfile,.histogramSource,(.histogram.r|add)]')"
[[ "$got" == '["DNG RAW",32,64,16,"sRGB IEC61966-2.1","Full RAW",2048]' ]] || fail "s.dng --full-raw: $got"
# without the library: the preview's data (320 × 160 turned upright by IFD0's 6)
got="$("$N" details s.dng --full-raw | jq -c '[.width,.height,.colorProfile,.histogramSource,(.histogram.r|add)]')"
[[ "$got" == '[160,320,null,"Embedded preview (RAW fallback)",51200]' ]] || fail "s.dng, no library: $got"
# and without --full-raw the same preview, labelled as such
got="$("$T" details s.dng | jq -c '[.width,.height,.histogramSource]')"
[[ "$got" == '[160,320,"Embedded preview"]' ]] || fail "s.dng: $got"

# --- a DNG without any JPEG preview
"$FX" raw --layout dng --sensor linear --size 64x32 --patch 0,0,64,32:1,1,1 -o bare.dng >/dev/null || fail "fixture bare.dng"
got="$("$T" details bare.dng)"
[[ "$got" == *'"width":0,"height":0,"megapixels":0.0,'*'"histogram":null}' ]] || fail "bare.dng: $got"
got="$("$T" details bare.dng --full-raw | jq -c '[.width,.height,.histogramSource]')"
[[ "$got" == '[64,32,"Full RAW"]' ]] || fail "bare.dng --full-raw: $got"

# --- features: 240 float32 texts
f="$("$T" features bare.dng)" || fail "features bare.dng"
[[ "$(jq length <<<"$f")" == 240 ]] || fail "feature count: $f"
# white sensor data: all samples in the top bins, whole values written with .0
[[ "$(jq -c '[.[207],.[223],.[239]]' <<<"$f")" == "[1,1,1]" ]] || fail "bare.dng bins: $f"
[[ "$f" == *",1.0,"* || "$f" == *",1.0]" ]] || fail "whole values keep .0: $f"
err="$("$N" features bare.dng 2>&1 >/dev/null)"
[[ "$err" == *'Full RAW decode failed (libzs_raw.so: '* ]] || fail "no library: $err"
# a DNG with a preview never needs the library
"$N" features s.dng >/dev/null || fail "preview road needs no library"

# --- features of a NEF with orientation 1 equal those of its extracted preview
"$FX" raw --layout nef --preview 1620x1080 --orientation 1 -o o1.nef >/dev/null || fail "fixture o1.nef"
"$T" preview --mode full o1.nef -o p.jpg >/dev/null || fail "extract preview"
a="$("$T" features o1.nef)"
b="$("$T" features --bytes p.jpg)"
[[ -n "$a" && "$a" == "$b" ]] || fail "NEF features differ from its preview's"
# orientation 6 turns the preview on the path road only
c="$("$T" features r6.nef)"
[[ "$c" != "$b" ]] || fail "r6.nef features not turned"

# --- usage
"$T" features >/dev/null 2>&1 && fail "features without arguments"
"$T" details >/dev/null 2>&1 && fail "details without arguments"

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "details_cli: ok"
