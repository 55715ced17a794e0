#!/usr/bin/env bash
# settings.json: the saved document byte for byte, the atomic replace, loading
# rules that need the file system, and the failure of a blocked replace.
set -uo pipefail
T="$ZS_BIN/zs-tool"
HERE=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
D=$(mktemp -d); trap 'rm -rf "$D"' EXIT

INPUT='{"sidebarWidth":100,"thumbnailSize":400,"theme":"Dark","photoSortOrder":{"dateTaken":null},"copyDestinationsByFolder":{"b":"1","a":"2"},"favoriteFolders":["/x/ä"]}'
"$T" settings save --root "$D/R" "$INPUT" >/dev/null || fail "save exited non-zero"
cmp -s "$D/R/settings.json" "$HERE/golden/storage-settings.json" || fail "settings.json differs from the golden file"

# The temporary sibling is renamed over the file, and none is left.
if command -v strace >/dev/null; then
  trace=$(strace -f -e trace=rename,renameat2 "$T" settings save --root "$D/R" "$INPUT" 2>&1 >/dev/null)
  grep -Eq "^rename(at2)?\(.*\"$D/R/\.settings-[0-9a-f]{32}\.tmp\", .*\"$D/R/settings\.json\".*= 0" <<<"$trace" ||
    fail "no rename of .settings-<hex>.tmp over settings.json in: $trace"
else
  fail "strace missing"
fi
[[ $(ls -A "$D/R") == "settings.json" ]] || fail "left behind: $(ls -A "$D/R")"

# Loading never writes; a missing file loads the defaults.
defaults=$("$T" settings load --root "$D/none" | jq -c .)
[[ ! -e "$D/none" ]] || fail "load created the data root"
[[ $(jq -r .sidebarWidth <<<"$defaults") == 265 ]] || fail "defaults: $defaults"

# Integer 300 comes back as 300.0; unknown keys are dropped at the next save.
mkdir -p "$D/S"
printf '{"sidebarWidth":300,"extra":1}\n' >"$D/S/settings.json"
"$T" settings save --root "$D/S" "$("$T" settings load --root "$D/S")" >/dev/null || fail "resave"
grep -q '"sidebarWidth": 300.0,' "$D/S/settings.json" || fail "300 not written as 300.0"
grep -q extra "$D/S/settings.json" && fail "unknown key kept"

# A folder in the way: exit 1 with the OS text, no temporary left.
mkdir -p "$D/F/settings.json"
err=$("$T" settings save --root "$D/F" '{}' 2>&1 >/dev/null); rc=$?
[[ $rc == 1 && $(jq -r .error <<<"$err") == "Is a directory" ]] || fail "folder in the way: $rc $err"
[[ $(ls -A "$D/F") == "settings.json" ]] || fail "temporary left: $(ls -A "$D/F")"

# An invalid file survives the first save as settings.json.invalid-<secs>.
mkdir -p "$D/I"
printf '{"theme":"light","theme":"dark"}' >"$D/I/settings.json"
[[ $("$T" settings load --root "$D/I" | jq -r .theme) == dark ]] || fail "repeated theme loaded"
"$T" settings save --root "$D/I" '{"theme":"system"}' >/dev/null || fail "save over invalid"
aside=$(ls "$D/I" | grep -E '^settings\.json\.invalid-[0-9]+$')
[[ -n "$aside" && $(cat "$D/I/$aside") == '{"theme":"light","theme":"dark"}' ]] || fail "invalid file not kept: $(ls "$D/I")"

exit $((failures > 0))
