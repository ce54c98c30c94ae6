# What the release's debug files and the symbolizer share, sourced by tools/split_debug.sh,
# tools/symbolize.sh and the package check: a program's kind (ELF, or a Windows PE image), the
# binutils that read that kind, and the build id that ties a program to its debug file. A
# debug file's name under a debug folder is .build-id/<first 2 hex digits>/<the rest>.debug.
#
# The build id of an ELF file is its GNU note. A PE image's is the GUID of the CodeView record
# that the linker writes with --build-id, in the order binutils prints it (the first 16 bytes of
# the linker's id); the crash report prints the same for each module.

# elf, pe, or nothing for a file of another kind.
debug_kind() {
    local magic
    magic=$(head -c 4 "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n')
    case "$magic" in
        7f454c46) echo elf ;;
        4d5a*) echo pe ;;
    esac
}

# The binutils program NAME (addr2line, nm, objcopy, objdump, readelf, strip) for a KIND.
debug_tool() {
    if [ "$1" = pe ]; then
        echo "x86_64-w64-mingw32-$2"
    else
        echo "$2"
    fi
}

# The build id of FILE in lower-case hex, or nothing.
debug_build_id() {
    case "$(debug_kind "$1")" in
        elf)
            readelf -n "$1" 2>/dev/null | sed -n 's/^ *Build ID: *\([0-9a-f]*\).*/\1/p' | head -n 1
            ;;
        pe)
            x86_64-w64-mingw32-objdump -p "$1" 2>/dev/null |
                sed -n 's/.*(format RSDS signature \([0-9a-f]*\) .*/\1/p' | head -n 1
            ;;
    esac
}

# The path of the debug file for build id ID under the debug folder DIR.
debug_file_name() {
    echo "$1/.build-id/${2:0:2}/${2:2}.debug"
}

# True when FILE carries DWARF debug information.
debug_has_info() {
    local kind
    kind=$(debug_kind "$1")
    [ -n "$kind" ] && "$(debug_tool "$kind" objdump)" -h "$1" 2>/dev/null | grep -q ' \.debug_info '
}

# The address at which FILE's image starts when it is loaded at its own base: the lowest
# loaded segment of an ELF file (0 for a position-independent one), the image base of a PE
# image. In hex, without 0x.
debug_image_base() {
    case "$(debug_kind "$1")" in
        elf)
            readelf -lW "$1" 2>/dev/null | awk '$1 == "LOAD" { print $3 }' | sed 's/^0x//' |
                sort | head -n 1
            ;;
        pe)
            x86_64-w64-mingw32-objdump -p "$1" 2>/dev/null | awk '$1 == "ImageBase" { print $2 }'
            ;;
    esac
}
