#!/usr/bin/env bash
# Related versions, version decisions, version words and gallery asset files
# through zs-tool.
set -uo pipefail
T="$ZS_BIN/zs-tool"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
W="$(mktemp -d)"
trap 'rm -rf "$W"' EXIT
R="$W/root"; S="$W/Shoot"
v() { "$T" versions --root "$R" "$@"; }
id() { "$T" linklog identity "$1" | jq -r .; }
token() { local a b; a="$(id "$1")"; b="$(id "$2")"; if [[ "$a" < "$b" ]]; then echo "$a:$b"; else echo "$b:$a"; fi; }

mkdir -p "$S/Originals" "$S/Edited" "$S/Social" "$S/Exports/IMG_0042.jpg"
echo raw > "$S/Originals/IMG_0042.CR3"
echo edit > "$S/Edited/IMG_0042-Edited.jpg"
echo web > "$S/Social/IMG_0042_web.jpg"
echo other > "$S/Originals/IMG_0043.CR3"
echo side > "$S/Social/IMG_0042_web.xmp"
ln -s "$S/Originals/IMG_0042.CR3" "$S/IMG_0042-edit.cr3"
E="$S/Edited/IMG_0042-Edited.jpg"; O="$S/Originals/IMG_0042.CR3"; WEB="$S/Social/IMG_0042_web.jpg"

got="$(v related "$E" | jq -c '[.[] | [.path, .label, .current]]')"
want="$(jq -cn --arg o "$O" --arg w "$WEB" --arg to "Candidate:$(token "$E" "$O")" --arg tw "Candidate:$(token "$E" "$WEB")" \
  '[[$o,$to,true],[$w,$tw,true]]')"
[[ "$got" == "$want" ]] || fail "candidates: got $got want $want"
[[ "$("$T" versions related "$E" | jq -c 'length')" == 0 ]] || fail "candidates without a link log"

# Reject hides the pair until either file changes.
[[ "$(v decide "$E" "$O" "$(token "$E" "$O")" reject)" == true ]] || fail "reject"
[[ "$(v related "$E" | jq -c '[.[].path]')" == "$(jq -cn --arg w "$WEB" '[$w]')" ]] || fail "rejected pair proposed again"
touch -d '2001-02-03' "$O"
[[ "$(v related "$E" | jq -c 'length')" == 2 ]] || fail "changed file not proposed again"

# A swapped token, a stale token and the photo itself are refused.
a="$(id "$E")"; b="$(id "$WEB")"
if [[ "$a" < "$b" ]]; then swapped="$b:$a"; else swapped="$a:$b"; fi
[[ "$(v decide "$E" "$WEB" "$swapped" accept)" == false ]] || fail "swapped token accepted"
[[ "$(v decide "$E" "$E" "$a:$a" accept)" == false ]] || fail "self decision accepted"

# Accept: a confirmed linked version, no longer a candidate.
[[ "$(v decide "$E" "$WEB" "$(token "$E" "$WEB")" accept)" == true ]] || fail "accept"
got="$(v related "$E" | jq -c '[.[] | [.path, .label]]')"
want="$(jq -cn --arg o "$O" --arg w "$WEB" --arg to "Candidate:$(token "$E" "$O")" '[[$w,"Confirmed"],[$o,$to]]')"
[[ "$got" == "$want" ]] || fail "after accept: $got"
# From the web copy the edited file is a linked version ("Original").
[[ "$(v related "$WEB" | jq -c '.[0] | [.path, .label, .current]')" == "$(jq -cn --arg e "$E" '[$e,"Original",true]')" ]] || fail "reverse link"
echo changed >> "$WEB"
[[ "$(v related "$E" | jq -c '.[0].current')" == false ]] || fail "changed linked version still current"
[[ "$(v decide "$E" "$WEB" "$(token "$E" "$O")" accept)" == false ]] || fail "token of another pair accepted"

# A photo directly in the shoot looks in the workflow folders too.
echo top > "$S/IMG_0042 small.jpg"
[[ "$(v related "$S/IMG_0042 small.jpg" | jq -c '[.[].path] | index($o) != null' --arg o "$O")" == true ]] || fail "shoot root photo"

# Version words.
got="$(v strip -- IMG_0042-Edited "IMG_0042 edit" IMG_0042__web IMG_0042edited Edited print-export -edit | jq -c .)"
[[ "$got" == '["img_0042","img_0042","img_0042","img_0042edited","edited","print",""]' ]] || fail "strip: $got"

# Gallery assets: renamed by the program, moved outside it, edited outside it.
rm -f "$R/photo-links-v1.tsv"
P="$W/g"; mkdir -p "$P"
ref1="asset_11111111111111111111111111111111"; ref2="asset_22222222222222222222222222222222"; ref3="asset_33333333333333333333333333333333"
for n in 1 2 3; do echo "photo $n" > "$P/p$n.jpg"; "$T" linklog --root "$R" record-gallery "$P/p$n.jpg" "asset_$(printf "$n%.0s" {1..32})" >/dev/null; done
mv "$P/p1.jpg" "$P/p1-renamed.jpg"; "$T" linklog --root "$R" record "$P/p1.jpg" "$P/p1-renamed.jpg" rename >/dev/null
mv "$P/p2.jpg" "$P/p2-outside.jpg"
cp "$P/p3.jpg" "$P/p3-copy.jpg"; "$T" linklog --root "$R" record "$P/p3.jpg" "$P/p3-copy.jpg" Copy >/dev/null
cp "$P/p3.jpg" "$P/p3-export.jpg"; "$T" linklog --root "$R" record "$P/p3.jpg" "$P/p3-export.jpg" Export >/dev/null
echo edited >> "$P/p3.jpg"
got="$(v gallery-assets "$ref1" "$ref2" "$ref3" asset_unknown | jq -c .)"
want="$(jq -cn --arg p "$P" --arg a "$ref1" --arg b "$ref2" --arg c "$ref3" \
  '{($a):[$p+"/p1-renamed.jpg"], ($b):[], ($c):[$p+"/p3-copy.jpg", $p+"/p3-export.jpg"]}')"
[[ "$got" == "$want" ]] || fail "gallery-assets: got $got want $want"

exit $((failures > 0))
