#!/usr/bin/env bash
# The thumbnailer host over generated camera files: sizes, orientation, pixels
# against ImageMagick's box reduction, the decode cap, the confinement, bad input,
# and the plug-in's exports.
set -uo pipefail
B="$ZS_BIN"
H="$B/zs-thumbnailer"
FX="$B/zs-fixtures"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
T="$(mktemp -d)"
trap 'rm -rf "$T"' EXIT
unset ZS_TEST_SET ZS_FAULTS
for need in identify convert cjpeg nm ldd; do
  command -v "$need" >/dev/null || { echo "FAIL: missing $need (imagemagick, libjpeg-turbo-progs, binutils)" >&2; exit 1; }
done

# Exports and links.
exports="$(nm -D --defined-only "$B/libzs_thumbnails.so" | awk '{print $3}' | sort | tr '\n' ' ')"
[[ "$exports" == "DllCanUnloadNow DllGetClassObject " ]] || fail "exports: $exports"
ldd "$B/libzs_thumbnails.so" | grep -q "$B" && fail "the plug-in links a project library"
ldd "$H" | grep -q "zs_thumbnails\|$B" && fail "the host links the plug-in or a project library"

size_of() { identify -format '%wx%h' "$1" 2>/dev/null; }
# Runs the host; expects success and the given size.
expect_size() {  # file size WxH
  rm -f "$T/out.png"
  "$H" -s "$2" "$1" "$T/out.png" 2>"$T/err" || { fail "$1 -s $2: exit $? ($(cat "$T/err"))"; return; }
  local got; got="$(size_of "$T/out.png")"
  [[ "$got" == "$3" ]] || fail "$1 -s $2 gave $got, want $3"
}

# Sizes.
"$FX" raw --layout nef --preview 160x120 --preview 640x424 -o "$T/two.nef" >/dev/null || fail "fixture two.nef"
expect_size "$T/two.nef" 320 320x212
expect_size "$T/two.nef" 1000 640x424
expect_size "$T/two.nef" 0 1x1
"$FX" jpeg --size 6000x4000 -o "$T/large.jpg" >/dev/null || fail "fixture large.jpg"
expect_size "$T/large.jpg" 256 256x171

# Orientation: the colour at the top-left corner of the test pattern (red top-left,
# green top-right, blue bottom-left, yellow bottom-right).
corner() {  # png -> R G B Y or ?
  convert "$1" -crop 1x1+2+2 -depth 8 rgb:- | od -An -tu1 | awk '{
    r=$1>128; g=$2>128; b=$3>128
    if (r && g && !b) print "Y"; else if (r && !g && !b) print "R"; else if (g && !r && !b) print "G";
    else if (b && !r && !g) print "B"; else print "?" }'
}
while read -r container preview want_size want_corner; do
  arg="640x424"; [[ "$preview" != none ]] && arg="640x424@$preview"
  "$FX" raw --layout nef --orientation "$container" --preview "$arg" -o "$T/o.nef" >/dev/null || fail "fixture o.nef"
  expect_size "$T/o.nef" 320 "$want_size"
  got="$(corner "$T/out.png")"
  [[ "$got" == "$want_corner" ]] || fail "container $container preview $preview: corner $got, want $want_corner"
done <<'ROWS'
6 none 212x320 B
6 1 212x320 B
6 3 320x212 Y
1 8 212x320 G
ROWS

# Pixels: within 2 of ImageMagick's box reduction of the same preview.
"$FX" jpeg --size 640x424 --seed 3 -o "$T/p.jpg" >/dev/null || fail "fixture p.jpg"
for wh in 320x212 160x106; do
  "$H" -s "${wh%x*}" "$T/p.jpg" "$T/p.png" || { fail "p.jpg $wh"; continue; }
  convert "$T/p.jpg" -filter Box -resize "$wh!" -depth 8 rgb:"$T/want.rgb"
  convert "$T/p.png" -depth 8 rgb:"$T/got.rgb"
  worst="$(cmp -l "$T/want.rgb" "$T/got.rgb" | awk '
    function oct(s,  v, i) { v = 0; for (i = 1; i <= length(s); i++) v = v * 8 + substr(s, i, 1); return v }
    { d = oct($2) - oct($3); if (d < 0) d = -d; if (d > m) m = d } END { print m + 0 }')"
  [[ "$(stat -c %s "$T/want.rgb")" == "$(stat -c %s "$T/got.rgb")" ]] || fail "$wh: sizes differ"
  (( worst <= 2 )) || fail "$wh: a channel is off by $worst"
done

# The cap: a progressive 4:4:4 8000x8000 stream is refused from its header.
convert -size 8000x8000 xc:gray50 ppm:- | cjpeg -progressive -sample 1x1 >"$T/huge.jpg"
rm -f "$T/out.png"
if command -v /usr/bin/time >/dev/null && [[ -x /usr/bin/time ]]; then
  /usr/bin/time -f '%M' -o "$T/rss" "$H" -s 256 "$T/huge.jpg" "$T/out.png" 2>"$T/err"; rc=$?
  rss="$(tail -1 "$T/rss")"
  (( rss < 131072 )) || fail "huge.jpg: peak RSS ${rss} KiB"
else
  "$H" -s 256 "$T/huge.jpg" "$T/out.png" 2>"$T/err"; rc=$?
  fail "missing /usr/bin/time (package time)"
fi
[[ $rc == 1 ]] && grep -q '^0x80004005' "$T/err" || fail "huge.jpg: exit $rc, $(cat "$T/err")"
[[ -e "$T/out.png" ]] && fail "huge.jpg left an output"

# The filter is in place when the plug-in runs: a trial that opens a file dies by SIGSYS.
rm -f "$T/out.png"
ZS_TEST_SET=thumbnailer_trial=open "$H" -s 128 "$T/two.nef" "$T/out.png" 2>/dev/null; rc=$?
[[ $rc == $((128 + 31)) ]] || fail "open under the filter: exit $rc, want SIGSYS"
[[ -e "$T/out.png" ]] && fail "the killed host left an output"

# Bad input: exit 1, an HRESULT on stderr, no output.
"$FX" raw --layout cr3 -o "$T/full.cr3" >/dev/null || fail "fixture cr3"
head -c 100000 "$T/full.cr3" >"$T/cut.cr3"  # inside its second preview, before the third
"$FX" image --format png --size 64x48 -o "$T/png.nef" >/dev/null || fail "fixture png"
: >"$T/empty.nef"
for bad in cut.cr3 png.nef empty.nef missing.nef; do
  rm -f "$T/out.png"
  "$H" -s 128 "$T/$bad" "$T/out.png" 2>"$T/err"; rc=$?
  [[ $rc == 1 ]] || fail "$bad: exit $rc"
  grep -Eq '^0x[0-9A-F]{8}' "$T/err" || fail "$bad: stderr '$(cat "$T/err")'"
  [[ -e "$T/out.png" ]] && fail "$bad left an output"
done
"$H" "$T/two.nef" "$T/out.png" 2>"$T/err" && fail "no size accepted"
grep -q '^0x80070057' "$T/err" || fail "usage: $(cat "$T/err")"

(( failures == 0 )) || { echo "$failures failure(s)" >&2; exit 1; }
echo "thumbnails: ok"
