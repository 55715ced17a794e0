#!/usr/bin/env bash
# The launch target as the program finds it, through zs-invoke --launch.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
mkdir -p "$T/sub" "$T/last"
: >"$T/a.jpg"

target() { # args... : the answer of get_initial_launch_target
  echo '{"id":1,"cmd":"get_initial_launch_target"}' | "$I" --launch "$@" | grep '^{"id":1,' | jq -c '.ok // .err'
}
check() { # want label args...
  local want="$1" label="$2"; shift 2
  local got; got="$(target "$@")"
  [[ "$got" == "$want" ]] || fail "$label: got $got, want $want"
}

check "{\"path\":\"$T/a.jpg\",\"openSinglePhoto\":true}" "empty, --, relative file" "" -- a.jpg --cwd "$T"
check "{\"path\":\"$T/sub\",\"openSinglePhoto\":false}" "missing, then folder" missing "$T/sub" --cwd "$T"
mkdir -p "$T/dd/--"
check "{\"path\":\"$T/dd/--\",\"openSinglePhoto\":false}" "a second -- is a candidate" -- -- --cwd "$T/dd"
check "{\"path\":\"$T/a.jpg\",\"openSinglePhoto\":true}" "only the second exists" nope.jpg a.jpg --cwd "$T"

# A target deleted after start-up gives way to the last browsed folder.
: >"$T/gone.jpg"
coproc INV { "$I" --launch gone.jpg --cwd "$T"; }
echo "{\"id\":1,\"cmd\":\"get_settings\"}" >&"${INV[1]}"
read -r line <&"${INV[0]}"
settings="$(jq -c --arg f "$T/last" '.ok | .lastBrowseFolder = $f' <<<"$line")"
echo "{\"id\":2,\"cmd\":\"save_settings\",\"args\":{\"settings\":$settings}}" >&"${INV[1]}"
read -r line <&"${INV[0]}"
[[ "$line" == '{"id":2,"ok":'* ]] || fail "save_settings: $line"
rm "$T/gone.jpg"
echo '{"id":3,"cmd":"get_initial_launch_target"}' >&"${INV[1]}"
read -r line <&"${INV[0]}"
got="$(jq -c .ok <<<"$line")"
[[ "$got" == "{\"path\":\"$T/last\",\"openSinglePhoto\":false}" ]] || fail "deleted target: $got"
exec {INV[1]}>&-
wait "$INV_PID" 2>/dev/null

[[ $failures -eq 0 ]] && echo "invoke_launch: all passed"
exit $((failures > 0))
