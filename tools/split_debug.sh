#!/usr/bin/env bash
# Splits programs into the stripped program and its debug file, as the release packages carry
# them: the debug information of each PROGRAM goes to DEBUG_DIR/.build-id/xx/yyyy.debug, named
# by the program's build id, and the program is stripped in place (its build id stays, so a
# crash report's module list names the debug file). ELF programs and Windows PE programs alike;
# each with the binutils of its kind. A program without a build id is refused: nothing could
# match its debug file later.
#   usage: tools/split_debug.sh DEBUG_DIR PROGRAM...
set -u
. "$(dirname "$0")/debug_files.sh"

if [ $# -lt 2 ]; then
    echo "usage: split_debug.sh DEBUG_DIR PROGRAM..." >&2
    exit 2
fi
debug_dir=$1
shift
status=0
for program in "$@"; do
    kind=$(debug_kind "$program")
    if [ -z "$kind" ]; then
        echo "split_debug.sh: $program: neither an ELF nor a PE program" >&2
        status=1
        continue
    fi
    id=$(debug_build_id "$program")
    if [ -z "$id" ]; then
        echo "split_debug.sh: $program has no build id (link it with -Wl,--build-id)" >&2
        status=1
        continue
    fi
    debug_file=$(debug_file_name "$debug_dir" "$id")
    # A program split before (installed again unchanged) keeps the debug file it had.
    if [ -s "$debug_file" ] && ! debug_has_info "$program" && debug_has_info "$debug_file"; then
        continue
    fi
    mkdir -p "$(dirname "$debug_file")" &&
        "$(debug_tool "$kind" objcopy)" --only-keep-debug "$program" "$debug_file" &&
        "$(debug_tool "$kind" strip)" --strip-all "$program" || {
        echo "split_debug.sh: $program: cannot split its debug information" >&2
        status=1
        continue
    }
    if [ "$(debug_build_id "$program")" != "$id" ]; then
        echo "split_debug.sh: $program lost its build id when stripped" >&2
        status=1
    fi
done
exit "$status"
