#!/usr/bin/env bash
# Prints a crash report again with function names, source files and lines for the frames that
# the machine which wrote it could not name: a stripped program, or a mingw build on Windows,
# whose report shows module offsets only. The debug files come from the folders given (the
# release's lib/debug, a build's own programs, /usr/lib/debug), matched to the report's modules
# by the build id of its module list: first by the .build-id/xx/yyyy.debug name, then by the id
# of every file of the folders. Names come from the debug file's symbol table (nm), files and
# lines from binutils' addr2line: plain binutils for ELF, x86_64-w64-mingw32- for Windows.
#
# A frame is looked up at its module offset: the instruction pointer less the module's base
# (Linux reports), or the offset the frame shows (module+0xOFFSET, module!-nosymbols-+0xOFFSET).
# The first frame of a stack is where its thread stood; every later one is a return address,
# looked up one byte earlier so that its line is that of the call. Calls inlined at an address
# come first, marked [inlined], each with its own line, then the function that holds them with
# the line of the call, as a debugger shows them. Frames that carry a line already, and frames
# of modules without a debug file, are printed as they were.
#
# Names are written as the report writes them: Linux reports in full (scope and parameters),
# Windows reports as the debug-help library names a function from DWARF (its own name only);
# --names full|short chooses.
#   usage: tools/symbolize.sh [--names full|short] REPORT DEBUG_DIR...
set -u
. "$(dirname "$0")/debug_files.sh"

usage() {
    echo "usage: symbolize.sh [--names full|short] REPORT DEBUG_DIR..." >&2
    exit 2
}

names=
if [ "${1:-}" = --names ]; then
    names=${2:-}
    [ "$names" = full ] || [ "$names" = short ] || usage
    shift 2
fi
[ $# -ge 2 ] || usage
report=$1
shift
debug_dirs=("$@")
[ -r "$report" ] || { echo "symbolize.sh: cannot read $report" >&2; exit 2; }

# The report as lines; a Windows report's lines may end in CR LF, which comes back on output.
mapfile -t lines <"$report"
ends=()
for i in "${!lines[@]}"; do
    if [[ ${lines[i]} == *$'\r' ]]; then
        lines[i]=${lines[i]%$'\r'}
        ends[i]=$'\r'
    fi
done
if [ -z "$names" ]; then
    names=full
    for line in "${lines[@]}"; do
        [[ $line == *"Windows Runtime Debugger Version"* ]] && { names=short; break; }
    done
fi

# ---- The module list: base, size, name and build id of each "ModLoad:" entry ----

mod_base=() mod_size=() mod_name=() mod_stem=() mod_id=()

read_modules() {
    local line path file n
    for line in "${lines[@]}"; do
        if [[ $line =~ ^ModLoad:\ ([0-9a-fA-F]+)\ ([0-9a-fA-F]+)\ (.*)$ ]]; then
            n=${#mod_base[@]}
            mod_base[n]=$((16#${BASH_REMATCH[1]}))
            mod_size[n]=$((16#${BASH_REMATCH[2]}))
            path=${BASH_REMATCH[3]}
            # Windows entries end with the file version and the symbol kind in parentheses.
            while [[ $path =~ ^(.*[^ ])\ \([^\(\)]*\)$ ]]; do
                path=${BASH_REMATCH[1]}
            done
            file=${path##*[/\\]}
            mod_name[n]=${file,,}
            mod_stem[n]=${mod_name[n]%.*}
            mod_id[n]=
        elif [[ $line =~ ^\ +Build\ ID\ +:\ ([0-9a-fA-F]+) ]] && [ ${#mod_base[@]} -gt 0 ]; then
            mod_id[${#mod_base[@]} - 1]=${BASH_REMATCH[1],,}
        fi
    done
}

module_at() {  # the module that holds address $1, or nothing
    local m
    for m in "${!mod_base[@]}"; do
        if (($1 >= mod_base[m] && $1 < mod_base[m] + mod_size[m])); then
            echo "$m"
            return
        fi
    done
}

module_named() {  # the module that a frame names $1 (its file name, or that without extension)
    local m want=${1,,}
    for m in "${!mod_base[@]}"; do
        if [ "${mod_name[m]}" = "$want" ] || [ "${mod_stem[m]}" = "$want" ]; then
            echo "$m"
            return
        fi
    done
}

# ---- The frames to name ----

# For each: the report line, the text before the module, the module as the frame names it, the
# module's index, the offset into the module and whether it is a stack's first frame.
frame_line=() frame_prefix=() frame_token=() frame_module=() frame_offset=() frame_first=()

add_frame() {
    local n=${#frame_line[@]}
    frame_line[n]=$1 frame_prefix[n]=$2 frame_token[n]=$3 frame_module[n]=$4
    frame_offset[n]=$5 frame_first[n]=$6
}

# Sets token, module and offset from a frame's "module!name+0xOFF" or "module+0xOFF", where only
# the forms without a name (or with -nosymbols-) give an offset into the module.
offset_form() {
    token= module= offset=
    if [[ $1 =~ ^([^!\ ]+)(!-nosymbols-)?\+0x([0-9a-fA-F]+)$ ]]; then
        token=${BASH_REMATCH[1]}
        module=$(module_named "$token")
        offset=$((16#${BASH_REMATCH[3]}))
    fi
}

read_frames() {
    local i line in_stack=0 first=0 ip m token module offset
    for i in "${!lines[@]}"; do
        line=${lines[i]}
        if [ "$line" = "- Callstack -" ]; then
            in_stack=1 first=1
            continue
        fi
        [ "$in_stack" = 1 ] || continue
        if [ -z "$line" ]; then
            in_stack=0
            continue
        fi
        # Linux: stack pointer, instruction pointer, module!function+offset [(file:line)].
        if [[ $line =~ ^([0-9a-f]{16}\ ([0-9a-f]{16})\ )([^!\ ]+)(!.*)$ ]]; then
            ip=$((16#${BASH_REMATCH[2]}))
            local prefix=${BASH_REMATCH[1]} name_token=${BASH_REMATCH[3]} rest=${BASH_REMATCH[4]}
            if [[ ! $rest =~ \ \(.*:[0-9]+\)$ ]] && ((ip != 0)); then
                m=$(module_at "$ip")
                if [ -n "$m" ]; then
                    add_frame "$i" "$prefix" "$name_token" "$m" $((ip - mod_base[m])) "$first"
                else
                    offset_form "$name_token${rest%% *}"
                    [ -n "$module" ] && add_frame "$i" "$prefix" "$token" "$module" "$offset" "$first"
                fi
            fi
            first=0
        # Windows: frame, return address, four arguments, module[!function]+offset [(file:line)].
        elif [[ $line =~ ^(([0-9a-f]+\ ){6})([^\ ]+)(.*)$ ]]; then
            local prefix=${BASH_REMATCH[1]} rest=${BASH_REMATCH[4]}
            offset_form "${BASH_REMATCH[3]}"
            if [[ ! $rest =~ ^\ \(.*:[0-9]+\) ]] && [ -n "$module" ]; then
                add_frame "$i" "$prefix" "$token" "$module" "$offset" "$first"
            fi
            first=0
        elif [[ $line =~ ^\(-nosymbols-\ PC\ ==\ 0\)$ ]] || [[ $line =~ PC\ ==\ 0\)$ ]]; then
            first=0
        fi
    done
}

# ---- Debug files ----

declare -A indexed=()  # build id -> debug file, from the ids of the folders' files
index_done=0

find_debug_file() {
    local id=$1 dir file
    for dir in "${debug_dirs[@]}"; do
        file=$(debug_file_name "$dir" "$id")
        [ -f "$file" ] && { echo "$file"; return; }
    done
    if [ "$index_done" = 0 ]; then
        index_done=1
        while IFS= read -r -d '' file; do
            [ -n "$(debug_kind "$file")" ] || continue
            local found
            found=$(debug_build_id "$file")
            [ -n "$found" ] && [ -z "${indexed[$found]:-}" ] && indexed[$found]=$file
        done < <(find "${debug_dirs[@]}" -type f -not -path '*/.build-id/*' -print0 2>/dev/null)
    fi
    echo "${indexed[$id]:-}"
}

# The debug file's functions, by address: sym_addr (ascending), sym_end (0: size unknown),
# sym_global, sym_name.
sym_addr=() sym_end=() sym_global=() sym_name=()

read_symbols() {
    local kind=$1 file=$2 addr size type name n=0
    sym_addr=() sym_end=() sym_global=() sym_name=()
    while read -r addr size type name; do
        sym_addr[n]=$((16#$addr))
        if [ "$size" = - ]; then sym_end[n]=0; else sym_end[n]=$((16#$addr + 16#$size)); fi
        [[ $type == [TW] ]] && sym_global[n]=1 || sym_global[n]=0
        sym_name[n]=$name
        n=$((n + 1))
    done < <("$(debug_tool "$kind" nm)" -C -n -S --defined-only "$file" 2>/dev/null | awk '
        # address [size] type name; functions only, section symbols (".text") left out.
        {
            if ($2 ~ /^[0-9a-f]+$/ && length($2) == length($1)) { size = $2; type = $3; first = 4 }
            else { size = "-"; type = $2; first = 3 }
            if (type !~ /^[TtWw]$/) next
            name = $first
            for (i = first + 1; i <= NF; i++) name = name " " $i
            if (name ~ /^\./) next
            print $1, size, type, name
        }')
}

# Sets symbol to the index of the function that holds address $1, or to nothing.
find_symbol() {
    local at=$1 low=0 high=$((${#sym_addr[@]} - 1)) mid found=-1
    symbol=
    while ((low <= high)); do
        mid=$(((low + high) / 2))
        if ((sym_addr[mid] <= at)); then
            found=$mid
            low=$((mid + 1))
        else
            high=$((mid - 1))
        fi
    done
    ((found >= 0)) || return
    # Of the names at one address, a global one, as the report's own lookup takes it.
    local k=$found pick=$found
    while ((k >= 0 && sym_addr[k] == sym_addr[found])); do
        ((sym_global[k] == 1)) && pick=$k
        k=$((k - 1))
    done
    found=$pick
    if ((sym_end[found] != 0 && at >= sym_end[found])); then
        return
    fi
    symbol=$found
}

# A function's own name, as the debug-help library gives it from DWARF: no scope, parameters
# or clone suffix ("(anonymous namespace)::timer_thread_main()" -> "timer_thread_main").
short_name() {
    local name=$1 depth=0 i c cut
    name=${name%% \[clone *}
    name=${name% const}
    if [[ $name == *")" ]]; then
        for ((i = ${#name} - 1; i >= 0; i--)); do
            c=${name:i:1}
            [ "$c" = ")" ] && depth=$((depth + 1))
            [ "$c" = "(" ] && depth=$((depth - 1))
            if ((depth == 0)); then
                name=${name:0:i}
                break
            fi
        done
    fi
    cut=0 depth=0
    for ((i = 0; i < ${#name}; i++)); do
        c=${name:i:1}
        case "$c" in
            "<" | "(") depth=$((depth + 1)) ;;
            ">" | ")") depth=$((depth - 1)) ;;
            ":") ((depth == 0)) && [ "${name:i+1:1}" = ":" ] && cut=$((i + 2)) ;;
        esac
    done
    echo "${name:cut}"
}

styled() {
    if [ "$names" = short ]; then short_name "$1"; else echo "$1"; fi
}

# ---- Naming ----

declare -A replaced=()  # report line -> its new text
named_frames=0

# Names the frames of module $1 from debug file $2.
name_frames() {
    local m=$1 file=$2 kind base f n=0 at
    kind=$(debug_kind "$file")
    base=$((16#$(debug_image_base "$file")))
    read_symbols "$kind" "$file"
    local frames=() lookups=()
    for f in "${!frame_line[@]}"; do
        [ "${frame_module[f]}" = "$m" ] || continue
        at=$((base + frame_offset[f]))
        [ "${frame_first[f]}" = 1 ] || at=$((at - 1))
        frames+=("$f")
        lookups+=("$(printf '0x%x' "$at")")
    done
    [ ${#frames[@]} -gt 0 ] || return
    # addr2line -a: each address, then function and file:line pairs, innermost first.
    local group=-1 answers=() line expect=function function
    while IFS= read -r line; do
        if [ "$expect" = function ] && [[ $line =~ ^0x[0-9a-f]+$ ]]; then
            group=$((group + 1))
            answers[group]=
            continue
        fi
        if [ "$expect" = function ]; then
            function=$line
            expect=place
        else
            answers[group]+="$function"$'\t'"${line% (discriminator *)}"$'\n'
            expect=function
        fi
    done < <("$(debug_tool "$kind" addr2line)" -a -f -C -i -e "$file" "${lookups[@]}" 2>/dev/null)
    for n in "${!frames[@]}"; do
        compose "${frames[n]}" "$((16#${lookups[n]#0x}))" "$base" "${answers[n]:-}"
    done
}

# The new text of frame $1, looked up at address $2 of a debug file with image base $3, from
# addr2line's answer $4.
compose() {
    local f=$1 at=$2 base=$3 answer=$4 pc names_found=() places=() function place text=
    pc=$((base + frame_offset[f]))
    while IFS=$'\t' read -r function place; do
        [ -n "$function" ] || continue
        names_found+=("$function")
        places+=("$place")
    done <<<"$answer"
    local count=${#names_found[@]}
    local lead="${frame_prefix[f]}${frame_token[f]}!"
    local k
    for ((k = 0; k + 1 < count; k++)); do
        [ "${names_found[k]}" = "??" ] && continue
        text+="$lead$(styled "${names_found[k]}") [inlined] (${places[k]})"$'\n'
    done
    find_symbol "$at"
    local name offset
    if [ -n "$symbol" ]; then
        name=${sym_name[symbol]}
        offset=$((pc - sym_addr[symbol]))
    elif ((count > 0)) && [ "${names_found[count - 1]}" != "??" ]; then
        name=${names_found[count - 1]}
        offset=
    else
        return
    fi
    local where=
    ((count > 0)) && [[ ${places[count - 1]} != "??:"* ]] && where=" (${places[count - 1]})"
    if [ -n "$offset" ]; then
        text+="$lead$(styled "$name")+$(printf '0x%x' "$offset")$where"
    else
        text+="$lead$(styled "$name")$where"
    fi
    replaced[${frame_line[f]}]=$text
    named_frames=$((named_frames + 1))
}

read_modules
read_frames
declare -A done_modules=()
for f in "${!frame_line[@]}"; do
    m=${frame_module[f]}
    [ -z "${done_modules[$m]:-}" ] || continue
    done_modules[$m]=1
    [ -n "${mod_id[m]}" ] || continue
    file=$(find_debug_file "${mod_id[m]}")
    [ -n "$file" ] && name_frames "$m" "$file"
done

for i in "${!lines[@]}"; do
    end=${ends[i]:-}
    if [ -n "${replaced[$i]:-}" ]; then
        while IFS= read -r line; do
            printf '%s%s\n' "$line" "$end"
        done <<<"${replaced[$i]}"
    else
        printf '%s%s\n' "${lines[i]}" "$end"
    fi
done
echo "symbolize.sh: named ${named_frames} of ${#frame_line[@]} frames without a line" >&2
