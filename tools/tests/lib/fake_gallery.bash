# Sourced after invoke_env.bash: fake-gallery processes of one check, each on
# 127.0.0.1 with a TLS listener beside the plain one (test CA made at test
# time), all stopped when the script ends.
FG="$ZS_BIN/fake-gallery"
FAKE_PIDS=()
FAKE_PID=""
stop_fakes() {
  local p
  for p in "${FAKE_PIDS[@]}"; do kill "$p" 2>/dev/null; done
  FAKE_PIDS=()
}
trap 'stop_fakes; rm -rf "$T"' EXIT

# fake_certs [DIR [HOST]]: a test CA (DIR/ca.pem) and a certificate and key
# (DIR/cert.pem, DIR/key.pem) for HOST, "www." HOST and 127.0.0.1 signed by it;
# DIR defaults to $T/certs, HOST to the service's host. Made once per DIR.
fake_certs() {
  local dir="${1:-$T/certs}"
  [[ -s "$dir/ca.pem" && -s "$dir/cert.pem" ]] && return 0
  "$FG" --make-certs "$dir" ${2:+--host "$2"} || { fail "make-certs $dir"; return 1; }
}

# start_fake [--name NAME] [--plain] [--certs DIR] [FAKE-GALLERY FLAGS...]:
# one fake with the scenario $T/NAME.json ("{}" when there is none), its log in
# $T/NAME.log and its output in $T/NAME.out and $T/NAME.err (NAME "fake" by
# default), serving TLS beside plain HTTP on DIR's certificate ($T/certs, made
# when missing) unless --plain. Returns once it listens. Sets P and Q (the
# plain and the TLS port; Q empty with --plain), LOOP (the plain origin) and
# FAKE_PID.
start_fake() {
  local name=fake tls=1 certs="$T/certs"
  while (($#)); do
    case "$1" in
      --name) name="$2"; shift 2 ;;
      --plain) tls=0; shift ;;
      --certs) certs="$2"; shift 2 ;;
      *) break ;;
    esac
  done
  [[ -f "$T/$name.json" ]] || echo '{}' >"$T/$name.json"
  local args=(--port 0 --scenario "$T/$name.json" --log "$T/$name.log")
  if ((tls)); then
    fake_certs "$certs" || return 1
    args+=(--tls "$certs/cert.pem" "$certs/key.pem")
  fi
  : >"$T/$name.out"
  "$FG" "${args[@]}" "$@" >"$T/$name.out" 2>"$T/$name.err" </dev/null &
  FAKE_PID=$!
  FAKE_PIDS+=("$FAKE_PID")
  P="" Q="" LOOP=""
  # The one line it prints once both listeners are up; a sanitizer build on a
  # loaded machine can take seconds to get there.
  local _
  for _ in $(seq 600); do
    P="$(jq -r '.origin // empty' "$T/$name.out" 2>/dev/null | sed 's/.*://')"
    [[ -n "$P" ]] && break
    kill -0 "$FAKE_PID" 2>/dev/null || break
    sleep 0.05
  done
  Q="$(jq -r '.tlsOrigin // empty' "$T/$name.out" 2>/dev/null | sed 's/.*://')"
  local up=1
  [[ "$P" =~ ^[0-9]+$ ]] || up=0
  ((tls)) && ! [[ "$Q" =~ ^[0-9]+$ ]] && up=0
  if ((!up)); then
    fail "fake-gallery $name did not start: $(cat "$T/$name.err")"
    return 1
  fi
  LOOP="http://127.0.0.1:$P"
}

# stop_fake [PID]: stops one fake (by default the last one started) and waits for it.
stop_fake() {
  local pid="${1:-$FAKE_PID}" p kept=()
  [[ -n "$pid" ]] || return 0
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  for p in "${FAKE_PIDS[@]}"; do [[ "$p" == "$pid" ]] || kept+=("$p"); done
  FAKE_PIDS=("${kept[@]}")
  return 0
}
