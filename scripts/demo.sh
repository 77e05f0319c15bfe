#!/usr/bin/env bash
# Runs the three functions on a sample through the real library: fxjson.so
# on Linux, then fxjson.fll under Wine, and checks both give the same bytes.
set -euo pipefail
sample=${1:-tools/samples/sample.txt}
wine_env=(env "WINEPREFIX=$PWD/build/win32/wineprefix" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=")

for verb in escape encode unescape; do
  echo "=== fxhost $verb $sample (build/linux32/fxjson.so)"
  build/linux32/tools/fxhost --lib build/linux32/fxjson.so "$verb" "$sample"
  echo
done
encoded=$(mktemp)
trap 'rm -f "$encoded"' EXIT
build/linux32/tools/fxhost encode "$sample" >"$encoded"
echo "=== fxhost unescape of the encoded sample"
build/linux32/tools/fxhost unescape "$encoded"
echo

"${wine_env[@]}" wineboot -i >/dev/null 2>&1 || true
for verb in escape encode unescape; do
  linux=$(build/linux32/tools/fxhost "$verb" "$sample" | od -An -tx1)
  windows=$("${wine_env[@]}" wine build/win32/tools/fxhost.exe --lib build/win32/fxjson.fll "$verb" "$sample" | od -An -tx1)
  if [ "$linux" != "$windows" ]; then
    echo "fxjson.fll and fxjson.so differ on $verb" >&2
    exit 1
  fi
done
echo "=== build/win32/fxjson.fll under Wine gives the same bytes for all three"
