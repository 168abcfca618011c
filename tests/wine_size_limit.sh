#!/bin/sh
# The Windows program, run under wine with a file-size limit of 4 KiB and
# SIGXFSZ ignored, as a full disk would stop it: status 1, one line on
# standard error, and 39 whole rows of 104 bytes, CR LF each, in FILE.txt:
# the part of row 40 that wine's system took is cut back.
#
#   wine_size_limit.sh WINEPREFIX WINE PROGRAM
set -eu
export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY=
wine=$2
program=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
fail() {
  echo "FAILED: $*"
  exit 1
}

# A run with no limit first, which makes the wine prefix where it is new,
# and leaves wine's server running for the one that follows: the server
# would not survive starting under the limit.
status=0
"$wine" "$program" >out 2>err || status=$?
[ "$status" -eq 0 ] && [ "$(wc -c <FILE.txt)" -eq 10400 ] || fail "with no limit: status $status, $(cat err)"
rm FILE.txt
# The server lingers a few seconds after its last client. Where it has gone
# already, this starts one that lingers ten; where it runs, it is left be.
"${wine}server" -p10 </dev/null >/dev/null 2>&1 || true

# The limit is in blocks of 512 bytes, as POSIX has it: 8 are 4 KiB.
status=0
(trap '' XFSZ && ulimit -f 8 && exec "$wine" "$program") >out 2>err || status=$?
[ "$status" -eq 1 ] || fail "status $status, not 1"
[ ! -s out ] || fail "it printed on standard output: $(cat out)"
[ "$(wc -l <err)" -eq 1 ] && grep -q '^bistabil: cannot write FILE.txt: ' err || fail "standard error: $(cat err)"
size=$(wc -c <FILE.txt)
[ "$size" -eq $((39 * 104)) ] || fail "FILE.txt holds $size bytes, not 39 rows of 104"
# Split at each LF, every line but the last is 50 values each followed by a
# space, then a space and CR, the first line with nothing before it and
# each later one with the space that closed the row before; the last line is
# that closing space alone. With the size, that is 39 whole rows.
cr=$(printf '\r')
[ "$(grep -c -x -E "([01] ){50} $cr" <FILE.txt)" -eq 1 ] || fail "the first row is not 50 values and spaces, CR LF"
[ "$(grep -c -x -E " ([01] ){50} $cr" <FILE.txt)" -eq 38 ] || fail "rows 2 to 39 are not a space, 50 values and spaces, CR LF"
[ "$(tail -c 3 FILE.txt | od -An -tx1 | tr -d ' \n')" = 0d0a20 ] || fail "the file does not end in CR LF and a space"
echo "status 1, $(cat err), $size bytes: 39 whole rows"
