#!/usr/bin/env bash
# A full disk and an unwritable checkpoint (Linux, as root: the slots are a small tmpfs and a
# read-only bind mount, made in a mount namespace of this script's own; root ignores file
# modes, so modes cannot make a file unwritable). Skips with the reason where mounting is not
# permitted. Standalone wrapper of the linux preset, built first.
# 1. the checkpoint cannot be replaced (a read-only file mounted over it): the old checkpoint
#    stays and the job goes on to its end;
# 2. the disk fills while a task runs: the checkpoint writes of that time fail, the old
#    checkpoint stays whole, and the job finishes once the task frees the space;
# 3. the disk is full during extraction: exit 1 with the kit's message;
# 4. the disk is full during packing: exit 1 with the message and the system's reason, and no
#    archive under the final name;
# 5. no file can be made where an input archive's entry goes (a file system without a free
#    inode): exit 1, the kit's message with the system's reason, and no task runs.
#   usage: tests/stress/full_disk.sh
set -u
cd "$(dirname "$0")/../.." || exit 1
top=$PWD
if [ "${ZENTU_FULL_DISK_INSIDE:-}" != 1 ]; then
    reason=
    [ "$(id -u)" -eq 0 ] || reason="not root"
    probe=$(mktemp -d)
    [ -z "$reason" ] && ! unshare --mount --propagation private \
        mount -t tmpfs -o size=64k tmpfs "$probe" 2>/dev/null && reason="mount not permitted here"
    rmdir "$probe"
    if [ -n "$reason" ]; then
        echo "full_disk: SKIPPED: $reason"
        exit 0
    fi
    cmake --preset linux >/dev/null || exit 1
    cmake --build --preset linux -j "${ZENTU_BUILD_JOBS:-6}" --target zentu_wrapper zentu_zip \
        >/dev/null || exit 1
    ZENTU_FULL_DISK_INSIDE=1 exec unshare --mount --propagation private "$0" "$@"
fi

bin=$top/build/linux/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/zentu_full_disk.XXXXXX")
failed=0
check() {  # description condition...
    local what=$1
    shift
    if "$@"; then
        echo "full_disk: ok: $what"
    else
        echo "full_disk: FAILED: $what" >&2
        failed=1
    fi
}
task() {  # shell command: a task element running it with /bin/sh
    echo "<task><application>/bin/sh</application><command_line>-c '$1'</command_line></task>"
}
job() {  # elements...: job.xml into the current slot
    { echo "<job_desc>"; printf '  %s\n' "$@"; echo "</job_desc>"; } >job.xml
}
run_wrapper() {  # runs the standalone wrapper in the current directory; sets rc
    "$bin/zentu_wrapper" >wrapper.err 2>&1 </dev/null
    rc=$?
}
slot_of() {  # name size: a fresh tmpfs slot of that size, made the current directory
    mkdir -p "$work/$1" && mount -t tmpfs -o "size=$2" tmpfs "$work/$1" && cd "$work/$1"
}
messages() {  # what the wrapper said: its inherited standard error and stderr.txt
    cat wrapper.err stderr.txt 2>/dev/null
}

# 1. The checkpoint file cannot be replaced.
mkdir -p "$work/ro" && cd "$work/ro" || exit 1
echo "1 2.500000" >wrapper_checkpoint.txt
mount --bind -o ro wrapper_checkpoint.txt wrapper_checkpoint.txt
job "$(task 'echo one >>ran.txt')" "$(task 'echo two >>ran.txt')" "$(task 'echo three >>ran.txt')"
run_wrapper
check "unwritable checkpoint: the job ends with 0 ($rc)" [ "$rc" -eq 0 ]
check "unwritable checkpoint: tasks 2 and 3 ran" [ "$(cat ran.txt 2>/dev/null)" = "two
three" ]
check "unwritable checkpoint: the old checkpoint stays" [ "$(cat wrapper_checkpoint.txt)" = "1 2.500000" ]
umount wrapper_checkpoint.txt

# 2. The disk fills while a task runs, and the task frees it again.
slot_of full 1m || exit 1
seen=$work/seen_while_full.txt
job "$(task true)" \
    "<task><application>/bin/sh</application><command_line>-c 'dd if=/dev/zero of=filler bs=4k 2>/dev/null; for i in 1 2 3; do touch cp.txt; sleep 1.2; done; cat wrapper_checkpoint.txt >$seen; rm filler'</command_line><checkpoint_filename>cp.txt</checkpoint_filename></task>" \
    "$(task true)"
run_wrapper
check "full disk during a task: the job ends with 0 ($rc)" [ "$rc" -eq 0 ]
check "full disk during a task: the checkpoint stayed whole while full ($(cat "$seen" 2>/dev/null))" \
    grep -qx '1 [0-9.]*' "$seen"
check "full disk during a task: the last checkpoint counts 3 tasks" grep -qx '3 [0-9.]*' wrapper_checkpoint.txt
cd "$work" && umount "$work/full"

# 3. The disk is full during extraction: 4 MiB of zeros pack into a few KiB.
head -c 4194304 /dev/zero >"$work/zeros.bin"
"$bin/zentu_zip" zip -jq "$work/in.zip" "$work/zeros.bin" || exit 1
slot_of unzip 1m || exit 1
cp "$work/in.zip" in.zip
job "<unzip_input><zipfilename>in.zip</zipfilename></unzip_input>" "$(task 'echo ran >ran.txt')"
run_wrapper
check "full disk during extraction: exit 1 ($rc)" [ "$rc" -eq 1 ]
check "full disk during extraction: a message says so" grep -q 'zentu_unzip() error' <(messages)
check "full disk during extraction: no task ran" [ ! -e ran.txt ]
cd "$work" && umount "$work/unzip"

# 4. The disk is full during packing: the output does not compress and fits only once.
slot_of zip 2m || exit 1
job "$(task 'head -c 1200000 /dev/urandom >out.bin')" \
    "<zip_output><zipfilename>result.zip</zipfilename><filename>^out</filename></zip_output>"
run_wrapper
check "full disk during packing: exit 1 ($rc)" [ "$rc" -eq 1 ]
check "full disk during packing: a message says so" grep -q 'zentu_zip() failed' <(messages)
check "full disk during packing: the kit's message says why" \
    grep -qx 'zip I/O error: could not write temp.zip: No space left on device (0x1c)' <(messages)
check "full disk during packing: no archive under the final name" [ ! -e result.zip ]
cd "$work" && umount "$work/zip"

# 5. No inode is left in the folder that an entry of the input archive goes into.
mkdir -p "$work/pack/sub" && echo data >"$work/pack/sub/in.txt" || exit 1
(cd "$work/pack" && "$bin/zentu_zip" zip -q "$work/sub.zip" sub/in.txt) || exit 1
mkdir -p "$work/inodes/sub" && cd "$work/inodes" || exit 1
mount -t tmpfs -o size=1m,nr_inodes=1 tmpfs sub || exit 1
cp "$work/sub.zip" in.zip
job "<unzip_input><zipfilename>in.zip</zipfilename></unzip_input>" "$(task 'echo ran >ran.txt')"
run_wrapper
check "no inode for an unpacked file: exit 1 ($rc)" [ "$rc" -eq 1 ]
check "no inode for an unpacked file: the kit's message says why" \
    grep -qx 'error:  cannot create sub/in.txt: No space left on device (0x1c)' <(messages)
check "no inode for an unpacked file: the wrapper's code follows" \
    grep -qx 'zentu_unzip() error: 50' <(messages)
check "no inode for an unpacked file: no task ran" [ ! -e ran.txt ]
cd "$work" && umount "$work/inodes/sub"

[ $failed -eq 0 ] && rm -rf "$work" || echo "full_disk: files in $work" >&2
exit $failed
