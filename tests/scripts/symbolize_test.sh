#!/usr/bin/env bash
# The symbolizer against the truth: tests/tasks/crash_app faults twice, once as built and once
# stripped by tools/split_debug.sh (its report then has module offsets only), and
# tools/symbolize.sh, given the split-off debug file, must name every frame of the program that
# the unstripped report names, with the same function and offset, and give each the line that
# addr2line gives for the unstripped program at that frame's address (a return address less
# one). For an ELF program the lines must also equal the unstripped report's. Both reports
# must show the program's build id as binutils reads it from the file. Frames of other modules
# stay as they were.
#   usage: symbolize_test.sh SOURCE_DIR BIN_DIR elf|pe
# pe: the Windows crash_app.exe, run under Wine (cmake/wine-run.sh, the build tree's prefix).
set -u
source_dir=$1
bin_dir=$2
kind=$3
. "$source_dir/tools/debug_files.sh"

fail() {
    echo "symbolize_test.sh: $*" >&2
    failed=1
}
failed=0
program=crash_app
runner=()
if [ "$kind" = pe ]; then
    program=crash_app.exe
    runner=("$source_dir/cmake/wine-run.sh")
fi
# The faults must reach the crash monitor in a sanitizer build too.
export ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:handle_sigill=0:handle_sigtrap=0:detect_leaks=0

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zentu_symbolize.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/full" "$tmp/stripped"
cp "$bin_dir/$program" "$tmp/full/" && cp "$bin_dir/$program" "$tmp/stripped/" || exit 1
bash "$source_dir/tools/split_debug.sh" "$tmp/debug" "$tmp/stripped/$program" || exit 1
id=$(debug_build_id "$tmp/full/$program")
[ -n "$id" ] || { echo "symbolize_test.sh: $program has no build id" >&2; exit 1; }
debug_has_info "$tmp/stripped/$program" && fail "the stripped program still has debug information"

# Runs a program in a slot of its own (no debug file beside it) and prints the slot.
crash() {
    local slot=$tmp/slot_$1
    mkdir -p "$slot"
    (cd "$slot" && "${runner[@]}" "$2" 0 null_write >out.txt 2>&1)
    grep -q "Exiting..." "$slot/stderr.txt" 2>/dev/null ||
        { fail "$2 left no whole report"; cat "$slot/out.txt" "$slot/stderr.txt" >&2; }
    echo "$slot/stderr.txt"
}
full_report=$(crash full "$tmp/full/$program")
stripped_report=$(crash stripped "$tmp/stripped/$program")
[ "$failed" = 0 ] || exit 1

# The program's build id in a report's module list.
report_build_id() {
    tr -d '\r' <"$1" | awk -v name="$program" '
        /^ModLoad: / { path = $0; sub(/ \(.*$/, "", path); n = split(path, part, /[\/\\]/)
                       mine = tolower(part[n]) == tolower(name) }
        mine && /^    Build ID +: / { print $NF; exit }'
}
for report in "$full_report" "$stripped_report"; do
    got=$(report_build_id "$report")
    [ "$got" = "$id" ] || fail "$(basename "$(dirname "$report")"): the module list shows build id '$got' for $program, the file has $id"
done

# Every frame of a report, one a line, fields split by US (0x1f): thread, frame (i for an
# inlined call, which belongs to the next frame), whether the thread faulted, module, function,
# offset, file:line, and the module offset the frame shows (Linux: its instruction pointer).
US=$'\x1f'
frames() {
    local line thread=0 frame=0 in_stack=0 faulted=0 token module name offset place key inlined
    while IFS= read -r line; do
        line=${line%$'\r'}
        case "$line" in
            "*** Dump of thread"*) thread=$((thread + 1)) faulted=0 in_stack=0 ;;
            "- Unhandled Exception Record -") faulted=1 ;;
            "- Callstack -") in_stack=1 frame=0 ;;
            "") in_stack=0 ;;
        esac
        [ "$in_stack" = 1 ] || continue
        if [[ $line =~ ^[0-9a-f]{16}\ ([0-9a-f]{16})\ (.*)$ ]]; then
            key=${BASH_REMATCH[1]} token=${BASH_REMATCH[2]}
        elif [[ $line =~ ^([0-9a-f]+\ ){6}([^\ ]+.*)$ ]]; then
            key= token=${BASH_REMATCH[2]}
        else
            continue
        fi
        # What follows the name: the line in parentheses, or (Windows) the lookup's errors.
        place=
        if [[ $token =~ ^(.*[^\ ])\ \(([^\(\)]*:[0-9]+)\)\ *$ ]]; then
            token=${BASH_REMATCH[1]} place=${BASH_REMATCH[2]}
        elif [ -z "$key" ]; then
            token=${token%% *}
        fi
        inlined=0
        [[ $token == *" [inlined]" ]] && inlined=1 token=${token% \[inlined\]}
        module=${token%%!*}
        if [ "$module" != "$token" ]; then
            name=${token#*!}
        else
            name=
        fi
        offset=
        if [[ $token =~ ^(.*)\+0x([0-9a-f]+)$ ]]; then
            offset=${BASH_REMATCH[2]}
            if [ -n "$name" ]; then name=${name%+0x*}; else module=${BASH_REMATCH[1]} key=$offset; fi
        fi
        [ "$name" = -nosymbols- ] && name=
        if [ "$inlined" = 1 ]; then
            echo "$thread${US}i$US$faulted$US$module$US$name$US$US$place$US$key"
            continue
        fi
        echo "$thread$US$frame$US$faulted$US$module$US$name$US$offset$US$place$US$key"
        frame=$((frame + 1))
    done <"$1"
}

symbolized=$tmp/symbolized.txt
bash "$source_dir/tools/symbolize.sh" "$stripped_report" "$tmp/debug" >"$symbolized" ||
    fail "symbolize.sh failed"
frames "$full_report" >"$tmp/full.tsv"
frames "$stripped_report" >"$tmp/stripped.tsv"
frames "$symbolized" >"$tmp/symbolized.tsv"

stem=${program%.exe}
if awk -F"$US" -v m="$stem" '$4 == m && $7 != ""' "$tmp/stripped.tsv" | grep -q .; then
    fail "the stripped program's report names lines of its own frames:"
    awk -F"$US" -v m="$stem" '$4 == m && $7 != ""' "$tmp/stripped.tsv" >&2
fi
# Nothing but the program's own frames changes.
others() { tr -d '\r' <"$1" | grep -v -E "(^| )$stem(!|\\+0x)"; }
diff <(others "$stripped_report") <(others "$symbolized") >"$tmp/others.diff" ||
    { fail "lines other than the program's frames changed:"; cat "$tmp/others.diff" >&2; }

# The line addr2line gives for the unstripped program at module offset $1 (hex) of frame $2.
truth() {
    local at
    at=$((16#$(debug_image_base "$tmp/full/$program") + 16#$1))
    (($2 > 0)) && at=$((at - 1))
    # No line at all (a function without debug information) is "??:0" or "??:?".
    "$(debug_tool "$kind" addr2line)" -e "$tmp/full/$program" "$(printf '0x%x' "$at")" |
        sed -e 's/ (discriminator [0-9]*)$//' -e 's/^??:.*//'
}

# The module sequence of a thread's stack, to tell whether both runs stood at the same place.
shape() { awk -F"$US" -v t="$1" '$1 == t && $2 != "i" { print $4 }' "$2" | tr '\n' ' '; }

compared=0
faulting_compared=0
threads=$(cut -d "$US" -f1 "$tmp/full.tsv" | sort -un)
for thread in $threads; do
    if [ "$(shape "$thread" "$tmp/full.tsv")" != "$(shape "$thread" "$tmp/stripped.tsv")" ]; then
        faulted=$(awk -F"$US" -v t="$thread" '$1 == t { print $3; exit }' "$tmp/full.tsv")
        [ "$faulted" = 1 ] && fail "the faulting thread's stack differs between the two runs"
        echo "thread $thread: the two runs stood at different places; not compared"
        continue
    fi
    while IFS=$US read -r _ frame faulted module name offset place key; do
        [ "$frame" != i ] && [ "$module" = "$stem" ] && [ -n "$name" ] || continue
        stripped_key=$(awk -F"$US" -v t="$thread" -v f="$frame" '$1 == t && $2 == f { print $8 }' \
            "$tmp/stripped.tsv")
        # The symbolized frame, and the innermost line of its group (its inlined calls first).
        got=$(awk -F"$US" -v t="$thread" -v f="$frame" -v us="$US" '
            $1 == t && $2 == "i" && first == "" { first = $7 }
            $1 == t && $2 == f { print $5 "+0x" $6 us (first != "" ? first : $7); exit }
            $1 == t && $2 != "i" { first = "" }' "$tmp/symbolized.tsv")
        got_name=${got%%"$US"*}
        got_place=${got#*"$US"}
        label="thread $thread frame $frame ($name)"
        [ "$got_name" = "$name+0x$offset" ] || fail "$label: symbolized as '$got_name'"
        if [ "$kind" = elf ]; then
            module_offset=$(printf '%x' $((16#$stripped_key - 16#$(awk -v m="$stem" '
                /^ModLoad: / && index($0, "/" m) { print $2; exit }' "$stripped_report"))))
            [ "$got_place" = "$place" ] || fail "$label: line '$got_place', the report's '$place'"
        else
            module_offset=$stripped_key
        fi
        want=$(truth "$module_offset" "$frame")
        [ "$got_place" = "$want" ] || fail "$label: line '$got_place', addr2line gives '$want'"
        compared=$((compared + 1))
        [ "$faulted" = 1 ] && faulting_compared=$((faulting_compared + 1))
    done < <(awk -F"$US" -v t="$thread" '$1 == t' "$tmp/full.tsv")
done
# The faulting thread holds at least the faulting function and main.
[ "$faulting_compared" -ge 2 ] || fail "only $faulting_compared frames of the faulting thread compared"
if [ "$failed" != 0 ]; then
    echo "--- symbolized report:" >&2
    cat "$symbolized" >&2
    exit 1
fi
echo "symbolize: $compared named frames of $program ($kind) named again from its debug file"
