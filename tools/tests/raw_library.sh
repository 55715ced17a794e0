#!/usr/bin/env bash
# libzs_raw.so through its C interface (zs-raw-probe): exports, argument and
# message rules, failures that keep the out-parameters, the develop settings on
# generated DNGs, orientation against dcraw_emu, and concurrent decodes.
set -uo pipefail
B="$(cd "$ZS_BIN" && pwd)"
P="$B/zs-raw-probe"
FX="$B/zs-fixtures"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
D="$(mktemp -d)"
trap 'rm -rf "$D"' EXIT
hexof() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }

# --- exports and version
syms="$(nm -D --defined-only "$B/libzs_raw.so" | awk '{print $3}' | sort | tr '\n' ' ')"
[[ "$syms" == "zs_raw_decode zs_raw_free zs_raw_version " ]] || fail "exported symbols: $syms"
v="$("$P" --version)"
text="$(jq -r .version <<<"$v")"
[[ "$text" == "zs_raw/1.8.5 (LibRaw 0.20)" ]] || fail "version: $v"
[[ "$(jq .out_len <<<"$v")" == "$(printf '%s' "$text" | wc -c)" ]] || fail "version length: $v"
[[ "$(jq .null_out_len_same_pointer <<<"$v")" == true ]] || fail "null out_len: $v"

# --- patch DNG: the develop settings and the conversion at both depths
"$FX" raw --layout dng --sensor linear --size 64x32 --white-level 4095 \
  --patch 0,0,16,16:1,1,1 --patch 16,0,16,16:0.5,0.25,0.125 --patch 32,0,16,16:0.85,0.2,0.1 -o "$D/p.dng" >/dev/null ||
  fail "fixture p.dng"
px='--pixel 8,8 --pixel 24,8 --pixel 40,8'
for bits in 0 8 12 16 32; do
  r="$("$P" decode "$D/p.dng" --bits "$bits" $px)"
  want_bits=8; [[ $bits -ge 16 ]] && want_bits=16
  [[ "$(jq -c '[.status,.width,.height,.bits,.sourceBits,.len]' <<<"$r")" == "[0,64,32,$want_bits,16,$((64 * 32 * 3 * want_bits / 8))]" ]] ||
    fail "requested $bits: $r"
  if [[ $want_bits == 8 ]]; then
    [[ "$(jq -c .pixels <<<"$r")" == "[[246,246,246],[188,137,99],[237,124,89]]" ]] || fail "8-bit patches: $r"
  else
    [[ "$(jq -c '.pixels[0]' <<<"$r")" == "[63325,63325,63325]" ]] || fail "16-bit white: $r"
  fi
done
# 1.0 stays the white level when the data never reach it
"$FX" raw --layout dng --sensor linear --size 32x24 --patch 0,0,32,24:0.85,0.2,0.1 -o "$D/k.dng" >/dev/null
r="$("$P" decode "$D/k.dng" --pixel 3,3)"
[[ "$(jq -c .pixels <<<"$r")" == "[[237,124,89]]" ]] || fail "knee-only file: $r"
# DefaultCrop
"$FX" raw --layout dng --sensor linear --size 64x32 --crop 8,4,48,24 --patch 0,0,64,32:0.5,0.5,0.5 -o "$D/c.dng" >/dev/null
r="$("$P" decode "$D/c.dng")"
[[ "$(jq -c '[.status,.width,.height,.len]' <<<"$r")" == "[0,48,24,3456]" ]] || fail "default crop: $r"
# A mosaic decodes too
"$FX" raw --layout dng --sensor rggb --size 64x48 --white-level 4095 --black-level 64 --patch 0,0,32,24:1,1,1 --patch 32,0,32,24:0.5,0.25,0.125 -o "$D/g.dng" >/dev/null
r="$("$P" decode "$D/g.dng" --pixel 10,10 --pixel 45,10)"
[[ "$(jq -c '[.status,.width,.height,.pixels]' <<<"$r")" == "[0,64,48,[[246,246,246],[188,137,99]]]" ]] || fail "rggb: $r"

# --- sensor values above white: the patches saturated in one, two and all three
# channels roll off toward neutral by the formula applied to their linear values
# (the painted fractions: the fixture's colour matrix is the identity), within one
# level at both depths; the mid-grey background keeps its value.
rolled_off() {  # rolled_off MAX R G B -> the converted triple as [r,g,b]
  awk -v max="$1" -v r="$2" -v g="$3" -v b="$4" '
    function enc(c) { if (c < 0) c = 0; if (c > 1) c = 1; return c <= 0.0031308 ? 12.92 * c : 1.055 * c ^ (1 / 2.4) - 0.055 }
    function q(c, v) { v = int(enc(c) * max + 0.5); return v > max ? max : v }
    BEGIN {
      m = r; if (g > m) m = g; if (b > m) m = b
      if (m > 0.85) {
        t = (m - 0.85) / 0.15; mp = 0.85 + 0.15 * t / (t + 1); r *= mp / m; g *= mp / m; b *= mp / m
        if (m > 1) { w = 1 - 1 / (1 + 0.8 * (m - 1)); r += w * (mp - r); g += w * (mp - g); b += w * (mp - b) }
      }
      printf "[%d,%d,%d]", q(r), q(g), q(b)
    }'
}
over=(1.6,0.5,0.3 1.5,1.3,0.4 1.8,1.4,1.2)
for kind in linear rggb; do
  black=0; [[ $kind == rggb ]] && black=256
  "$FX" raw --layout dng --sensor "$kind" --size 64x48 --white-level 16383 --black-level "$black" --background 0.18,0.18,0.18 \
    --patch "0,0,16,16:${over[0]}" --patch "16,0,16,16:${over[1]}" --patch "32,0,16,16:${over[2]}" -o "$D/w$kind.dng" >/dev/null ||
    fail "fixture w$kind.dng"
  for max in 255 65535; do
    bits=8; [[ $max == 65535 ]] && bits=16
    r="$("$P" decode "$D/w$kind.dng" --bits "$bits" --pixel 8,8 --pixel 24,8 --pixel 40,8 --pixel 56,40)"
    want="[$(rolled_off "$max" ${over[0]//,/ }),$(rolled_off "$max" ${over[1]//,/ }),$(rolled_off "$max" ${over[2]//,/ })]"
    jq -en --argjson want "$want" 'input | [.pixels[0:3], $want] | transpose | map(transpose | map(.[0] - .[1] | fabs <= 1) | all) | all' \
      <<<"$r" >/dev/null || fail "$kind $bits-bit above white: got $(jq -c .pixels <<<"$r"), want $want"
    if [[ $bits == 8 ]]; then
      [[ "$(jq -c '.pixels[3]' <<<"$r")" == "$(rolled_off 255 0.18 0.18 0.18)" ]] || fail "$kind mid-grey: $r"
    fi
  done
done

# White balance (red x2, blue x1/0.7) takes red and blue above white: a patch whose
# red the sensor clipped rolls off from its white-balanced values; a patch the sensor
# clipped in all three channels stays the neutral white it was, without the white
# balance's tint.
for kind in linear rggb; do
  black=0; [[ $kind == rggb ]] && black=64
  "$FX" raw --layout dng --sensor "$kind" --size 64x48 --white-level 4095 --black-level "$black" --background 0.18,0.18,0.18 \
    --as-shot-neutral 0.5,1,0.7 --patch 0,0,16,16:1,1,1 --patch 16,0,16,16:1,0.6,0.5 -o "$D/wb$kind.dng" >/dev/null ||
    fail "fixture wb$kind.dng"
  r="$("$P" decode "$D/wb$kind.dng" --pixel 8,8 --pixel 24,8)"
  want="[[246,246,246],$(rolled_off 255 2 0.6 "$(awk 'BEGIN {print 0.5 / 0.7}')")]"
  jq -en --argjson want "$want" 'input | [.pixels, $want] | transpose | map(transpose | map(.[0] - .[1] | fabs <= 1) | all) | all' \
    <<<"$r" >/dev/null || fail "$kind white-balanced highlights: got $(jq -c .pixels <<<"$r"), want $want"
done

# --- arguments, messages and the error buffer; sentinels survive every failure
check() {  # check LABEL STATUS ERRBYTES_HEX JSON
  [[ "$(jq -c '[.status,.errBytes,.sentinelsKept]' <<<"$4")" == "[$2,\"$3\",true]" ]] || fail "$1: $4"
}
nul="00"
check "path_len 0" -1 "$(hexof 'invalid null argument to zs_raw_decode')$nul" "$("$P" decode "$D/p.dng" --path-hex '')"
for a in path width height bits data len; do
  check "null $a" -1 "$(hexof 'invalid null argument to zs_raw_decode')$nul" "$("$P" decode "$D/p.dng" --null "$a")"
done
r="$("$P" decode "$D/p.dng" --null source_bits)"
[[ "$(jq -c '[.status,.sourceBits]' <<<"$r")" == "[0,null]" ]] || fail "null source_bits: $r"
check "path FF" -2 "$(hexof 'RAW path is not valid UTF-8')$nul" "$("$P" decode x --path-hex 2f746d702fff)"
check "err_len 10" -2 "$(hexof 'RAW path ')$nul" "$("$P" decode x --path-hex ff --err-len 10)"
check "err_len 1" -2 "$nul" "$("$P" decode x --path-hex ff --err-len 1)"
check "err_len 0" -2 "" "$("$P" decode x --path-hex ff --err-len 0)"
check "null err" -2 "" "$("$P" decode x --path-hex ff --null err)"
for bad in c0af eda080 f4908080 e282; do  # overlong, surrogate, above U+10FFFF, cut short
  check "utf-8 $bad" -2 "$(hexof 'RAW path is not valid UTF-8')$nul" "$("$P" decode x --path-hex "2f$bad")"
done
check "missing file" 1 "$(hexof 'open RAW failed: No such file or directory')$nul" "$("$P" decode "$D/none.dng")"
: >"$D/empty.dng"
check "empty file" 1 "$(hexof 'open RAW failed: Invalid argument')$nul" "$("$P" decode "$D/empty.dng")"
check "NUL inside the path" 1 "$(hexof 'open RAW failed: Invalid argument')$nul" \
  "$("$P" decode x --path-hex "$(hexof "$D/p.dng")00")"
head -c 4000 /dev/urandom | base64 >"$D/x.nef"
r="$("$P" decode "$D/x.nef")"
[[ "$(jq -c '[.status,.sentinelsKept]' <<<"$r")" == "[1,true]" && "$(jq -r .error <<<"$r")" == "unsupported RAW format: "* ]] ||
  fail "text as x.nef: $r"
# cut message: the copy counts bytes
r="$("$P" decode "$D/x.nef" --err-len 12)"
[[ "$(jq -r .errBytes <<<"$r")" == "$(hexof 'unsupported')$nul" ]] || fail "cut status-1 message: $r"

# --- truncated and bit-flipped files: status 1 or 2, never a crash
size=$(stat -c %s "$D/g.dng")
for cut in 8 64 200 400 700 1000 $((size / 2)) $((size - 2)); do
  head -c "$cut" "$D/g.dng" >"$D/t.dng"
  r="$("$P" decode "$D/t.dng")" || fail "truncated at $cut crashed"
  s="$(jq .status <<<"$r")"
  [[ ( $s == 1 || $s == 2 || $s == 0 ) && "$(jq .sentinelsKept <<<"$r")" != false ]] || fail "truncated at $cut: $r"
done
for seed in $(seq 1 40); do
  cp "$D/g.dng" "$D/f.dng"
  for k in 1 2 3 4; do
    off=$(( (seed * 7919 + k * 104729) % 1100 ))
    printf "\\x$(printf %02x $(( (seed * 31 + k * 17) % 256 )))" | dd of="$D/f.dng" bs=1 seek="$off" conv=notrunc status=none
  done
  r="$("$P" decode "$D/f.dng" --bits $(( seed % 2 ? 8 : 16 )))" || fail "flipped file $seed crashed"
  s="$(jq .status <<<"$r")"
  [[ $s == 0 || ( ( $s == 1 || $s == 2 ) && "$(jq .sentinelsKept <<<"$r")" == true ) ]] || fail "flipped file $seed: $r"
done

# --- orientation 1..8: sizes and block positions equal dcraw_emu's
if command -v dcraw_emu >/dev/null; then
  for o in 1 2 3 4 5 6 7 8; do
    "$FX" raw --layout dng --sensor linear --size 32x24 --orientation "$o" \
      --patch 0,0,8,8:1,1,1 --patch 24,0,8,8:0.3,0.3,0.3 -o "$D/o$o.dng" >/dev/null
    (cd "$D" && dcraw_emu -w -o 1 "o$o.dng") || fail "dcraw_emu o$o"
    ours="$("$P" blocks "$D/o$o.dng")"
    theirs="$("$P" blocks "$D/o$o.dng.ppm")"
    [[ -n "$ours" && "$ours" == "$theirs" ]] || fail "orientation $o: ours $ours, dcraw_emu $theirs"
  done
else
  fail "dcraw_emu (libraw-bin) is not installed"
fi

# --- 8 threads x 50 decodes of different files equal the single-threaded results
files=()
for i in 1 2 3 4 5 6; do
  kind=linear; [[ $((i % 2)) == 0 ]] && kind=rggb
  "$FX" raw --layout dng --sensor "$kind" --size $((40 + i * 6))x$((30 + i * 4)) --orientation $((i + 1)) \
    --patch 0,0,10,10:1,0.5,0.25 --patch 12,6,9,9:0.2,0.9,0.4 -o "$D/m$i.dng" >/dev/null
  files+=("$D/m$i.dng")
done
r="$("$P" threads 8 50 "${files[@]}")" || fail "threads: $r"
[[ "$(jq -c '[.decodes,.mismatches,.filesDecoded]' <<<"$r")" == "[400,0,6]" ]] || fail "threads: $r"

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "raw_library: ok"
