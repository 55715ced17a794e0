#!/usr/bin/env bash
# zs-ui-harness: token on every listener, loopback only, commands through the real dispatcher.
set -euo pipefail
H="$ZS_BIN/zs-ui-harness"
[[ -x "$H" ]] || { echo "zs-ui-harness not built"; exit 1; }
tmp="$(mktemp -d)"
mkfifo "$tmp/in"
"$H" --work-root "$tmp/wr" <"$tmp/in" >"$tmp/out" 2>"$tmp/err" &
pid=$!
exec 3>"$tmp/in"  # the harness runs until this closes
trap 'exec 3>&- 2>/dev/null; kill "$pid" 2>/dev/null || true; rm -rf "$tmp"' EXIT
for _ in $(seq 100); do [[ -s "$tmp/out" ]] && break; sleep 0.05; done
app_url=$(jq -r .appUrl "$tmp/out"); origin=${app_url%/index.html}
app_port=$(jq -r .appPort "$tmp/out"); img_port=$(jq -r .imagePort "$tmp/out")
fail() { echo "FAIL: $*"; exit 1; }

for url in "http://127.0.0.1:$app_port/index.html" "http://127.0.0.1:$img_port/asset/frame-oak.jpg" \
           "http://localhost:$app_port/index.html" "http://twrong.localhost:$app_port/index.html"; do
  code=$(curl -s -o /dev/null -w '%{http_code}' "$url")
  [[ "$code" == 403 ]] || fail "$url gave $code"
done
code=$(curl -s -o /dev/null -w '%{http_code}' -X POST "http://127.0.0.1:$app_port/__zs/invoke" -d '{"cmd":"app_info","args":{}}')
[[ "$code" == 403 ]] || fail "invoke without token gave $code"

for port in "$app_port" "$img_port"; do
  listen=$(ss -ltnH "sport = :$port" | awk '{print $4}')
  [[ "$listen" == "127.0.0.1:$port" ]] || fail "port $port listens on '$listen'"
done

got=$(curl -s -X POST "$origin/__zs/invoke" -d '{"cmd":"app_info","args":{}}')
want='{"ok":true,"value":{"productName":"Zelnor Select","version":"1.8.5","build":123,"platform":"linux","protocolScheme":"zsimg"}}'
[[ "$got" == "$want" ]] || fail "app_info: $got"
got=$(curl -s -X POST "$origin/__zs/invoke" -d '{"cmd":"open_catalog","args":{}}')
[[ $(jq -r .ok <<<"$got") == false ]] || fail "open_catalog: $got"
[[ $(jq -r .error <<<"$got") == 'invalid args `path` for command `open_catalog`: command open_catalog missing required key path' ]] \
  || fail "open_catalog: $got"
[[ $(curl -s "$origin/__test/log" | jq '[.[] | select(.kind == "command")] | length') == 2 ]] || fail "log"
# The native opener succeeds and is logged as a host call.
got=$(curl -s -X POST "$origin/__zs/invoke" -d '{"cmd":"open_default_apps_settings_cmd","args":{}}')
[[ "$got" == '{"ok":true,"value":null}' ]] || fail "open_default_apps_settings_cmd: $got"
[[ $(curl -s "$origin/__test/log" | jq -cS '[.[] | select(.name == "opener.open_url")]') == \
  '[{"args":{"url":"ms-settings:defaultapps?registeredAppUser=ZelnorSelect"},"kind":"host","name":"opener.open_url","native":true}]' ]] ||
  fail "opener log: $(curl -s "$origin/__test/log")"
exec 3>&-
if ! wait "$pid"; then
  cat "$tmp/err"
  fail "harness exited with an error"
fi
echo ok
