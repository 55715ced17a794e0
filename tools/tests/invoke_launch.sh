#!/usr/bin/env bash
# The launch target as the program finds it, through zs-invoke --launch.
set -uo pipefail
I="$ZS_BIN/zs-invoke"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

T="$(mktemp -d)"
trap 'rm -rf "$T"' EXIT
export HOME="$T/home" XDG_DATA_HOME="$T/xdg-data" XDG_CONFIG_HOME="$T/xdg-config" \
  XDG_CACHE_HOME="$T/xdg-cache" XDG_RUNTIME_DIR="$T/xdg-run" QUILLMAR_GALLERY_WORK_ROOT="$T/root"
unset ZELNOR_SELECT_GALLERY_ORIGIN QUILLMAR_GALLERY_ORIGIN ZS_TEST_SET
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$T/sub" "$T/last"
chmod 700 "$XDG_RUNTIME_DIR"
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
