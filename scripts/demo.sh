#!/usr/bin/env bash
# Runs the three functions on a sample through the real library: fxjson.so
# on Linux, then fxjson.fll under Wine, and checks both give the same bytes.
# The sample and the results of escape and unescape are Windows-1252 text;
# they are converted to UTF-8 for the terminal, the files stay as they are.
set -euo pipefail
sample=${1:-tools/samples/sample.txt}
fxhost=build/linux32/tools/fxhost
wine_env=(env "WINEPREFIX=$PWD/build/win32/wineprefix" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Windows-1252 to UTF-8 for display; the five bytes the code page leaves
# unassigned show as U+FFFD.
show_1252() { python3 -c 'import sys; sys.stdout.write(sys.stdin.buffer.read().decode("cp1252", "replace"))'; echo; }

echo "=== $sample (Windows-1252, shown converted to UTF-8)"
show_1252 <"$sample"
echo "=== fxhost escape: Windows-1252 kept (shown converted to UTF-8)"
"$fxhost" escape "$sample" | tee "$work/escaped" | show_1252
echo "=== fxhost encode: ASCII only, shown as it is"
"$fxhost" encode "$sample" | tee "$work/encoded"
echo
for kind in escaped encoded; do
  "$fxhost" unescape "$work/$kind" >"$work/back"
  if ! cmp -s "$work/back" "$sample"; then
    echo "unescape of the $kind sample is not the sample" >&2
    exit 1
  fi
done
echo "=== fxhost unescape of the escaped sample, and of the encoded one: the sample again (shown converted to UTF-8)"
show_1252 <"$work/back"

"${wine_env[@]}" wineboot -i >/dev/null 2>&1 || true
for verb in escape encode unescape; do
  "$fxhost" "$verb" "$sample" >"$work/linux"
  # Files, not pipes: Wine is slow to answer a pipe.
  "${wine_env[@]}" wine build/win32/tools/fxhost.exe "$verb" "$sample" >"$work/windows" 2>"$work/wine.log" ||
    { cat "$work/wine.log" >&2; exit 1; }
  if ! cmp -s "$work/linux" "$work/windows"; then
    echo "fxjson.fll and fxjson.so differ on $verb" >&2
    exit 1
  fi
done
echo "=== build/win32/fxjson.fll under Wine gives the same bytes as fxjson.so for all three"
