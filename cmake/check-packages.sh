#!/usr/bin/env bash
# Builds the release packages and tries the Linux one as a user would: the .tar.gz of the
# `linux` preset and the .zip of the `windows` preset (both configured by test.sh's runs or
# here), each with its programs stripped and their debug files beside them, then the example
# job run from the unpacked Linux package, with nothing of the source tree. Used by test.sh.
#   usage: cmake/check-packages.sh JOBS
set -u
cd "$(dirname "$0")/.." || exit 1
jobs=${1:-4}
fail() { echo "check-packages.sh: $*" >&2; exit 1; }
. tools/debug_files.sh

# Each program of an unpacked package is stripped and has its debug file beside it, named by
# its build id under lib/debug/.build-id/.
check_split() {
    local root=$1 program id debug_file count=0
    for program in "$root"/bin/* "$root"/libexec/zentu_wrapper/*; do
        [ -f "$program" ] || continue
        id=$(debug_build_id "$program")
        [ -n "$id" ] || fail "${program#"$root"/} has no build id"
        debug_has_info "$program" && fail "${program#"$root"/} is not stripped"
        debug_file=$(debug_file_name "$root/lib/debug" "$id")
        debug_has_info "$debug_file" || fail "${program#"$root"/} has no debug file ${debug_file#"$root"/}"
        count=$((count + 1))
    done
    [ "$count" -gt 0 ] || fail "no programs in $root"
    echo "== $count programs stripped, each with its debug file under lib/debug/.build-id/"
}

cmake --preset linux >build/linux.configure.log 2>&1 || { cat build/linux.configure.log; exit 1; }
cmake --build --preset linux -j "$jobs" || exit 1
rm -rf build/linux/packages build/windows/packages
(cd build/linux && cpack -G TGZ >cpack.log 2>&1) || { cat build/linux/cpack.log; fail "no Linux package"; }
if [ -f build/windows/CMakeCache.txt ]; then
    (cd build/windows && cpack -G ZIP >cpack.log 2>&1) || { cat build/windows/cpack.log; fail "no Windows package"; }
    zip=$(ls build/windows/packages/zentu_wrapper-*-windows-x86_64.zip 2>/dev/null) || fail "no .zip"
    for member in bin/zentu_wrapper.exe bin/zentu_mini_client.exe bin/zentu_zip.exe \
        libexec/zentu_wrapper/pi_estimate.exe share/doc/zentu_wrapper/job-file.md \
        share/doc/zentu_wrapper/examples/job.xml; do
        unzip -l "$zip" | grep -q "/$member\$" || fail "$zip has no $member"
    done
    echo "== package: $zip"
    unpacked=$(mktemp -d "${TMPDIR:-/tmp}/zentu_zip.XXXXXX")
    unzip -q "$zip" -d "$unpacked" || { rm -rf "$unpacked"; fail "cannot unpack $zip"; }
    (check_split "$(ls -d "$unpacked"/zentu_wrapper-*)") || { rm -rf "$unpacked"; exit 1; }
    rm -rf "$unpacked"
fi
tgz=$(ls build/linux/packages/zentu_wrapper-*-linux-*.tar.gz 2>/dev/null) || fail "no .tar.gz"
echo "== package: $tgz"

# The example job from the unpacked package, in a place of its own.
place=$(mktemp -d "${TMPDIR:-/tmp}/zentu_package.XXXXXX")
trap 'rm -rf "$place"' EXIT
tar xzf "$tgz" -C "$place" || fail "cannot unpack $tgz"
root=$(ls -d "$place"/zentu_wrapper-*) || fail "the package has no top directory"
check_split "$root"
examples=$root/share/doc/zentu_wrapper/examples
programs=$root/libexec/zentu_wrapper
"$root/bin/zentu_wrapper" --version | grep -q "^zentu_wrapper [0-9]" || fail "zentu_wrapper --version"
"$root/bin/zentu_mini_client" --check "$examples/job.xml" --file "$programs/pi_estimate" \
    --file "$programs/pi_report" --file "$programs/pi_monitor" --project-dir "$examples" \
    >"$place/check.txt" || { cat "$place/check.txt"; fail "the packaged job file does not check"; }
# A test like the others: the tasks run at the normal priority, or beside normal-priority load
# the idle-priority example would get next to no CPU and the check would wait for the machine.
(cd "$place" && ZENTU_TEST_TASK_PRIORITY=normal "$root/bin/zentu_mini_client" \
    --slot "$place/slot" --job "$examples/job.xml" \
    --file "$programs/pi_estimate" --file "$programs/pi_report" --file "$programs/pi_monitor" \
    --project-dir "$examples" --nthreads 4 --timeout 900 --log "$place/run.tsv" \
    -- zentu_wrapper --nthreads 4 2>"$place/err.txt") ||
    { cat "$place/err.txt"; fail "the packaged example job failed"; }
[ -f "$place/slot/zentu_finish_called" ] || fail "the packaged example job did not finish"
grep -q "pi_estimate" "$place/slot/pi_report.txt" 2>/dev/null || grep -q . "$place/slot/pi_report.txt" ||
    fail "the packaged example job wrote no report"
echo "== the example job ran from the unpacked package: $(head -n 1 "$place/slot/pi_report.txt")"
