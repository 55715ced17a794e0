# Sourced after invoke_env.bash: one zs-invoke per call, lines sent one at a
# time, and readers of the answers.
OUT=""
# open_invoke [zs-invoke flags...]: starts one zs-invoke (with the caller's
# environment); send LINE writes a line, await ID reads up to its answer
# (kept in OUT; event lines read on the way are kept in EVENTS), ask LINE
# does both; await_event reads up to the next event line; close_invoke ends it.
# Lines of the test doubles ({"dialog":…}, {"drag":…}, {"print":…}) read on
# the way are kept in SIDE.
EVENTS=""
SIDE=""
open_invoke() {
  OUT=""
  EVENTS=""
  SIDE=""
  coproc CI { "$I" "$@"; }
}
send() { printf '%s\n' "$1" >&"${CI[1]}"; }
# A hang is caught here; the limit is generous because sanitizer builds on a
# loaded machine can take minutes over a large import.
await() {
  local got
  while IFS= read -r -t "${ZS_AWAIT_SECONDS:-300}" got <&"${CI[0]}"; do
    [[ "$got" == '{"event":'* ]] && EVENTS+="$got"$'\n'
    [[ "$got" != '{"event":'* && "$got" != '{"id":'* ]] && SIDE+="$got"$'\n'
    [[ "$got" == "{\"id\":$1,"* ]] && { OUT+="$got"$'\n'; return 0; }
  done
  fail "no answer to line $1"
}
await_event() {
  local got
  while IFS= read -r -t "${ZS_AWAIT_SECONDS:-300}" got <&"${CI[0]}"; do
    [[ "$got" == '{"id":'* ]] && OUT+="$got"$'\n'
    [[ "$got" == '{"event":'* ]] && { EVENTS+="$got"$'\n'; return 0; }
  done
  fail "no event"
}
ask() { send "$1"; await "$(jq -c .id <<<"$1")"; }
close_invoke() {
  exec {CI[1]}>&-
  wait "$CI_PID" 2>/dev/null
}
# call [zs-invoke flags...] [--] LINES...: one zs-invoke; each line is sent once
# the answer to the one before it arrived. Without "--" only leading "--flag"
# words are flags.
call() {
  local flags=() line
  if [[ " $* " == *" -- "* ]]; then
    while [[ "$1" != -- ]]; do flags+=("$1"); shift; done
    shift
  else
    while [[ "${1:-}" == --* ]]; do flags+=("$1"); shift; done
  fi
  open_invoke "${flags[@]}"
  for line in "$@"; do ask "$line"; done
  close_invoke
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
