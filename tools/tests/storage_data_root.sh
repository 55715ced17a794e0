#!/usr/bin/env bash
# Data root from the environment: trimmed work root, XDG data home, HOME.
set -uo pipefail
T="$ZS_BIN/zs-tool"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
D=$(mktemp -d); trap 'rm -rf "$D"' EXIT

# root ENV...: the data root printed with exactly these variables set.
root() { env -i "$@" "$T" data-root | jq -r .dataRoot; }
expect() { local want="$1"; shift; local got; got=$(root "$@"); [[ "$got" == "$want" ]] || fail "$*: got '$got', want '$want'"; }

expect "$D/w" QUILLMAR_GALLERY_WORK_ROOT=$'\u00a0 '"$D/w"$' \t' XDG_DATA_HOME="$D/x" HOME="$D/h"
expect "$D/x/ZelnorSelect" QUILLMAR_GALLERY_WORK_ROOT=$' \t\u2003' XDG_DATA_HOME="$D/x" HOME="$D/h"
expect "$D/x/ZelnorSelect" QUILLMAR_GALLERY_WORK_ROOT= XDG_DATA_HOME="$D/x" HOME="$D/h"
expect "$D/x/ZelnorSelect" QUILLMAR_GALLERY_WORK_ROOT=w XDG_DATA_HOME="$D/x" HOME="$D/h"
expect "$D/x/ZelnorSelect" QUILLMAR_GALLERY_WORK_ROOT=$'\xff'"$D/w" XDG_DATA_HOME="$D/x" HOME="$D/h"
expect "$D/h/.local/share/ZelnorSelect" XDG_DATA_HOME=rel/x HOME="$D/h"
expect "$D/h/.local/share/ZelnorSelect" HOME="$D/h"

err=$(env -i QUILLMAR_GALLERY_WORK_ROOT=w XDG_DATA_HOME=rel "$T" data-root 2>&1 >/dev/null); rc=$?
[[ $rc == 1 ]] || fail "no usable root: exit $rc"
[[ $(jq -r .error <<<"$err") == "HOME environment variable is unset" ]] || fail "no usable root: $err"
[[ -z "$(ls -A "$D")" ]] || fail "data-root created something"

exit $((failures > 0))
