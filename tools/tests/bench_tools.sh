#!/usr/bin/env bash
# The tools the benchmarks rely on: zs-invoke --timing answers, zs-tool
# read-ranges (byte counts, short and failed reads) and zs-tool evict.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
Z="$ZS_BIN/zs-tool"
mkdir -p "$T/F"
"$ZS_BIN/zs-fixtures" jpeg --size 320x200 -o "$T/F/a.jpg" >/dev/null

# --timing: answers, errors and image answers carry both times; image answers
# leave out the digest. Without the flag nothing changes.
in="$(printf '%s\n' "{\"id\":1,\"cmd\":\"open_catalog\",\"args\":{\"path\":\"$T/F\"}}" \
  '{"id":2,"cmd":"no_such_command","args":{}}')"
OUT="$("$I" --timing --no-window <<<"$in" | grep '^{"id":')"
for id in 1 2; do
  l="$(grep -m1 "^{\"id\":$id," <<<"$OUT")"
  jq -en 'input | (.elapsed_us | type == "number") and (.done_us | type == "number") and .elapsed_us >= 0 and .done_us >= .elapsed_us' \
    <<<"$l" >/dev/null || fail "timing members of answer $id: $l"
done
jq -en 'input | .ok.photos | length == 1' <<<"$(grep -m1 '^{"id":1,' <<<"$OUT")" >/dev/null || fail "timed open_catalog answer: $OUT"
jq -en 'input | .err | type == "string"' <<<"$(grep -m1 '^{"id":2,' <<<"$OUT")" >/dev/null || fail "timed error answer: $OUT"
v="$(grep -m1 '^{"id":1,' <<<"$OUT" | jq -r '.ok.photos[0].versionKey')"
# A registered path (answered before the next line is read), its thumbnail, an unknown id.
in="$(printf '%s\n' "{\"id\":1,\"register\":[\"$T/F/a.jpg\"]}" \
  "{\"id\":2,\"img\":\"/thumb/1?v=$v\"}" '{"id":3,"img":"/thumb/99?v=1_2_3"}')"
for mode in timed plain; do
  flags=(--no-window)
  [[ $mode == timed ]] && flags+=(--timing)
  OUT="$("$I" "${flags[@]}" <<<"$in" | grep '^{"id":')"
  img="$(grep -m1 '^{"id":2,' <<<"$OUT")"
  miss="$(grep -m1 '^{"id":3,' <<<"$OUT")"
  jq -en 'input | .status == 200 and .bytes > 0' <<<"$img" >/dev/null || fail "$mode image answer: $img"
  jq -en 'input | .status >= 400' <<<"$miss" >/dev/null || fail "$mode unknown id: $miss"
  if [[ $mode == timed ]]; then
    jq -en 'input | has("elapsed_us") and has("done_us") and (has("sha256") | not) and (.headers | length > 0)' <<<"$img" >/dev/null ||
      fail "timed image answer members: $img"
    jq -en 'input | has("elapsed_us")' <<<"$miss" >/dev/null || fail "timed error image answer: $miss"
  else
    jq -en 'input | (has("elapsed_us") | not) and (.sha256 | length == 64)' <<<"$img" >/dev/null || fail "plain image answer: $img"
  fi
done

# read-ranges: every byte of every range, on several threads; a range past the
# end of its file and a missing file count as errors, not as bytes read.
head -c 100000 /dev/urandom >"$T/r.bin"
{
  echo "0 100000 $T/r.bin"
  echo "4096 5000 $T/r.bin"
  for i in $(seq 1 20); do echo "$((i * 1000)) 777 $T/r.bin"; done
} >"$T/ok.list"
r="$("$Z" read-ranges --threads 3 "$T/ok.list")" || fail "read-ranges exit: $r"
jq -en 'input | .ranges == 22 and .threads == 3 and .errors == 0 and .bytes == (100000 + 5000 + 20 * 777)
       and (.perRangeMs | length == 22)' <<<"$r" >/dev/null || fail "read-ranges counts: $(jq -c 'del(.perRangeMs)' <<<"$r")"
printf '%s\n' "99000 5000 $T/r.bin" "0 10 $T/missing.bin" "0 10 $T/r.bin" >"$T/bad.list"
r="$("$Z" read-ranges "$T/bad.list")" || fail "read-ranges exit on bad ranges"
jq -en 'input | .errors == 2 and .bytes == 1010' <<<"$r" >/dev/null || fail "read-ranges errors: $(jq -c 'del(.perRangeMs)' <<<"$r")"
for garbled in "12 x" "a 10 $T/r.bin" "0 -5 $T/r.bin" "0 99999999999 $T/r.bin"; do
  echo "$garbled" >"$T/garbled.list"
  "$Z" read-ranges "$T/garbled.list" >/dev/null 2>&1
  [[ $? -eq 1 ]] || fail "read-ranges did not refuse the line '$garbled' (exit 1, no crash)"
done
"$Z" read-ranges --threads 0 "$T/ok.list" >/dev/null 2>&1 && fail "read-ranges took --threads 0"

# evict: files, folders (every file below) and lists; a missing file fails.
mkdir -p "$T/E/sub"
head -c 65536 /dev/urandom >"$T/E/a"
head -c 4096 /dev/urandom >"$T/E/sub/b"
cat "$T/E/a" "$T/E/sub/b" >/dev/null
r="$("$Z" evict "$T/E")" || fail "evict folder exit: $r"
jq -en 'input | .files == 2 and .bytes == 69632 and .residentAfter <= .residentBefore' <<<"$r" >/dev/null || fail "evict folder: $r"
echo "$T/E/a" >"$T/evict.list"
r="$("$Z" evict --list "$T/evict.list" "$T/E/sub/b")" || fail "evict list exit: $r"
jq -en 'input | .files == 2 and .bytes == 69632' <<<"$r" >/dev/null || fail "evict list: $r"
"$Z" evict "$T/E/none" >/dev/null 2>&1 && fail "evict of a missing file succeeded"
"$Z" evict >/dev/null 2>&1 && fail "evict without paths succeeded"

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "bench tools: ok"
