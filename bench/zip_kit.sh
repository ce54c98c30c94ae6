#!/usr/bin/env bash
# Packing and unpacking with the ZIP kit (the zentu_zip tool of the optimised linux build)
# against Info-ZIP's zip and unzip, on the same generated files at the same level (-9):
# 200 small text files and one 200 MiB file of mixed content. Prints a table of the best of
# three runs, the size ratio of the archives and the kit's peak memory while packing the large
# file. Usage: bench/zip_kit.sh [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
runs=${1:-3}
kit="$root/build/linux/bin/zentu_zip"
if [ ! -x "$kit" ]; then
    (cd "$root" && cmake --preset linux >/dev/null && cmake --build --preset linux --target zentu_zip >/dev/null)
fi
for tool in zip unzip c++ awk; do
    command -v "$tool" >/dev/null || { echo "zip_kit.sh: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zip_kit_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
c++ -O2 -o "$work/peak_rss" "$here/posix/peak_rss.cpp"

# --- test data -------------------------------------------------------------------------------
mkdir -p "$work/small" "$work/large"
for i in $(seq 1 200); do
    awk -v seed="$i" 'BEGIN { srand(seed); n = 20 + int(rand() * 200);
        for (l = 0; l < n; l++) printf "task %d step %d value %.6f status %s\n", seed, l, rand() * 1000, (rand() < 0.9 ? "ok" : "retry") }' \
        > "$work/small/out_$i.txt"
done
# head ends each generator's pipe once it has its block, and a generator that writes on gets
# SIGPIPE: that is the normal end here, not a failure.
set +o pipefail
# Mixed content in 1 MiB blocks: log-like text (6 of 10), random bytes (2 of 10) and
# low-entropy binary records (2 of 10), each block drawn from a few distinct sources.
for k in 0 1 2 3; do
    awk -v seed="$k" 'BEGIN { srand(seed); while (bytes < 1048576) { s = sprintf("%08d %s event=%d load=%.3f node-%02d\n", NR++, (rand() < 0.5 ? "INFO" : "DEBUG"), int(rand() * 5000), rand() * 8, int(rand() * 64)); printf "%s", s; bytes += length(s) } }' \
        | head -c 1048576 > "$work/text_$k"
    head -c 1048576 /dev/urandom > "$work/random_$k"
    awk -v seed="$k" 'BEGIN { srand(seed); for (i = 0; i < 65536; i++) printf "%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c", i % 256, int(i / 256) % 256, 0, 0, int(rand() * 4), 0, 1, 0, 0, 0, 0, 0, int(rand() * 16), 0, 0, 0 }' \
        | head -c 1048576 > "$work/binary_$k"
done
set -o pipefail
: > "$work/large/mixed.dat"
for b in $(seq 0 199); do
    case $((b % 10)) in
        0 | 2 | 4 | 6 | 7 | 9) src=text ;;
        1 | 5) src=random ;;
        *) src=binary ;;
    esac
    cat "$work/${src}_$((b * 7 % 4))" >> "$work/large/mixed.dat"
done

# --- measurement -----------------------------------------------------------------------------
now() { date +%s.%N; }
# best_of NAME COMMAND...: runs the command $runs times (cleaning between runs), best seconds.
best_of() {
    local best="" start end t
    for _ in $(seq 1 "$runs"); do
        rm -rf "$work/out" "$work/$1.zip"
        start=$(now)
        "${@:2}" >/dev/null
        end=$(now)
        t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
        if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    done
    printf '%.3f' "$best"
}

declare -A result
for set in small large; do
    files=("$work/$set"/*)
    result[$set,zip]=$(best_of ref_$set zip -j9q "$work/ref_$set.zip" "${files[@]}")
    result[$set,kit]=$(best_of kit_$set "$kit" zip -j9q "$work/kit_$set.zip" "${files[@]}")
    zip -j9q "$work/ref_$set.zip" "${files[@]}"
    "$kit" zip -j9q "$work/kit_$set.zip" "${files[@]}"
    unzip -tqq "$work/kit_$set.zip"
    result[$set,refsize]=$(stat -c %s "$work/ref_$set.zip")
    result[$set,kitsize]=$(stat -c %s "$work/kit_$set.zip")
    # Unpacking reads the same archive (zip's) with both programs.
    result[$set,unzip]=$(best_of none unzip -oq "$work/ref_$set.zip" -d "$work/out")
    result[$set,kitunzip]=$(best_of none "$kit" unzip -oq "$work/ref_$set.zip" -d "$work/out")
    "$kit" unzip -oq "$work/ref_$set.zip" -d "$work/out"
    diff -r "$work/$set" "$work/out" >/dev/null || { echo "zip_kit.sh: $set unpacked wrongly" >&2; exit 1; }
    rm -rf "$work/out"
done
peak=$("$work/peak_rss" "$kit" zip -j9q "$work/peak.zip" "$work/large/mixed.dat" 2>&1 >/dev/null |
    awk '/^peak_rss_kib/ { print $2 }')

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
printf '%-28s %12s %12s %8s\n' "operation (best of $runs)" "Info-ZIP s" "kit s" "kit/ref"
for set in small large; do
    label="200 small text files"
    [ "$set" = large ] && label="200 MiB mixed file"
    printf '%-28s %12s %12s %8s\n' "pack -9: $label" "${result[$set,zip]}" "${result[$set,kit]}" \
        "$(ratio "${result[$set,kit]}" "${result[$set,zip]}")"
    printf '%-28s %12s %12s %8s\n' "unpack: $label" "${result[$set,unzip]}" "${result[$set,kitunzip]}" \
        "$(ratio "${result[$set,kitunzip]}" "${result[$set,unzip]}")"
done
printf '\n%-28s %12s %12s %8s\n' "archive size" "zip -9 B" "kit B" "kit/ref"
for set in small large; do
    printf '%-28s %12s %12s %8s\n' "$set" "${result[$set,refsize]}" "${result[$set,kitsize]}" \
        "$(ratio "${result[$set,kitsize]}" "${result[$set,refsize]}")"
done
printf '\nkit peak memory packing the 200 MiB file: %d KiB (%s MiB)\n' "$peak" \
    "$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')"
