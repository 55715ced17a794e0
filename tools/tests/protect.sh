#!/usr/bin/env bash
# protect/unprotect through zs-tool: round trips, damaged input, key file
# rights, racing first use, another user's configuration.
set -uo pipefail
T="$ZS_BIN/zs-tool"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
W="$(mktemp -d)"
trap 'rm -rf "$W"' EXIT
export XDG_CONFIG_HOME="$W/cfg"
KEY="$XDG_CONFIG_HOME/zelnor-select/protect.key"

for n in 0 1 31 32 33 65536 $((RANDOM * 16)) 1048576; do
  head -c "$n" /dev/urandom > "$W/plain"
  "$T" protect < "$W/plain" > "$W/a" || { fail "protect $n"; continue; }
  "$T" protect < "$W/plain" > "$W/b"
  cmp -s "$W/a" "$W/b" && fail "two protections of $n bytes are equal"
  "$T" unprotect < "$W/a" | cmp -s - "$W/plain" || fail "round trip of $n bytes"
done

: > "$W/empty"
out="$("$T" unprotect < "$W/empty" 2>&1 >/dev/null)"; rc=$?
[[ $rc == 1 && "$(jq -r .error <<<"$out")" == "empty DPAPI ciphertext" ]] || fail "empty unprotect: $rc $out"

# Every single flipped byte is refused with no output.
printf 'secret token value' > "$W/plain"
"$T" protect < "$W/plain" > "$W/sealed"
size=$(stat -c %s "$W/sealed")
for ((i = 0; i < size; i++)); do
  cp "$W/sealed" "$W/bad"
  byte=$(od -An -tu1 -j "$i" -N1 "$W/sealed" | tr -d ' ')
  printf "$(printf '\\%03o' $((byte ^ 0x80)))" | dd of="$W/bad" bs=1 seek="$i" conv=notrunc status=none
  cmp -s "$W/sealed" "$W/bad" && fail "byte $i not flipped"
  if "$T" unprotect < "$W/bad" > "$W/out" 2>/dev/null; then fail "flipped byte $i accepted"; fi
  [[ -s "$W/out" ]] && fail "flipped byte $i gave output"
done

[[ "$(stat -c %a "$KEY")" == 600 ]] || fail "key mode $(stat -c %a "$KEY")"
[[ "$(stat -c %a "$(dirname "$KEY")")" == 700 ]] || fail "key folder mode"
XDG_CONFIG_HOME="$W/other" "$T" unprotect < "$W/sealed" >/dev/null 2>&1 && fail "another configuration unprotected"

# Eight first uses at once keep one key that opens all their values.
export XDG_CONFIG_HOME="$W/race"
for i in $(seq 8); do (printf 'value %s' "$i" | "$T" protect > "$W/race.$i") & done
wait
for i in $(seq 8); do
  [[ "$("$T" unprotect < "$W/race.$i")" == "value $i" ]] || fail "racing value $i does not open"
done
[[ $(ls -A "$W/race/zelnor-select" | wc -l) == 1 ]] || fail "left-over files: $(ls -A "$W/race/zelnor-select")"

chmod 644 "$W/race/zelnor-select/protect.key"
"$T" protect < "$W/plain" >/dev/null 2>&1 && fail "mode 644 key accepted"
"$T" unprotect < "$W/race.1" >/dev/null 2>&1 && fail "mode 644 key used to unprotect"

exit $((failures > 0))
