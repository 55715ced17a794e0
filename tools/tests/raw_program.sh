#!/usr/bin/env bash
# The program side of libzs_raw.so through zs-tool: the binding beside the
# executable (copies of zs-tool in temporary folders with fake libraries), the
# checked call and buffer rules, the fallback texts, and the real library's
# fullraw, rawjpeg and print roads.
set -uo pipefail
B="$(cd "$ZS_BIN" && pwd)"
FX="$B/zs-fixtures"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
D="$(mktemp -d)"
trap 'rm -rf "$D"' EXIT
WIC_E2='image decode error: System decoder failed: The component cannot be found.'
full8() { echo "image decode error: Full RAW decode failed (libzs_raw.so: $1; system decoder: $WIC_E2)."; }
full16() { echo "image decode error: Full 16-bit RAW decode failed (libzs_raw.so: $1; system decoder: $WIC_E2)."; }
# tool_in DIR [LIB]: a copy of zs-tool in DIR, LIB beside it as libzs_raw.so
tool_in() {
  mkdir -p "$1"
  cp "$B/zs-tool" "$1/"
  [[ $# -lt 2 ]] || cp "$2" "$1/libzs_raw.so"
}
err_of() { "$@" 2>&1 >/dev/null | jq -r .error; }

"$FX" raw --layout dng --sensor linear --size 64x32 --white-level 4095 --patch 0,0,16,16:1,1,1 -o "$D/p.dng" >/dev/null ||
  fail "fixture"
cp "$D/p.dng" "$D/x.dng"

# --- binding
tool_in "$D/none"
got="$(cd "$D" && err_of "$D/none/zs-tool" fullraw x.dng)"
[[ "$got" == "$(full8 'libzs_raw.so was not found beside zelnor-select')" ]] || fail "no library: $got"
got="$(err_of "$D/none/zs-tool" fullraw "$D/x.dng" --bits 16)"
[[ "$got" == "$(full16 'libzs_raw.so was not found beside zelnor-select')" ]] || fail "no library, 16-bit: $got"
# only in the current folder or on LD_LIBRARY_PATH: never used
mkdir -p "$D/cwd" && cp "$B/libzs_raw.so" "$D/cwd/"
got="$(cd "$D/cwd" && LD_LIBRARY_PATH="$D/cwd" err_of "$D/none/zs-tool" fullraw "$D/x.dng")"
[[ "$got" == "$(full8 'libzs_raw.so was not found beside zelnor-select')" ]] || fail "cwd / LD_LIBRARY_PATH: $got"
# a folder of that name is passed over without a trace
tool_in "$D/dir" && mkdir "$D/dir/libzs_raw.so"
got="$(err_of "$D/dir/zs-tool" fullraw "$D/x.dng")"
[[ "$got" == "$(full8 'libzs_raw.so was not found beside zelnor-select')" ]] || fail "folder named like the library: $got"
# a library without zs_raw_free is loaded, refused, listed by its absolute path
tool_in "$D/nofree" "$B/libzs_fake_raw_nofree.so"
got="$(err_of "$D/nofree/zs-tool" fullraw "$D/x.dng")"
[[ "$got" == "$(full8 "failed to load libzs_raw.so (tried: $D/nofree/libzs_raw.so)")" ]] || fail "no zs_raw_free: $got"
# a file that is no library
tool_in "$D/junk" && echo "not a library" >"$D/junk/libzs_raw.so"
got="$(err_of "$D/junk/zs-tool" fullraw "$D/x.dng")"
[[ "$got" == "$(full8 "failed to load libzs_raw.so (tried: $D/junk/libzs_raw.so)")" ]] || fail "junk library: $got"

# --- one library, loaded once; a failed bind is never retried
tool_in "$D/fake" "$B/libzs_fake_raw.so"
F="$D/fake/zs-tool"
LOG="$D/fake.log"
r="$(ZS_TEST_SET="fake_raw_log=$LOG" "$F" fullraw "$D/x.dng" --repeat 10 --threads 4)" || fail "repeat: $r"
[[ "$(jq -c '[.decodes,.bindAttempts,(.results|length),.results[0].decoder]' <<<"$r")" == '[10,1,1,"libzs_raw.so"]' ]] ||
  fail "10 decodes on 4 threads: $r"
[[ "$(grep -c '^load$' "$LOG")" == 1 ]] || fail "library loaded $(grep -c '^load$' "$LOG") times"
rm -f "$LOG"
tool_in "$D/late"
r="$(ZS_TEST_SET="fake_raw_log=$LOG" "$D/late/zs-tool" fullraw "$D/x.dng" --repeat 4 --threads 2 --place "$B/libzs_fake_raw.so")"
[[ "$(jq -c '[.bindAttempts,(.results|length)]' <<<"$r")" == '[1,1]' &&
  "$(jq -r '.results[0].error' <<<"$r")" == "$(full8 'libzs_raw.so was not found beside zelnor-select')" ]] ||
  fail "library placed after a failed bind: $r"
[[ ! -s "$LOG" ]] || fail "a late library was loaded: $(cat "$LOG")"

# --- library failures and buffers (fake)
rm -f "$LOG"
while IFS='|' read -r set bits expect; do
  set="fake_raw_log=$LOG${set:+,$set}"
  if [[ "$expect" == '{'* ]]; then
    r="$(ZS_TEST_SET="$set" "$F" fullraw "$D/x.dng" --bits "$bits")" || fail "$set: $r"
    [[ "$(jq -c '[.width,.height,.bits,.sourceBits,.decoder,.firstSamples]' <<<"$r")" == "${expect:1}" ]] || fail "$set: $r"
  else
    got="$(ZS_TEST_SET="$set" err_of "$F" fullraw "$D/x.dng" --bits "$bits")"
    want="$(if [[ $bits == 16 ]]; then full16 "$expect"; else full8 "$expect"; fi)"
    [[ "$got" == "$want" ]] || fail "$set (bits $bits): $got"
  fi
done <<'CASES'
fake_raw_status=1,fake_raw_err=   |8|zs_raw_decode error code 1
fake_raw_status=1|16|zs_raw_decode error code 1
fake_raw_status=-7,fake_raw_err=  decoder said no  |8|decoder said no
fake_raw_status=0,fake_raw_null=1|8|zs_raw_decode returned empty pixel buffer
|8|{[4,2,8,14,"libzs_raw.so",[171,171,171]]
fake_raw_bits=16|8|{[4,2,8,14,"libzs_raw.so",[18,18,18]]
fake_raw_extra=5|8|{[4,2,8,14,"libzs_raw.so",[171,171,171]]
fake_raw_extra=-1|8|libzs_raw.so returned mismatched 8-bit buffer size
fake_raw_bits=16,fake_raw_extra=-1|8|libzs_raw.so returned mismatched 16-bit buffer size
fake_raw_bits=12|8|libzs_raw.so returned unsupported bit depth 12
|16|{[4,2,16,14,"libzs_raw.so",[4779,4779,4779]]
fake_raw_extra=1|16|libzs_raw.so returned mismatched 16-bit buffer
fake_raw_extra=-1|16|libzs_raw.so returned mismatched 16-bit buffer
fake_raw_bits=12|16|libzs_raw.so returned unexpected bit depth 12
fake_raw_bits=8|16|libzs_raw.so returned unexpected bit depth 8
CASES
allocs=$(grep -c '^alloc$' "$LOG"); frees=$(grep -c '^free$' "$LOG")
[[ $allocs -gt 0 && $allocs == "$frees" ]] || fail "buffers handed out $allocs, freed $frees"

# --- the real library
T="$B/zs-tool"
r="$("$T" fullraw "$D/p.dng")"
[[ "$(jq -c '[.width,.height,.bits,.sourceBits,.decoder,.firstSamples]' <<<"$r")" == '[64,32,8,16,"libzs_raw.so",[246,246,246]]' ]] ||
  fail "fullraw: $r"
r="$("$T" fullraw "$D/p.dng" --bits 16)"
[[ "$(jq -c '[.bits,.sourceBits,.decoder,.firstSamples]' <<<"$r")" == '[16,16,"libzs_raw.so",[63325,63325,63325]]' ]] ||
  fail "fullraw 16: $r"
r="$("$T" rawjpeg "$D/p.dng" -o "$D/p.jpg")"
[[ "$(jq -c '[.contentType,.width,.height,.orientation]' <<<"$r")" == '["image/jpeg",64,32,1]' ]] || fail "rawjpeg: $r"
[[ "$("$T" icc-extract "$D/p.jpg" | jq -r .sha256)" == "$("$T" icc srgb | jq -r .sha256)" ]] || fail "rawjpeg profile"
hex="$(od -An -tx1 -v "$D/p.jpg" | tr -d ' \n')"
[[ "$hex" != *457869660000* ]] || fail "rawjpeg carries an Exif block"
# quality 94: the same quantisation tables as the encoder at 94
"$T" decode-jpeg "$D/p.jpg" -o "$D/p.ppm" >/dev/null && "$T" encode-jpeg "$D/p.ppm" --quality 94 -o "$D/q94.jpg" >/dev/null
dqt() { local h; h="$(od -An -tx1 -v "$1" | tr -d ' \n')"; h="${h#*ffdb}"; echo "${h:0:260}"; }
[[ -n "$(dqt "$D/q94.jpg")" && "$(dqt "$D/p.jpg")" == "$(dqt "$D/q94.jpg")" ]] || fail "rawjpeg quality"

# print roads: the full decode when asked for, and for a DNG without preview
if "$T" print 2>&1 | grep -q 'unknown subcommand'; then
  fail "zs-tool print is missing"
else
  "$FX" raw --layout dng --sensor rggb --size 96x64 --preview 48x32 --patch 0,0,20,20:1,1,1 -o "$D/pv.dng" >/dev/null
  r="$("$T" print "$D/pv.dng" --full-raw)"
  [[ "$(jq -c '[.width,.height]' <<<"$r")" == '[96,64]' ]] || fail "print --full-raw: $r"
  r="$("$T" print "$D/p.dng")"
  [[ "$(jq -c '[.width,.height]' <<<"$r")" == '[64,32]' ]] || fail "print without a preview: $r"
fi

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "raw_program: ok"
