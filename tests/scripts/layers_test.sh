#!/usr/bin/env bash
# The layers of the source tree, lowest first: a file may include its own folder's headers and
# those of folders below it, never one above. Any include that runs upward is listed and fails.
#   usage: layers_test.sh SOURCE_DIR
set -u
cd "${1:-.}" || exit 2
layers=(support files regexp processes xml records diagnostics runtime archive wrapper tools)
rank_of() {
    local i
    for i in "${!layers[@]}"; do
        [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }
    done
    echo -1
}
bad=0
for from in "${layers[@]}"; do
    from_rank=$(rank_of "$from")
    while IFS=: read -r file line text; do
        to=$(sed -E 's/.*#include "([^/"]*)\/.*/\1/' <<<"$text")
        to_rank=$(rank_of "$to")
        if [ "$to_rank" -gt "$from_rank" ]; then
            echo "upward include: $file:$line: $from includes $to"
            bad=1
        fi
    done < <(git ls-files "$from" 2>/dev/null | grep -E '\.(cpp|h)$' | xargs -r grep -n -H '#include "[^/"]*/')
done
[ "$bad" -eq 0 ] && echo "layers: no include runs upward (${layers[*]})"
exit "$bad"
