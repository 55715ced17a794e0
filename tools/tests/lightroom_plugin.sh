#!/usr/bin/env bash
# ctest-parts: manifest transfer decode watcher import share strict
# The Lightroom plug-in's Lua files under lua5.1 against the mock SDK of
# zs-win32/lightroom-plugin/tests: one part (a scenario file) per argument,
# every case of it required to pass; "decode" also compares the plug-in's
# decoder with jq over the request files the program writes.
set -uo pipefail
REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
PLUGIN="$REPO/zs-win32/lightroom-plugin"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
command -v lua5.1 >/dev/null || { echo "lua5.1 is needed (scripts/deps.txt)" >&2; exit 1; }
T="$(mktemp -d)"
trap 'rm -rf "$T"' EXIT

run_part() { # scenario: every case line must say ok
  local out rc
  out="$(cd "$PLUGIN" && lua5.1 tests/run.lua "$1" 2>&1)"
  rc=$?
  local cases
  cases="$(grep -c '"ok":' <<<"$out")"
  [[ $rc -eq 0 && "$cases" -gt 0 ]] || fail "$1: $(grep -E '"ok":false|violation|taskError|^lua' <<<"$out" | cut -c1-2000)"
  echo "$1: $cases case(s)"
}

for part in "${@:-manifest transfer decode watcher import share strict}"; do
  for p in $part; do
    case "$p" in
      decode)
        # The program's golden request, and requests whose paths hold non-ASCII,
        # control and non-BMP characters, written by jq and by hand with escapes.
        sed -e 's|@ID@|0f8fad5b-d9cb-469f-a165-70867728950e|g' -e "s|@T@|$T|g" \
          "$REPO/tools/tests/golden/lightroom-request.json" >"$T/golden.request.json"
        jq -n '{id: "x", version: 1, store: "s", photos: [{path: "/p/Åsa/\u0001\u001f\u007f/😀 ü.jpg", rating: 5,
          identity: {size: 12345678901, modified: 1.25, created: -3}, picked: false}], copies: true}' >"$T/jq.request.json"
        printf '{"id":"x","photos":[{"path":"C:\\\\Users\\\\\\u00c5sa\\/\\ud83d\\ude00\\t\\"q\\".jpg","n":[-0.5e1,1E2,0]}],"store":"\\u0000"}' \
          >"$T/escaped.request.json"
        files="$T/golden.request.json"$'\n'"$T/jq.request.json"$'\n'"$T/escaped.request.json"
        out="$(cd "$PLUGIN" && ZS_LR_DECODE_FILES="$files" lua5.1 tests/run.lua decode 2>&1)" || fail "decode: $out"
        while IFS= read -r f; do
          want="$(jq -cS 'walk(if type == "number" then (. * 1000 | round) else . end)' "$f")"
          got="$(jq -c --arg f "$f" 'select(.file == $f) | .value' <<<"$out")"
          [[ "$got" == "$want" ]] || fail "decode $(basename "$f"): got $got, want $want"
        done <<<"$files"
        echo "decode: 3 files"
        ;;
      *) run_part "$p" ;;
    esac
  done
done
[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "lightroom plug-in: ok"
