#!/usr/bin/env bash
# `--help` on a script prints its usage and does nothing else: no package installed, nothing
# configured or built, no display or guest started, no file written. Each script of scripts/
# and tools/ runs with --help in a copy of the source tree, with a PATH whose package, build,
# display and emulator tools are stand-ins that record being called.
#   help_test.sh <source dir>
set -euo pipefail

source_dir=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

tree=$scratch/tree
mkdir "$tree"
tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$tree" -xf -

calls=$scratch/calls
stubs=$scratch/stubs
mkdir "$stubs"
installers="apt-get apt dpkg dpkg-query sudo"
builders="cmake ctest cpack ninja make c++ g++ gcc clang clang++ x86_64-w64-mingw32-g++-posix makensis"
runners="Xvfb wine wine64 wineboot wineserver qemu-system-x86_64"
for tool in $installers $builders $runners; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 0\n' "$tool" "$calls" >"$stubs/$tool"
    chmod +x "$stubs/$tool"
done

scripts=$(cd "$tree" && { ls scripts/*.sh; find tools -name '*.sh'; } | sort)
[ -n "$scripts" ] || fail "no script found under $source_dir/scripts and tools"

for script in $scripts; do
    : >"$calls"
    touch "$scratch/before"
    sleep 0.01
    status=0
    (cd "$tree" && PATH="$stubs:$PATH" timeout 60 bash "$script" --help) \
        >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?

    [ "$status" -eq 0 ] || fail "$script --help: status $status; stderr: $(cat "$scratch/err")"
    grep -Fq "$(basename "$script")" "$scratch/out" \
        || fail "$script --help: its usage (naming $(basename "$script")) is not on stdout: $(head -c 300 "$scratch/out")"
    [ ! -s "$scratch/err" ] || fail "$script --help: wrote to stderr: $(cat "$scratch/err")"
    [ ! -s "$calls" ] || fail "$script --help ran: $(tr '\n' ';' <"$calls")"

    written=$(cd "$tree" && find . -newer "$scratch/before" ! -type d)
    [ -z "$written" ] || fail "$script --help wrote into the tree: $(tr '\n' ' ' <<<"$written")"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "help test passed: $(wc -w <<<"$scripts") scripts"
