#!/usr/bin/env bash
# The gallery client's URL parser against node's URL (href, host, port, path,
# query, fragment or failure), and the origin, API, upload, portal, locale and
# path-segment rules through zs-tool gallery.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/invoke_env.bash"
Z="$ZS_BIN/zs-tool"
H="$("$Z" gallery host | jq -r .)"
[[ -n "$H" ]] || fail "no service host"

# --- the parser, node's URL as the oracle ---
node - "$Z" "$H" <<'JS' || fail "parser differs from node's URL"
const { execFileSync } = require('child_process');
const [z, H] = process.argv.slice(2);
const hand = [
  `https://${H}`, `HTTPS://${H.toUpperCase()}:443/`, `https://${H}:443`, `http://${H}:80/`, `https://${H}:0443/`,
  `https://${H}?`, `https://${H}#`, `https://${H}/?#`, `https://${H}/a?b#c`, `https://${H}/a?#`,
  'http:\\\\h\\a\\b', 'http:/h/x', 'http:h', 'https:////h///x', 'http://h\\x\\..\\y',
  'http://h/a\tb\nc', '\t http://h/\r\n', 'ht\ttp://h/', 'http://h\n.example/',
  'http://0x7f.1:8080', 'http://2130706433:9000', 'http://0177.0.0.1/', 'http://127.1/', 'http://127.0.1/',
  'http://0x7f000001/', 'http://4294967295/', 'http://4294967296/', 'http://1.2.3.4.5/', 'http://1.2.3.256/',
  'http://256.1/', 'http://1.16777216/', 'http://0x/', 'http://0xg/', 'http://09/', 'http://foo.09/', 'http://foo.0x/',
  'http://foo.1a/', 'http://1.2.3.4./', 'http://1.2.3.4../', 'http://127.0.0.1.:1024/', 'http://%31%32%37.0.0.1/',
  'http://h/%2e%2e/a', 'http://h/a/%2e%2E/b', 'http://h/a/.%2e', 'http://h/a/%2e/b', 'http://h/a/./', 'http://h/a/..',
  'http://h/../../x', 'http://h/a/b/../../../c', 'http://h/.../x', 'http://h/a/.x/..y', 'http://h/%2e%2e%2f',
  'http://u@h/', 'http://u:p@h/', 'http://:p@h/', 'http://u:@h/', 'http://@h/', 'http://a@b@h/', 'http://u:p:q@h/',
  'http://u%40x@h/', 'http://ü:ß@h/', 'http://u @h/', 'http://u@/', 'http://u@:80/', 'http://u@h:8080/x',
  'http://[::1]/', 'http://[::1]:8787/', 'http://[0:0:0:0:0:0:0:1]/', 'http://[1:0:0:2::3:0]/', 'http://[::ffff:127.0.0.1]/',
  'http://[1::2::3]/', 'http://[1:2:3:4:5:6:7:8:9]/', 'http://[::1/', 'http://[::1]x/', 'http://[:1]/', 'http://[1:2:3:4:5:6:7:8]/',
  'http://[::1.2.3]/', 'http://[::1.2.3.04]/', 'http://[FFFF::ABCD]/', 'http://[0:0:1:0:0:0:1:0]/', 'http://[::]/',
  'http://example.com./', 'http://example.com../', 'http://.example.com/', 'http://a..b/', 'http://./', 'http://../',
  'http://bücher.de/', 'http://BÜCHER.de/', 'http://faß.de/', 'http://xn--nxasmq6b.com/', 'http://XN--NXASMQ6B.com/',
  'http://xn--a.com/', 'http://ＥＸＡＭＰＬＥ.com/', 'http://a。b/', 'http://日本.jp/', 'http://-x-.com/',
  'http://ab--c.com/', 'http://a_b.com/', 'http://%E2%98%83.com/', 'http://%zz/', 'http://a%00b/', 'http://a<b/',
  'http://a^b/', 'http://a|b/', 'http://a b/', 'http://a%20b/', 'http://a*b/', 'http://a"b/', 'http://a{b/',
  'http://h:65535/', 'http://h:65536/', 'http://h:0/', 'http://h:/', 'http://h:8a/', 'http://h:-1/', 'http://h:+1/',
  'http://h:99999999999999999999/', 'http://h:1:2/', 'http://:80/', 'http:///', 'http://', 'http:', 'https://?x', 'http://#x',
  'http://h/a b', 'http://h/a"b<c>d`e{f}g|h^i', 'http://h/ü', 'http://h/%zz', 'http://h/%41', 'http://h/?a b"c<d>e#f',
  "http://h/?'", 'http://h/?ü=ß&x=%20', 'http://h/#a b"c<d>e`f', 'http://h/#ü', 'http://h/#a#b', 'http://h/??x',
  'http://h/?x?y#z?w', 'ftp://h/', 'mailto:x@y', 'file:///etc/passwd', 'javascript:alert(1)', 'data:text/plain,x',
  '//h/x', '/x', 'x', '', ' ', 'h:80', '1http://h/', 'http ://h/', 'htt p://h/', 'HtTpS://H/', 'http://H/A/B',
  'http://h/a%2fb', 'http://h/a%5cb', 'http://h/\u0001', 'http://h/\u007f', 'http://\u0001h/', 'http://h\u00a0/',
  'http://127.0.0.1:1024', 'http://127.0.0.1:65535', 'http://127.0.0.1:1023', 'http://localhost:8787', 'http://0:8/',
  `https://up.example/zelnor-gallery-prod/g/`, `https://UP.EXAMPLE:443/zelnor-gallery-prod/g/x?X-Sig=a%2Fb&c=d`,
  `https://www.${H}/g/x?fav=asset_1`, 'http://h/\ud83d\ude00', 'http://\ud83d\ude00.com/', 'http://h/\ud800',
];
const gen = [];
for (const scheme of ['http', 'https', 'HTTP'])
  for (const host of ['h.example', 'H.Example', '10.0.0.1', '[::2]'])
    for (const port of ['', ':80', ':443', ':8080'])
      gen.push(`${scheme}://${host}${port}/p`);
const inputs = [...hand, ...gen];
const out = execFileSync(z, ['gallery', 'url-parse', 'x', 'y', ...inputs], { encoding: 'utf8', maxBuffer: 1 << 26 })
  .trim().split('\n').slice(2).map((l) => JSON.parse(l));
let bad = 0;
inputs.forEach((input, i) => {
  let want;
  try {
    const u = new URL(input);
    if (u.protocol !== 'http:' && u.protocol !== 'https:') want = null;  // only http and https are parsed here
    else want = { href: u.href, host: u.host, hostname: u.hostname, port: u.port, pathname: u.pathname,
                  search: u.search, hash: u.hash, username: u.username, password: u.password };
  } catch { want = null; }
  const got = out[i];
  const g = got.error !== undefined ? null : { href: got.href, host: got.host, hostname: got.hostname, port: got.port,
    pathname: got.pathname, search: got.search, hash: got.hash, username: got.username, password: got.password };
  if (JSON.stringify(g) !== JSON.stringify(want)) {
    bad++;
    console.error(`${JSON.stringify(input)}: node ${JSON.stringify(want)} ours ${JSON.stringify(got)}`);
  }
  if (g && (got.hasQuery !== /\?/.test(g.href.replace(/#.*/, '')) || got.hasFragment !== g.href.includes('#')))
    { bad++; console.error(`${JSON.stringify(input)}: query/fragment presence ${JSON.stringify(got)}`); }
});
if (inputs.length < 150) { console.error(`only ${inputs.length} inputs`); bad++; }
process.exit(bad ? 1 : 0);
JS

# --- policy rules: each row is "verb args... => expected output or error" ---
check() {
  local want="$1"; shift
  local out err
  out="$("$Z" gallery "$@" 2>"$T/err")"
  err="$(jq -r .error "$T/err" 2>/dev/null)"
  if [[ -n "$out" ]]; then
    [[ "$(jq -c . <<<"$out")" == "$want" ]] || fail "gallery $*: got $out, want $want"
  else
    [[ "$err" == "$want" ]] || fail "gallery $*: got error '$err', want '$want'"
  fi
}
MUST="security violation: invalid URL: gallery origin must be https://$H or http://127.0.0.1:<1024..=65535>"
NOPATH="security violation: invalid URL: gallery origin must not contain userinfo, path, query, or fragment"
check "{\"url\":\"https://$H/\",\"isLoopback\":false}" origin "  https://$H:443/ "
check "{\"url\":\"http://127.0.0.1:1024/\",\"isLoopback\":true}" origin "http://127.0.0.1:1024"
check "{\"url\":\"http://127.0.0.1:65535/\",\"isLoopback\":true}" origin "http://127.0.0.1:65535"
for bad in "http://127.0.0.1:1023" "http://127.0.0.1" "http://localhost:8787" "https://127.0.0.1:8787" "https://$H:8443" "http://[::1]:8787"; do
  out="$("$Z" gallery origin "$bad" 2>&1)"
  [[ "$(jq -r .error <<<"$out")" == "${MUST#security violation: }" ]] || fail "origin $bad: $out"
done
for bad in "https://$H/x" "https://$H?" "https://$H#" "https://u@$H" "https://:p@$H"; do
  out="$("$Z" gallery origin "$bad" 2>&1)"
  [[ "$(jq -r .error <<<"$out")" == "${NOPATH#security violation: }" ]] || fail "origin $bad: $out"
done
out="$(ZELNOR_SELECT_GALLERY_ORIGIN=$' \t\u3000' QUILLMAR_GALLERY_ORIGIN=http://127.0.0.1:9000 "$Z" gallery origin --env)"
[[ "$out" == '{"error":null,"url":"http://127.0.0.1:9000/","isLoopback":true}' ]] || fail "blank first variable: $out"
out="$(ZELNOR_SELECT_GALLERY_ORIGIN=http://localhost:1 QUILLMAR_GALLERY_ORIGIN=http://127.0.0.1:9000 "$Z" gallery origin --env)"
[[ "$(jq -r .error <<<"$out")" == "${MUST#security violation: }" && "$(jq -r .url <<<"$out")" == "https://$H/" ]] ||
  fail "invalid first variable: $out"

check "\"https://$H/api/v2/galleries\"" api-url galleries
check "\"https://$H/api/v2/galleries\"" api-url /galleries
check "\"https://$H/api/v2/\"" api-url ""
check "\"https://$H/oauth/token\"" api-url /oauth/token
check "\"http://127.0.0.1:8787/api/v1/x?y=1\"" api-url --origin http://127.0.0.1:8787 "/api/v1/x?y=1"

UP=(--host UP.EXAMPLE)
check '"https://up.example/zelnor-gallery-prod/g/"' upload-url "${UP[@]}" "https://up.example/zelnor-gallery-prod/g/"
check '"https://up.example/zelnor-gallery-prod/g/p?X-Sig=1"' upload-url "${UP[@]}" "https://up.example:443/zelnor-gallery-prod/g/p?X-Sig=1"
check "security violation: invalid URL: R2 upload URL must use the default HTTPS port" upload-url "${UP[@]}" "https://up.example:8443/zelnor-gallery-prod/g/"
check "security violation: R2 upload URL must use HTTPS in production" upload-url "${UP[@]}" "http://up.example/zelnor-gallery-prod/g/"
check "security violation: invalid URL: R2 upload URL path outside /zelnor-gallery-prod/g/" upload-url "${UP[@]}" "https://up.example/zelnor-gallery-prod/x/"
check "security violation: R2 upload host 'up.example' is not in the server-provided allowlist" upload-url "https://up.example/zelnor-gallery-prod/g/"
check "security violation: invalid URL: R2 upload URL must not contain a fragment" upload-url "${UP[@]}" "https://up.example/zelnor-gallery-prod/g/#"
check "security violation: invalid URL: R2 upload URL must not contain userinfo" upload-url "${UP[@]}" "https://u@up.example/zelnor-gallery-prod/g/"
check '"http://up.example:9000/any"' upload-url --origin http://127.0.0.1:8787 "${UP[@]}" "http://up.example:9000/any"

check "\"https://www.$H/g/x?y\"" portal-url "https://www.$H/g/x?y"
check "security violation: invalid URL: portal URL must not contain userinfo or fragment" portal-url "https://$H/g#f"
check "security violation: invalid URL: portal URL is outside the $H allowlist" portal-url "https://$H:8443/"
check "security violation: invalid URL: portal URL is outside the $H allowlist" portal-url "https://sub.$H/"
check '"http://127.0.0.1:8787/portal"' portal-url --origin http://127.0.0.1:8787 "http://127.0.0.1:8787/portal"
check "security violation: invalid URL: portal URL is outside the $H allowlist" portal-url --origin http://127.0.0.1:8787 "http://127.0.0.1:8788/portal"

check '"en"' locale " EN "
for bad in eng e1 "" e; do check "security violation: invalid URL: invalid locale" locale "$bad"; done
check true segment "$(printf 'a%.0s' {1..128})" gallery_id
check true segment "Ab-9_z" gallery_id
for bad in "$(printf 'a%.0s' {1..129})" "." "/" " " "" "a.b"; do
  check "security violation: invalid URL: invalid gallery_id path segment" segment "$bad" gallery_id
done

[[ $failures -eq 0 ]] || { echo "$failures failure(s)" >&2; exit 1; }
echo "gallery urls: ok"
