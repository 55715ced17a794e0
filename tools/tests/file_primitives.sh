#!/usr/bin/env bash
# File identity, moves, positional reads, lock files, volume queries and the
# file-list block through zs-tool.
set -uo pipefail
T="$(cd "$ZS_BIN" && pwd)/zs-tool"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

D="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$D"
}
trap cleanup EXIT

# expect_fail KIND TEXT ARGS...: exit 1 with {"error","kind","errno"} on stderr;
# TEXT (may be empty) must occur in the error text.
expect_fail() {
  local kind="$1" text="$2"; shift 2
  local err rc
  err="$("$T" "$@" 2>&1 >/dev/null)"; rc=$?
  [[ $rc -eq 1 ]] || { fail "zs-tool $*: exit $rc, want 1"; return; }
  local got_kind got_text
  got_kind="$(jq -r .kind <<<"$err")" || { fail "zs-tool $*: stderr is not JSON: $err"; return; }
  got_text="$(jq -r .error <<<"$err")"
  jq -en 'input | has("errno")' <<<"$err" >/dev/null || fail "zs-tool $*: no errno in $err"
  [[ "$got_kind" == "$kind" ]] || fail "zs-tool $*: kind $got_kind, want $kind ($err)"
  [[ -z "$text" || "$got_text" == *"$text"* ]] || fail "zs-tool $*: error '$got_text', want '$text'"
}

# --- identity ---------------------------------------------------------------
cd "$D" || exit 1
printf 0123456789 > f
ln f hard
cp f copy
mkdir folder
id_f="$("$T" identity f | jq -c .)" || fail "identity f"
id_h="$("$T" identity hard | jq -c .)" || fail "identity hard"
id_c="$("$T" identity copy | jq -c .)" || fail "identity copy"
[[ "$id_f" == "$id_h" ]] || fail "hard link identity $id_h differs from $id_f"
[[ "$id_f" != "$id_c" ]] || fail "copy has the identity of the original: $id_c"
jq -en 'input | (.volumeSerial|type) == "number" and (.fileIndex|type) == "number"' <<<"$id_f" >/dev/null ||
  fail "identity members: $id_f"
[[ "$(jq .fileIndex <<<"$id_f")" == "$(stat -c %i f)" ]] || fail "fileIndex is not the inode number"
expect_fail other "Is a directory" identity folder
"$T" dir-identity folder | jq -en 'input | .fileIndex > 0' >/dev/null || fail "dir-identity of a folder"
[[ "$("$T" dir-identity f | jq -c .)" == "$id_f" ]] || fail "dir-identity of a file differs from identity"
expect_fail not_found "No such file or directory" identity missing

# --- moves ------------------------------------------------------------------
printf source > a
printf target > b
expect_fail already_exists "File exists" move --no-replace a b
[[ "$(cat a)" == source && "$(cat b)" == target ]] || fail "refused move changed a file"
mkdir e1 e2
expect_fail already_exists "" move --no-replace e1 e2
[[ -d e1 && -d e2 ]] || fail "refused folder move changed a folder"

export ZS_FAULTS=renameat2=EINVAL
"$T" move --no-replace a moved >/dev/null || fail "move --no-replace without RENAME_NOREPLACE"
[[ ! -e a && "$(cat moved)" == source ]] || fail "link+unlink fallback did not move the file"
expect_fail already_exists "File exists" move --no-replace moved b
[[ "$(cat moved)" == source && "$(cat b)" == target ]] || fail "fallback overwrote a file"
# A folder moves too (its new name claimed by an empty folder first), never onto a taken name.
expect_fail already_exists "" move --no-replace e1 e2
[[ -d e1 && -d e2 ]] || fail "fallback replaced an empty folder"
"$T" move --no-replace e1 e3 >/dev/null || fail "fallback folder move"
[[ ! -e e1 && -d e3 ]] || fail "fallback did not move the folder"
unset ZS_FAULTS

"$T" move --replace moved b >/dev/null || fail "move --replace"
[[ ! -e moved && "$(cat b)" == source ]] || fail "move --replace left $(ls)"

if [[ -d /dev/shm && "$(stat -c %d /dev/shm)" != "$(stat -c %d "$D")" ]]; then
  S="$(mktemp -d /dev/shm/zs-fp-XXXXXX)"
  printf x > "$S/x"
  expect_fail cross_device "Invalid cross-device link" move --replace "$S/x" "$D/x"
  expect_fail cross_device "" move --no-replace "$S/x" "$D/x"
  [[ -f "$S/x" && ! -e "$D/x" ]] || fail "cross-device move touched the files"
  rm -rf "$S"
else
  echo "skip: /dev/shm is on the test folder's device"
fi

# --- positional reads -------------------------------------------------------
head -c 100 /dev/urandom > hundred
want="$(tail -c 5 hundred | od -An -tx1 | tr -d ' \n')"
[[ "$("$T" read-at hundred 95 5 | jq -r .hex)" == "$want" ]] || fail "read-at 95 5"
expect_fail unexpected_eof "failed to fill whole buffer at offset" read-at hundred 95 10
"$T" read-at hundred $((1 << 40)) 0 | jq -en 'input | .hex == ""' >/dev/null || fail "empty read at 2^40"
expect_fail invalid_input "file offset overflow" read-at hundred 18446744073709551611 10

# --- lock files -------------------------------------------------------------
mkfifo in1 in2
# Read-write opens never block on a FIFO; each holder sees EOF once its fd closes.
exec 3<>in1 4<>in2
timeout 60 "$T" lock "$D/L/x/y.lock" --hold-stdin <in1 >out1 2>err1 3>&- 4>&- &
pids+=($!); p1=$!
for _ in $(seq 100); do grep -q locked out1 2>/dev/null && break; sleep 0.1; done
grep -q locked out1 || fail "first lock did not print locked: $(cat out1 err1)"
[[ -d "$D/L/x" && -f "$D/L/x/y.lock" && ! -s "$D/L/x/y.lock" ]] || fail "lock did not create the folder and an empty file"
timeout 60 "$T" lock "$D/L/x/y.lock" --hold-stdin <in2 >out2 2>err2 3>&- 4>&- &
pids+=($!); p2=$!
sleep 0.5
[[ ! -s out2 ]] || fail "second process took a held lock: $(cat out2)"
exec 3>&-
wait "$p1" || fail "first lock holder exited non-zero"
for _ in $(seq 100); do grep -q locked out2 2>/dev/null && break; sleep 0.1; done
grep -q locked out2 || fail "second lock not taken after the first was released: $(cat err2)"
exec 4>&-
wait "$p2" || fail "second lock holder exited non-zero"

# --- volume queries ---------------------------------------------------------
"$T" volume "$D" | jq -en 'input | .fat == false' >/dev/null || fail "volume of the test folder is FAT"
ZS_TEST_SET=fat=1 "$T" volume "$D" | jq -en 'input | .fat == true' >/dev/null || fail "ZS_TEST_SET=fat=1"
"$T" volume / | jq -en 'input | .removable == false' >/dev/null || fail "/ is removable"

# --- file-list block --------------------------------------------------------
header=1400000000000000000000000000000001000000
got="$("$T" dropfiles | jq -c '[.length, .hex]')"
[[ "$got" == "[22,\"${header}0000\"]" ]] || fail "dropfiles of nothing: $got"
u16() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | od -An -tx1 | tr -d ' \n'; }
want="${header}$(u16 'C:\a')0000$(u16 'C:\b')00000000"
got="$("$T" dropfiles 'C:\a' '\\?\C:\b' | jq -r .hex)"
[[ "$got" == "$want" ]] || fail "dropfiles of two paths: $got, want $want"

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "file primitives: all checks passed"
