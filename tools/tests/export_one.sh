#!/usr/bin/env bash
# The per-photo export through zs-tool: size checks, output folders, sizes,
# metadata, RAW sources, refused sources and the decode cap, read back with
# exiftool, tiffdump and webpinfo.
set -uo pipefail
T="$ZS_BIN/zs-tool"
F="$ZS_BIN/zs-fixtures"
W="$(mktemp -d)"
trap 'rm -rf "$W"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# request KEY=JSON...: the base request with fields replaced.
request() {
  local out="$W/req-$RANDOM$RANDOM.json"
  local j='{"photoPaths":[],"destination":{"custom":{"path":"/unused"}},"format":"jpg","quality":92,
    "webpLossless":false,"tiffCompression":"none","colorSpace":"srgb","resizeMode":"original","targetWidth":0,
    "targetHeight":0,"allowEnlarging":false,"rawSource":"embeddedJpeg","copyExifGps":false,"useSequence":false,
    "sequencePrefix":"","sequenceStart":1,"automaticDigits":true,"extraLeadingZero":false}'
  for kv in "$@"; do j="$(jq -c --argjson v "${kv#*=}" ".${kv%%=*} = \$v" <<<"$j")"; done
  printf '%s' "$j" > "$out"
  echo "$out"
}

# expect_error WANT CMD...: exit 1 and the error text on stderr.
expect_error() {
  local want="$1"; shift
  local err
  if "$T" "$@" >/dev/null 2>"$W/err"; then fail "zs-tool $* succeeded, want: $want"; return; fi
  err="$(jq -r .error "$W/err")"
  [[ "$err" == "$want" ]] || fail "zs-tool $*: got '$err', want '$want'"
}

# 1. Target sizes.
while IFS='|' read -r fmt w h want; do
  if [[ -z "$want" ]]; then
    "$T" export-size "$fmt" "$w" "$h" >/dev/null 2>&1 || fail "export-size $fmt $w $h should pass"
  else
    expect_error "$want" export-size "$fmt" "$w" "$h"
  fi
done <<'LIST'
jpg|14142|14142|
jpg|20000|10000|
jpg|14143|14143|image encode error: Target size 14143x14143 (200.0 MP) exceeds the 200 MP maximum export limit.
webp|16384|100|image encode error: Target size 16384x100 exceeds WebP maximum of 16383 px per side.
jpg|16384|100|
tiff16|0|100|image encode error: cannot export 0x0 image
LIST

# 2. Output folders and the folder-name and prefix messages.
while IFS='|' read -r dest source want; do
  r="$(request "destination=$dest")"
  if [[ "$want" == /* ]]; then
    got="$("$T" export-dest "$r" "$source" | jq -r .folder)"
    [[ "$got" == "$want" ]] || fail "export-dest $dest: got $got, want $want"
  else
    expect_error "$want" export-dest "$r" "$source"
  fi
done <<'LIST'
{"perPhotoSubdir":{"subdirName":"  "}}|/s/Shoot/a.cr2|/s/Shoot/output
{"perPhotoSubdir":{"subdirName":" Web "}}|/s/Shoot/a.cr2|/s/Shoot/Web
{"shootExport":{"shootDir":"/s/Shoot","folderName":"Export."}}|/x/a.jpg|/s/Shoot/Export.
{"shootExport":{"shootDir":"/s/Shoot","folderName":" Social"}}|/x/a.jpg|/s/Shoot/ Social
{"shootExport":{"shootDir":"/s/Shoot","folderName":"../x"}}|/x/a.jpg|Export folder name must be a single folder name: '../x'
{"shootExport":{"shootDir":"/s/Shoot","folderName":"a/b"}}|/x/a.jpg|Export folder name must be a single folder name: 'a/b'
{"shootExport":{"shootDir":"/s/Shoot","folderName":"/etc"}}|/x/a.jpg|Export folder name must be a single folder name: '/etc'
{"shootExport":{"shootDir":"/s/Shoot","folderName":"."}}|/x/a.jpg|Export folder name must be a single folder name: '.'
{"shootExport":{"shootDir":"/s/Shoot","folderName":""}}|/x/a.jpg|Export folder name must be a single folder name: ''
{"perPhotoSubdir":{"subdirName":"../x"}}|/s/Shoot/a.cr2|Export folder name must be a single folder name: '../x'
LIST
long180="$(printf 'é%.0s' $(seq 180))"
while IFS='|' read -r prefix want; do
  r="$(request useSequence=true "sequencePrefix=$(jq -Rn --arg p "$prefix" '$p')")"
  if [[ -z "$want" ]]; then
    "$T" export-dest "$r" /x/a.jpg >/dev/null 2>&1 || fail "prefix '$prefix' should pass"
  else
    expect_error "$want" export-dest "$r" /x/a.jpg
  fi
done <<LIST
..|Sequence prefix cannot start with a dot ('.').
a..b|Sequence prefix cannot contain '..'.
a:b|Sequence prefix contains an illegal filename character: ':'.
$long180|
${long180}x|Sequence prefix is too long (maximum 180 characters).
LIST

# 3. Output sizes through export-one.
"$F" jpeg --size 6000x4000 -o "$W/s6000.jpg" >/dev/null
"$F" jpeg --size 3000x2000 -o "$W/s3000.jpg" >/dev/null
"$F" jpeg --size 1000x800 -o "$W/s1000.jpg" >/dev/null
"$F" jpeg --size 4000x3000 -o "$W/s4000.jpg" >/dev/null
while IFS='|' read -r src fields want; do
  # shellcheck disable=SC2086
  r="$(request $fields)"
  out="$("$T" export-one "$r" "$W/$src" "$W/sizes" out | jq -r .path)" || { fail "export-one $src $fields"; continue; }
  got="$(exiftool -s3 -ImageWidth -ImageHeight "$out" | paste -sd x)"
  [[ "$got" == "$want" ]] || fail "size $src $fields: got $got, want $want"
done <<'LIST'
s6000.jpg|resizeMode="longEdge" targetWidth=2048|2048x1365
s3000.jpg|resizeMode="fitBox" targetWidth=1000 targetHeight=1000|1000x667
s3000.jpg|resizeMode="height" targetHeight=500|750x500
s1000.jpg|resizeMode="longEdge" targetWidth=2048|1000x800
s1000.jpg|resizeMode="longEdge" targetWidth=2048 allowEnlarging=true|2048x1638
s4000.jpg|resizeMode="width" targetWidth=0|1x1
LIST

# 4. Metadata: copyExifGps carries the source's EXIF and GPS with the output's own size and colour space.
"$F" jpeg --size 640x480 -o "$W/gps.jpg" >/dev/null
exiftool -q -overwrite_original -Make=Zelnor -Model=ZS-1 -DateTimeOriginal="2024:05:17 14:03:22" \
  -GPSLatitude=48.8583 -GPSLatitudeRef=N -GPSLongitude=2.2945 -GPSLongitudeRef=E -Orientation#=6 "$W/gps.jpg"
for fmt in jpg png tiff8 tiff16 webp; do
  for space in srgb adobeRgb; do
    r="$(request "format=\"$fmt\"" "colorSpace=\"$space\"" copyExifGps=true resizeMode='"longEdge"' targetWidth=320)"
    out="$("$T" export-one "$r" "$W/gps.jpg" "$W/meta" "m-$fmt-$space" | jq -r .path)" || { fail "export-one meta $fmt"; continue; }
    want_cs=1; [[ "$space" == adobeRgb ]] && want_cs=65535
    got="$(exiftool -n -s3 -ExifIFD:ExifImageWidth -IFD0:Orientation -IFD0:Software -GPS:GPSLatitude -GPS:GPSLongitude \
      -ExifIFD:ColorSpace -ExifIFD:DateTimeOriginal -IFD0:Make "$out" | paste -sd '|')"
    # The source is turned upright (Orientation 6): the long edge 320 is the height.
    [[ "$got" == "240|1|Zelnor Select|48.8583|2.2945|$want_cs|2024:05:17 14:03:22|Zelnor" ]] \
      || fail "metadata $fmt $space: $got"
    "$T" icc "$space" -o "$W/own.icc" >/dev/null
    exiftool -b -ICC_Profile "$out" > "$W/got.icc"
    cmp -s "$W/own.icc" "$W/got.icc" || fail "$fmt $space: embedded profile differs from zs-tool icc $space"
  done
done
r="$(request copyExifGps=false format='"webp"')"
out="$("$T" export-one "$r" "$W/gps.jpg" "$W/meta" plain | jq -r .path)"
[[ -z "$(exiftool -s3 -EXIF:all "$out")" ]] || fail "copyExifGps false: EXIF present"
webpinfo "$out" | grep -q "EXIF: 0" || fail "copyExifGps false: webp EXIF flag"
"$F" jpeg --size 64x48 -o "$W/noexif.jpg" >/dev/null
r="$(request copyExifGps=true format='"png"')"
out="$("$T" export-one "$r" "$W/noexif.jpg" "$W/meta" noexif | jq -r .path)"
[[ -z "$(exiftool -s3 -EXIF:all "$out")" ]] || fail "source without EXIF: EXIF present"

# 5. RAW sources.
"$F" raw --layout dng --sensor linear --size 64x48 --background 0.5,0.25,0.125 -o "$W/lin.dng" >/dev/null
r="$(request format='"tiff16"' rawSource='"convertRaw"')"
out="$("$T" export-one "$r" "$W/lin.dng" "$W/raw" lin | jq -r .path)" || fail "export-one dng tiff16"
want="$("$T" fullraw "$W/lin.dng" --bits 16 | jq -c .firstSamples)"
got="$("$T" wic-decode "$out" --target rgb16 --pixel 0,0 | jq -c '.pixels[0]')"
[[ "$want" == "$got" ]] || fail "dng tiff16: first pixel $got, fullraw $want"
[[ "$(exiftool -s3 -ImageWidth -ImageHeight -BitsPerSample "$out" | paste -sd '|')" == "64|48|16 16 16" ]] \
  || fail "dng tiff16 size/bits"
r="$(request rawSource='"embeddedJpeg"')"
expect_error "no embedded JPEG preview found in RAW file" export-one "$r" "$W/lin.dng" "$W/raw" lin
"$F" raw --layout nef --preview 320x240 --orientation 6 -o "$W/o6.nef" >/dev/null
for fmt in jpg tiff16; do
  r="$(request "format=\"$fmt\"")"
  out="$("$T" export-one "$r" "$W/o6.nef" "$W/raw" "nef-$fmt" | jq -r .path)" || { fail "nef $fmt"; continue; }
  [[ "$(exiftool -s3 -ImageWidth -ImageHeight "$out" | paste -sd x)" == "240x320" ]] || fail "nef $fmt not portrait"
done

# 6. Refused sources write nothing.
mkdir -p "$W/dir.jpg"
ln -s "$W/s1000.jpg" "$W/link.jpg"
r="$(request)"
expect_error "image decode error: source photo is not a regular file" export-one "$r" "$W/dir.jpg" "$W/refused" a
expect_error "image decode error: source photo is not a regular file" export-one "$r" "$W/link.jpg" "$W/refused" a
"$F" image --format png --size 16384x8 -o "$W/wide.png" >/dev/null
r="$(request format='"webp"')"
expect_error "image encode error: Target size 16384x8 exceeds WebP maximum of 16383 px per side." \
  export-one "$r" "$W/wide.png" "$W/refused" a
[[ ! -e "$W/refused" ]] || fail "a refused export created its folder"

# 7. Decode cap: sources that declare huge sizes in a few hundred bytes.
perl -MCompress::Zlib -e '
  sub chunk { my ($t, $d) = @_; pack("N", length $d) . $t . $d . pack("N", crc32($t . $d)) }
  print "\x89PNG\r\n\x1a\n", chunk("IHDR", pack("NNCCCCC", 50000, 50000, 8, 2, 0, 0, 0)),
    chunk("IDAT", compress("\0" x 300)), chunk("IEND", "");' > "$W/huge.png"
perl -e '
  my @e = ([256,4,1,50000], [257,4,1,50000], [258,3,1,8], [259,3,1,1], [262,3,1,2], [273,4,1,8],
           [277,3,1,1], [278,4,1,50000], [279,4,1,64]);
  my $ifd = 8 + 64;
  my $out = "II" . pack("vV", 42, $ifd) . ("\0" x 64) . pack("v", scalar @e);
  for (@e) { my ($t, $y, $n, $v) = @$_; $out .= pack("vvV", $t, $y, $n) . ($y == 3 ? pack("vv", $v, 0) : pack("V", $v)); }
  print $out . pack("V", 0);' > "$W/huge.tif"
# VP8L: signature, then 14-bit width-1 and height-1.
perl -e 'my $b = (16382) | (16382 << 14); print "RIFF", pack("V", 4 + 8 + 32), "WEBP", "VP8L", pack("V", 32),
  "\x2f", pack("V", $b), "\0" x 27;' > "$W/huge.webp"
for src in huge.png huge.tif; do
  for fmt in jpg tiff16; do
    r="$(request "format=\"$fmt\"")"
    expect_error "image decode error: image of 50000x50000 exceeds the 200 MP export decode limit" \
      export-one "$r" "$W/$src" "$W/huge" a
  done
done
r="$(request)"
expect_error "image decode error: image of 16383x16383 exceeds the 200 MP export decode limit" \
  export-one "$r" "$W/huge.webp" "$W/huge" a
peak_kib() { /usr/bin/time -v "$@" >/dev/null 2>"$W/time.txt"; awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$W/time.txt"; }
# 100 MiB; a sanitizer build starts far above a plain one, so there the bound is 100 MiB above its start.
base="$(peak_kib "$T" export-size jpg 1 1)"
limit=102400
((base > 51200)) && limit=$((base + 102400))
for case in 'huge.png jpg' 'huge.tif tiff16' 'huge.webp png'; do
  read -r src fmt <<<"$case"
  r="$(request "format=\"$fmt\"")"
  rss="$(peak_kib "$T" export-one "$r" "$W/$src" "$W/huge" a)"
  [[ -n "$rss" && "$rss" -lt "$limit" ]] || fail "peak RSS of a refused $src as $fmt: ${rss:-?} KiB (limit $limit)"
done
[[ ! -e "$W/huge" ]] || fail "a refused huge source created the output folder"

if ((failures)); then echo "$failures failure(s)" >&2; exit 1; fi
echo "export_one: ok"
