#!/usr/bin/env bash
# cores, memory and relative-ci through zs-tool.
set -uo pipefail
T="$ZS_BIN/zs-tool"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
W="$(mktemp -d)"
trap 'rm -rf "$W"' EXIT
expect() { local want="$1"; shift; local got; got="$("$@" | jq -c .)"; [[ "$got" == "$want" ]] || fail "$*: got $got, want $want"; }

if command -v lscpu >/dev/null; then
  expect "$(lscpu -p=SOCKET,CORE | grep -v '^#' | sort -u | wc -l)" "$T" cores
fi
for ((c = 0; c < 16; c++)); do
  mkdir -p "$W/cpu/cpu$c/topology"
  echo $((c % 8)) > "$W/cpu/cpu$c/topology/core_id"
  echo 0 > "$W/cpu/cpu$c/topology/physical_package_id"
done
echo 0-15 > "$W/cpu/online"
expect 8 "$T" cores --sysfs "$W/cpu"
mkdir -p "$W/none"
expect 1 "$T" cores --sysfs "$W/none"
expect 3 env ZS_TEST_SET=cores=3 "$T" cores

expect $(( $(awk '/^MemTotal:/ {print $2}' /proc/meminfo) * 1024 )) "$T" memory
expect 17179869184 env ZS_TEST_SET=phys_mem=17179869184 "$T" memory
expect null env ZS_TEST_SET=phys_mem=0 "$T" memory

expect '"x\\Y"' "$T" relative-ci 'C:\Users\U\AppData\Local\x\Y' 'c:\users\u\appdata\local'
expect '""' "$T" relative-ci 'C:\Users\U' 'c:\users\u'
expect null "$T" relative-ci 'C:\Photos2' 'C:\Photos'
expect null "$T" relative-ci 'C:\Photos' 'C:\Photos\Sub'
expect null "$T" relative-ci 'C:\Photos' ''

exit $((failures > 0))
