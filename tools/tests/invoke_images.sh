#!/usr/bin/env bash
# zsimg image lines through zs-invoke: budgets, threads, coalescing, the stored tier and previews.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
mkdir -p "$T/F"

run() { "$I" "$@" | grep '^{"id":'; }
line() { grep -m1 "^{\"id\":$1," <<<"$OUT"; }
field() { line "$1" | jq -c "$2"; }
header() { line "$1" | jq -r --arg n "$2" '[.headers[] | select(.[0] == $n) | .[1]] | first // "absent"'; }

# Budgets (phys_mem in bytes).
for c in "17179869184 268435456 268435456" "2147483648 67108864 67108864" "0 134217728 134217728" \
  "68719476736 536870912 536870912" "4294967328 67108864 67108865"; do
  set -- $c
  OUT="$(printf '%s\n' '{"id":1,"stats":true}' | ZS_TEST_SET="phys_mem=$1" run --no-data-root)"
  got="$(field 1 '.ok.budgets | [.thumbnails, .previews]')"
  [[ "$got" == "[$2,$3]" ]] || fail "phys_mem=$1: budgets $got"
done

# Thread names per core count.
for cores in 2 8; do
  fifo="$T/in-$cores"
  mkfifo "$fifo"
  ZS_TEST_SET="cores=$cores" "$I" --no-data-root <"$fifo" >"$T/out-$cores" &
  pid=$!
  exec 3>"$fifo"
  # The decode workers start with the first picture asked for (an unknown one here).
  echo '{"id":1,"img":"/preview/9?active=1"}' >&3
  for _ in $(seq 600); do grep -q '"id":1' "$T/out-$cores" && break; sleep 0.05; done
  # A thread names itself once it runs, which a loaded machine can delay.
  want_workers=$((cores - 1))
  for _ in $(seq 600); do
    names="$(cat /proc/$pid/task/*/comm | sort | tr '\n' ' ')"
    [[ "$(grep -o 'zsimg-decode-[0-9]*' <<<"$names" | sort -u | wc -l)" -ge "$want_workers" &&
      "$names" == *"zsimg-writes "* && "$names" == *"zsimg-cache-3 "* ]] && break
    sleep 0.05
  done
  exec 3>&-
  wait $pid
  [[ "$(grep -o 'zsimg-decode-[0-9]*' <<<"$names" | sort -u | wc -l)" == "$want_workers" ]] ||
    fail "cores=$cores: workers in $names"
  [[ "$names" == *"zsimg-decode-$((want_workers - 1)) "* ]] || fail "cores=$cores: last worker missing: $names"
  [[ "$(grep -o 'zsimg-writes' <<<"$names" | wc -l)" == 1 ]] || fail "cores=$cores: one writer: $names"
  for i in 0 1 2 3; do [[ "$names" == *"zsimg-cache-$i "* ]] || fail "cores=$cores: zsimg-cache-$i"; done
done

# Photos: 48x32 JPEGs, decoded by the real renderer.
printf 'P6\n48 32\n255\n' >"$T/p.ppm"
head -c $((48 * 32 * 3)) /dev/urandom >>"$T/p.ppm"
cjpeg -quality 80 "$T/p.ppm" >"$T/F/IMG_1.jpg" 2>/dev/null || fail "cjpeg"
cp "$T/F/IMG_1.jpg" "$T/F/IMG_2.jpg"

# Eight equal requests with a slow renderer: one call, one decode, seven coalesced.
{
  echo "{\"id\":1,\"register\":[\"$T/F/IMG_2.jpg\"]}"
  for i in $(seq 2 9); do echo "{\"id\":$i,\"img\":\"/thumb/1?v=a&near=1\"}"; done
  echo '{"id":10,"idle":true}'
  echo '{"id":11,"stats":true}'
} >"$T/coalesce.in"
OUT="$(ZS_TEST_SET=decode_delay_ms=200 run --no-data-root <"$T/coalesce.in")"
statuses="$(for i in $(seq 2 9); do header $i X-Cache-Status; done | sort | uniq -c | tr -s ' ' | tr '\n' ';')"
[[ "$statuses" == " 7 coalesced; 1 decode;" ]] || fail "coalescing: $statuses"
[[ "$(for i in $(seq 2 9); do field $i .sha256; done | sort -u | wc -l)" == 1 ]] || fail "coalesced bytes differ"
[[ "$(field 11 .ok.renderer_calls)" == 1 ]] || fail "renderer calls $(field 11 .ok.renderer_calls)"

# Stored tier across runs: decode, then sqlite (orientation 1, sniffed size), then ram.
OUT="$(printf '%s\n' "{\"id\":1,\"register\":[\"$T/F/IMG_1.jpg\"]}" '{"id":2,"img":"/thumb/1?v=k"}' \
  '{"id":3,"idle":true}' | run --no-data-root)"
[[ "$(header 2 X-Cache-Status)" == decode ]] || fail "cold thumbnail: $(line 2)"
OUT="$(printf '%s\n' "{\"id\":1,\"register\":[\"$T/F/IMG_1.jpg\"]}" '{"id":2,"img":"/thumb/1?v=k"}' \
  '{"id":3,"idle":true}' '{"id":4,"img":"/thumb/1?v=k"}' | run --no-data-root)"
[[ "$(header 2 X-Cache-Status)" == sqlite ]] || fail "stored thumbnail: $(line 2)"
[[ "$(header 2 X-Photo-Orientation)" == 1 ]] || fail "stored orientation"
[[ "$(header 2 X-Photo-Width)x$(header 2 X-Photo-Height)" == 48x32 ]] || fail "stored size $(line 2)"
[[ "$(header 4 X-Cache-Status)" == ram ]] || fail "second request: $(line 4)"
rows="$(sqlite3 "$T/F/.korvid-cache" 'select name, kind from entries order by 1')"
[[ "$rows" == "IMG_1.jpg|thumb640-v2"* ]] || fail "rows: $rows"

# A burst of 400 requests over a folder whose cache holds every thumbnail is
# answered from the store: none decodes.
mkdir -p "$T/B"
for i in $(seq 400); do cp "$T/F/IMG_2.jpg" "$T/B/IMG_$i.jpg"; done
# burst [STEP]: the 400 requests, with the queues drained after every STEP of them.
burst() {
  jq -cn --arg d "$T/B" '{id: 1, register: [range(1; 401) | "\($d)/IMG_\(.).jpg"]}'
  for i in $(seq 400); do
    echo "{\"id\":$((i + 1)),\"img\":\"/thumb/$i?v=b\"}"
    ((i % ${1:-400} == 0)) && echo "{\"id\":$((1000 + i)),\"idle\":true}"
  done
  echo '{"id":500,"idle":true}'
  echo '{"id":501,"stats":true}'
}
# Filled in steps small enough for the writer's queue.
OUT="$(burst 40 | run --no-data-root)"
[[ "$(sqlite3 "$T/B/.korvid-cache" 'select count(*) from entries')" == 400 ]] ||
  fail "burst: rows stored $(sqlite3 "$T/B/.korvid-cache" 'select count(*) from entries'), dropped $(field 501 .ok.writes_dropped)"
OUT="$(burst | run --no-data-root)"
statuses="$(for i in $(seq 2 401); do header $i X-Cache-Status; done | sort | uniq -c | tr -s ' ' | tr '\n' ';')"
[[ "$statuses" == " 400 sqlite;" ]] || fail "burst over a full cache: $statuses"

# A RAW thumbnail from its embedded 1600 px preview is stored under its own kind;
# an upright 640 px preview passed through as it stands in the file is not stored.
mkdir -p "$T/R"
"$ZS_BIN/zs-fixtures" raw --layout dng --preview 1600x1067 -o "$T/R/IMG_1.dng" >/dev/null || fail "dng fixture"
"$ZS_BIN/zs-fixtures" raw --layout nef --preview 640x427 --orientation 1 -o "$T/R/IMG_3.nef" >/dev/null ||
  fail "nef fixture"
cp "$T/F/IMG_1.jpg" "$T/R/IMG_1.jpg"
OUT="$(printf '%s\n' "{\"id\":1,\"register\":[\"$T/R/IMG_1.dng\",\"$T/R/IMG_1.jpg\",\"$T/R/IMG_3.nef\"]}" \
  '{"id":2,"img":"/thumb/1"}' '{"id":3,"img":"/thumb/2"}' '{"id":5,"img":"/thumb/3?v=n"}' '{"id":4,"idle":true}' |
  run --no-data-root)"
[[ "$(field 2 .status)/$(field 3 .status)" == 200/200 ]] || fail "raw and jpeg thumbnails: $(line 2) $(line 3)"
[[ "$(field 5 .status) $(header 5 Content-Type) $(header 5 X-Photo-Width)" == "200 image/jpeg 640" ]] ||
  fail "passed-through thumbnail: $(line 5)"
rows="$(sqlite3 "$T/R/.korvid-cache" 'select name, kind from entries order by 1' | tr '\n' ' ')"
[[ "$rows" == "IMG_1.dng|thumb640-v1 IMG_1.jpg|thumb640-v2 " ]] || fail "raw rows: $rows"
# The next run reads it from the photo again, with the same bytes.
sha="$(field 5 .sha256)"
OUT="$(printf '%s\n' "{\"id\":1,\"register\":[\"$T/R/IMG_1.dng\",\"$T/R/IMG_1.jpg\",\"$T/R/IMG_3.nef\"]}" \
  '{"id":5,"img":"/thumb/3?v=n"}' | run --no-data-root)"
[[ "$(header 5 X-Cache-Status) $(field 5 .sha256)" == "decode $sha" ]] || fail "passed-through again: $(line 5)"

# A stored row replaced by a JPEG without a frame header is decoded again.
sqlite3 "$T/F/.korvid-cache" "update entries set data = x'FFD8FFE0000401' where name = 'IMG_1.jpg'"
OUT="$(printf '%s\n' "{\"id\":1,\"register\":[\"$T/F/IMG_1.jpg\"]}" '{"id":2,"img":"/thumb/1"}' | run --no-data-root)"
[[ "$(header 2 X-Cache-Status)" == decode ]] || fail "junk row served: $(line 2)"

# Grid interest through the command: an older revision's tile outside the set is cancelled.
OUT="$(printf '%s\n' "{\"id\":1,\"register\":[\"$T/F/IMG_1.jpg\",\"$T/F/IMG_2.jpg\"]}" \
  '{"id":2,"cmd":"set_grid_interest","args":{"revision":12,"ids":[2]}}' \
  '{"id":3,"cmd":"set_grid_interest","args":{"revision":10,"ids":[1]}}' '{"id":4,"idle":true}' \
  '{"id":5,"img":"/thumb/1?grid=11"}' '{"id":6,"img":"/thumb/2?grid=11"}' '{"id":7,"img":"/thumb/1?grid=12"}' |
  run --no-data-root)"
[[ "$(field 2 .ok)" == null ]] || fail "set_grid_interest: $(line 2)"
[[ "$(field 5 .status)/$(header 5 X-Cache-Status)" == 503/cancelled ]] || fail "stale tile: $(line 5)"
[[ "$(field 6 .status)" == 200 && "$(field 7 .status)" == 200 ]] || fail "kept tiles: $(line 6) $(line 7)"

# Previews never open the folder cache.
mkdir -p "$T/P"
cp "$T/F/IMG_1.jpg" "$T/P/IMG_3.jpg"
if command -v strace >/dev/null; then
  printf '%s\n' "{\"id\":1,\"register\":[\"$T/P/IMG_3.jpg\"]}" '{"id":2,"img":"/preview/1?near=1"}' \
    '{"id":3,"img":"/preview/1?mode=raw&active=1"}' >"$T/prev.in"
  strace -f -e trace=openat -o "$T/strace.txt" "$I" --no-data-root <"$T/prev.in" >"$T/prev.out" 2>/dev/null
  grep -q '"status":200' "$T/prev.out" || fail "preview answer: $(cat "$T/prev.out")"
  ! grep -q "P/.korvid-cache" "$T/strace.txt" || fail "a preview opened the folder cache"
fi

# Grammar and the window rule through the tool.
OUT="$(printf '%s\n' '{"id":1,"img":"//thumb/+42"}' '{"id":2,"img":"/asset/frame-oak.jpg","label":"zelnor-portal"}' \
  '{"id":3,"img":"/asset/frame-oak.jpg","origin":"https://evil.example"}' '{"id":4,"stats":true}' | run --no-data-root)"
[[ "$(field 1 .text)" == '"file id not registered"' ]] || fail "unregistered: $(line 1)"
[[ "$(field 2 .status)" == 403 && "$(header 2 Access-Control-Allow-Origin)" == absent ]] || fail "portal: $(line 2)"
[[ "$(header 3 Access-Control-Allow-Origin)" == absent && "$(header 3 X-Cache-Status)" == embedded ]] ||
  fail "foreign origin: $(line 3)"
[[ "$(field 4 '.ok.pushes | add')" == 0 ]] || fail "pushes: $(line 4)"

exit $((failures > 0))
