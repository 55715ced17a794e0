#!/usr/bin/env bash
# marks.sqlite as the sqlite3 shell sees it, chunked batch reads in the SQL
# trace, marks found by identity after an outside move, folder re-keying.
set -uo pipefail
T="$ZS_BIN/zs-tool"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
D=$(mktemp -d); trap 'rm -rf "$D"' EXIT
R="$D/R"; P="$D/p"; mkdir -p "$P"
q() { sqlite3 "$R/marks.sqlite" "$1"; }
row() { q "SELECT rating, rating_rev, picked, picked_rev FROM marks WHERE path_key = '$1'"; }

"$T" marks rate --root "$R" --rating 9 "$P/a" "$P/b" "$P/c" >/dev/null || fail "rate"
for n in a b c; do [[ $(row "$P/$n") == "5|1|0|" ]] || fail "row $n: $(row "$P/$n")"; done
[[ $(q "SELECT value FROM meta WHERE key = 'next_rev'") == 2 ]] || fail "next_rev"
q "SELECT value FROM meta WHERE key = 'store_uuid'" |
  grep -Eq '^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$' || fail "store_uuid"
[[ $(q "PRAGMA journal_mode") == delete ]] || fail "journal_mode"
"$T" marks pick --root "$R" "$P/a" >/dev/null
[[ $(row "$P/a") == "5|1|1|2" ]] || fail "pick: $(row "$P/a")"

# 1,201 paths, 3 marked: three statements of 500, 500 and 201 placeholders.
paths=(); for i in $(seq 0 1200); do paths+=("$P/IMG_$i.CR3"); done
"$T" marks rate --root "$R" --rating 2 "$P/IMG_0.CR3" "$P/IMG_700.CR3" "$P/IMG_1200.CR3" >/dev/null
out=$("$T" marks read-batch --root "$R" --trace-sql "${paths[@]}" 2>"$D/trace")
[[ $(jq 'keys | length' <<<"$out") == 3 ]] || fail "read-batch keys: $out"
mapfile -t sel < <(grep -F 'WHERE path_key IN (' "$D/trace")
[[ ${#sel[@]} == 3 ]] || fail "expected 3 batch statements, got ${#sel[@]}"
want=(500 500 201)
for i in 0 1 2; do
  s=${sel[$i]:-}
  n=$(grep -o '?[0-9]*' <<<"$s" | wc -l)
  [[ $n == "${want[$i]}" && $s == *"IN (?1,?2,"* && $s == *",?${want[$i]})" ]] || fail "statement $i has $n placeholders"
done

# An outside mv: by-identity finds the row of the old name.
echo x >"$P/x.jpg"
"$T" marks rate --root "$R" --rating 4 "$P/x.jpg" >/dev/null
mv "$P/x.jpg" "$P/y.jpg"
[[ $("$T" marks by-identity --root "$R" "$P/y.jpg" | jq -c '[.rating, .picked]') == "[4,false]" ]] || fail "by-identity"

# Re-keying moves whole components only; exact names on this platform.
"$T" marks rate --root "$R" --rating 1 "$P/S/Day1/x" "$P/S/Day10/x" "$P/S/day1/x" >/dev/null
[[ $("$T" marks rekey --root "$R" "$P/S/Day1" "$P/S/Day 1" | jq .count) == 1 ]] || fail "rekey count"
[[ $(q "SELECT display_path FROM marks WHERE display_path LIKE '$P/S/%' ORDER BY 1" | tr '\n' '|') == \
   "$P/S/Day 1/x|$P/S/Day10/x|$P/S/day1/x|" ]] || fail "rekey rows"

exit $((failures > 0))
