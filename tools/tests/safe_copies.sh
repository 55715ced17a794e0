#!/usr/bin/env bash
# Verified copies, copies into a folder, pastes and file comparisons through zs-tool.
set -uo pipefail
T="$ZS_BIN/zs-tool"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
tmp="$(realpath "$tmp")"

expect_json() {
  local want="$1"; shift
  local got
  if ! got="$("$T" "$@" | jq -c .)"; then fail "zs-tool $* exited non-zero"; return; fi
  [[ "$got" == "$want" ]] || fail "zs-tool $*: got $got, want $want"
}
# expect_error MESSAGE KIND ARGS...
expect_error() {
  local want="$1" kind="$2"; shift 2
  local err
  if err="$("$T" "$@" 2>&1 >/dev/null)"; then fail "zs-tool $* succeeded"; return; fi
  [[ "$(jq -r .error <<<"$err")" == "$want" ]] || fail "zs-tool $*: error $err, want $want"
  [[ "$(jq -r .kind <<<"$err")" == "$kind" ]] || fail "zs-tool $*: kind in $err, want $kind"
}
no_partials() { ! ls -A "$1" | grep -qE '^\.korvid-|\.partial$' || fail "temporary files left in $1: $(ls -A "$1")"; }

# Copy into a folder: copied, then already there; numbered names.
S="$tmp/src"; D="$tmp/D"; mkdir -p "$S" "$D"
printf 'photo' >"$S/p.jpg"
touch -d '2021-03-04 05:06:07.123456789' "$S/p.jpg"
expect_json "{\"copied\":\"$D/p.jpg\"}" copy-into-folder "$S/p.jpg" "$D"
expect_json "{\"alreadyThere\":\"$D/p.jpg\"}" copy-into-folder "$S/p.jpg" "$D"
[[ "$(stat -c %y "$D/p.jpg")" == "$(stat -c %y "$S/p.jpg")" ]] || fail "copy time $(stat -c %y "$D/p.jpg")"
cmp -s "$S/p.jpg" "$D/p.jpg" || fail "copy content differs"
D2="$tmp/D2"; mkdir "$D2"; printf 'other' >"$D2/p.jpg"
expect_json "{\"copied\":\"$D2/p (1).jpg\"}" copy-into-folder "$S/p.jpg" "$D2"
expect_json "{\"alreadyThere\":\"$D2/p (1).jpg\"}" copy-into-folder "$S/p.jpg" "$D2"
printf 'n' >"$S/name"; printf 'm' >"$D2/name"
expect_json "{\"copied\":\"$D2/name (1)\"}" copy-into-folder "$S/name" "$D2"
: >"$S/empty.jpg"
expect_json "{\"copied\":\"$D/empty.jpg\"}" copy-into-folder "$S/empty.jpg" "$D"
[[ -f "$D/empty.jpg" && ! -s "$D/empty.jpg" ]] || fail "empty copy"
expect_error "Choose a photo and an existing destination folder" invalid_input copy-into-folder "$S" "$D"
expect_json "{\"copied\":\"$D/v.jpg\"}" copy-verified "$S/p.jpg" "$D/v.jpg"
[[ "$(stat -c %y "$D/v.jpg")" == "$(stat -c %y "$S/p.jpg")" ]] || fail "verified copy time"
expect_error "File exists" already_exists copy-verified "$S/p.jpg" "$D/v.jpg"
no_partials "$D"; no_partials "$D2"

# Paste names.
P="$tmp/P"; mkdir "$P"
printf 'a' >"$S/a.jpg"; printf 'c' >"$S/.cfg"; printf 'd' >"$S/a."
for n in a.jpg .cfg a.; do printf 'old' >"$P/$n"; done
expect_json "{\"pasted\":\"$P/a_2.jpg\"}" paste "$S/a.jpg" "$P"
expect_json "{\"pasted\":\"$P/.cfg_2\"}" paste "$S/.cfg" "$P"
expect_json "{\"pasted\":\"$P/a_2.\"}" paste "$S/a." "$P"
(cd "$P" && touch a_{3..10000}.jpg)
before="$(ls -A "$P" | md5sum)"
expect_error "Too many filename collisions in destination folder." already_exists paste "$S/a.jpg" "$P"
[[ "$(ls -A "$P" | md5sum)" == "$before" ]] || fail "paste changed the folder listing"

# 16 concurrent pastes of one file.
C="$tmp/C"; mkdir "$C"
head -c 3000000 /dev/urandom >"$S/big.jpg"
pids=()
for i in $(seq 16); do "$T" paste "$S/big.jpg" "$C" >"$tmp/paste.$i" & pids+=($!); done
for p in "${pids[@]}"; do wait "$p" || fail "a concurrent paste failed"; done
[[ "$(ls -A "$C" | wc -l)" == 16 ]] || fail "concurrent pastes: $(ls -A "$C")"
[[ "$(cat "$tmp"/paste.* | jq -r .pasted | sort -u | wc -l)" == 16 ]] || fail "pastes reported a name twice"
for f in "$C"/*; do cmp -s "$S/big.jpg" "$f" || fail "$f differs from the source"; done
no_partials "$C"

# The source changing between the copy and the second look.
M="$tmp/M"; mkdir "$M"; printf 'keep' >"$M/keep.jpg"
for how in append truncate touch; do
  printf '0123456789' >"$S/m.jpg"
  export ZS_TEST_SET="copy_midway=$how"
  expect_error "The original changed while copying; please try again" other copy-verified "$S/m.jpg" "$M/m.jpg"
  expect_error "The original changed while copying; please try again" other copy-into-folder "$S/m.jpg" "$M"
  expect_error "Source file changed while copying; original was left untouched." invalid_data paste "$S/m.jpg" "$M"
  unset ZS_TEST_SET
  [[ "$(ls -A "$M")" == "keep.jpg" ]] || fail "$how: destination changed: $(ls -A "$M")"
done

# Comparisons: last byte differs; a hard link is the same file without reading.
head -c 100000 /dev/zero >"$tmp/z1"; cp "$tmp/z1" "$tmp/z2"; printf '\001' | dd of="$tmp/z2" bs=1 seek=99999 conv=notrunc status=none
expect_json '{"identical":false,"bytesRead":200000}' files-identical "$tmp/z1" "$tmp/z2"
ln "$tmp/z1" "$tmp/z1.link"
expect_json '{"same":true,"bytesRead":0}' same-file "$tmp/z1" "$tmp/z1.link"
cp "$tmp/z1" "$tmp/z3"
expect_json '{"same":true,"bytesRead":200000}' same-file "$tmp/z1" "$tmp/z3"

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "safe copies: ok"
