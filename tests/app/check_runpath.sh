#!/usr/bin/env bash
# Every program and library of the application folder finds its libraries relative to
# itself only: each RPATH/RUNPATH entry is $ORIGIN or below it, so a folder moved
# elsewhere never searches the build tree (or any other fixed place).
set -euo pipefail
app=${1:?application folder}
command -v readelf >/dev/null || { echo "readelf is missing (binutils)" >&2; exit 1; }

checked=0
bad=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  checked=$((checked + 1))
  while IFS= read -r paths; do
    IFS=: read -r -a entries <<< "$paths"
    for entry in "${entries[@]}"; do
      case "$entry" in
        '$ORIGIN' | '$ORIGIN/'*) ;;
        *) echo "${file#"$app"/}: search path '$entry' is not relative to \$ORIGIN" >&2; bad=1 ;;
      esac
    done
  done < <(readelf -d "$file" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
done < <(find "$app" -type f -print0)

# The folder holds the program, the plug-ins and their libraries; far fewer means the
# check looked in the wrong place.
if [ "$checked" -lt 8 ]; then
  echo "only $checked programs and libraries found in $app" >&2
  exit 1
fi
echo "$checked programs and libraries checked"
exit $bad
