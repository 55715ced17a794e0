# Sourced after invoke_env.bash: one zs-invoke per call, lines sent one at a
# time, and readers of the answers.
OUT=""
# call [zs-invoke flags...] [--] LINES...: each line is sent once the answer to
# the one before it arrived; OUT holds every answer line. Without "--" only
# leading "--flag" words are flags.
call() {
  local flags=() line got id
  if [[ " $* " == *" -- "* ]]; then
    while [[ "$1" != -- ]]; do flags+=("$1"); shift; done
    shift
  else
    while [[ "${1:-}" == --* ]]; do flags+=("$1"); shift; done
  fi
  OUT=""
  coproc CI { "$I" "${flags[@]}"; }
  for line in "$@"; do
    id="$(jq -c .id <<<"$line")"
    printf '%s\n' "$line" >&"${CI[1]}"
    while IFS= read -r -t 30 got <&"${CI[0]}"; do
      [[ "$got" == "{\"id\":$id,"* ]] && { OUT+="$got"$'\n'; break; }
    done
  done
  exec {CI[1]}>&-
  wait "$CI_PID" 2>/dev/null
}
# ok ID: the answer's value, the whole line of an image answer, or {err: ...}.
ok() { jq -c --argjson id "$1" 'select(.id == $id) | if has("ok") then .ok elif has("status") then . else {err: .err} end' <<<"$OUT"; }
expect() { # id jq-filter want label
  local got; got="$(ok "$1" | jq -c "$2")"
  [[ "$got" == "$3" ]] || fail "$4: got $got, want $3"
}
cmd() { jq -cn --argjson id "$1" --arg c "$2" --argjson a "$3" '{id: $id, cmd: $c, args: $a}'; }
reg() { jq -cn --argjson id "$1" '{id: $id, register: $ARGS.positional}' --args "${@:2}"; }
img() { jq -cn --argjson id "$1" --arg p "$2" '{id: $id, img: $p}'; }
