#!/bin/sh
# Runs a test command with LeakSanitizer's run-time preloaded, so that the
# command and the programs it starts report leaks at exit (exit code 23).
# A caller that already preloads a sanitizer run-time (the sanitized pass of
# scripts/test.sh) keeps its own; the command then runs unchanged.
# Usage: with-leak-check.sh <liblsan path or empty> <suppressions file> <command...>
set -eu
lsan="$1"
suppressions="$2"
shift 2
if [ -n "$lsan" ] && [ -z "${LD_PRELOAD:-}" ]; then
    LD_PRELOAD="$lsan" LSAN_OPTIONS="exitcode=23:suppressions=$suppressions" exec "$@"
fi
exec "$@"
