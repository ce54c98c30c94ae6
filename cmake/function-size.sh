#!/usr/bin/env bash
# Runs clang-tidy's function-size check (.clang-tidy: no function over 100 lines) over the
# product's sources of one or more build trees, each read from its compile_commands.json; the
# tests are left out. The windows tree is read with the mingw headers, under clang's own
# intrinsics. A source that clang-tidy cannot parse fails the check as a long function does.
#   usage: cmake/function-size.sh JOBS BUILD_DIR...
set -u
cd "$(dirname "$0")/.." || exit 2
top=$(pwd)
jobs=${1:-4}
shift
command -v clang-tidy >/dev/null || { echo "function-size: clang-tidy is missing" >&2; exit 2; }
allowed=$(sed -n 's/^# allow: \([^ ]*\) \([^ ]*\).*/\1:\2/p' .clang-tidy)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
for build in "$@"; do
    db="$build/compile_commands.json"
    [ -f "$db" ] || { echo "function-size: no $db" >&2; exit 2; }
    extra=()
    if grep -q mingw32 "$db"; then
        # The C++ and Windows headers of mingw; gcc's own intrinsic headers do not suit clang.
        while read -r dir; do
            extra+=("--extra-arg=-isystem$dir")
        done < <(echo | x86_64-w64-mingw32-g++-posix -xc++ -E -v - 2>&1 |
                 sed -n '/search starts here/,/End of search/p' | sed -n 's/^ \(\/.*\)/\1/p' |
                 grep -v -E '/include(-fixed)?$' || true)
        extra+=(--extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++)
    fi
    python3 - "$db" "$top" >"$out.files" <<'PY'
import json, sys
db, top = sys.argv[1], sys.argv[2] + "/"
seen = set()
for entry in json.load(open(db)):
    f = entry["file"]
    if f.startswith(top) and not f.startswith(top + "tests/") and "/build/" not in f[len(top):]:
        seen.add(f)
print("\n".join(sorted(seen)))
PY
    count=$(wc -l <"$out.files")
    xargs -a "$out.files" -P "$jobs" -n 8 clang-tidy -p "$build" --quiet "${extra[@]}" \
        >"$out" 2>&1
    long=$(grep -E 'warning: function .* exceeds' "$out" | sed "s#^$top/##" | sort -u |
           while IFS= read -r line; do
               file=${line%%:*}
               fn=$(sed -n "s/.*function '\([^']*\)'.*/\1/p" <<<"$line")
               grep -qxF "$file:$fn" <<<"$allowed" || echo "$line"
           done)
    broken=$(grep -E '^Error while processing' "$out" | sed "s#$top/##")
    if [ -n "$long$broken" ]; then
        [ -n "$long" ] && printf 'function-size: over 100 lines in %s:\n%s\n' "$build" "$long"
        [ -n "$broken" ] && printf 'function-size: not parsed in %s:\n%s\n' "$build" "$broken"
        status=1
    else
        echo "function-size: $count sources of $build, no function over 100 lines"
    fi
    rm -f "$out.files"
done
exit "$status"
