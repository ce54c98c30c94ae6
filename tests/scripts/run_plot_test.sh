#!/usr/bin/env bash
# zentu_mini_client --plot with the real wrapper: a job that is suspended, resumed, quit and
# restarted, and that checkpoints. The picture is well-formed XML (xmllint) with its series,
# shaded spans and marks, a real SVG renderer draws it (rsvg-convert), and --plot on the run's
# tsv log draws the same run again.
#   usage: run_plot_test.sh BIN_DIR
set -u
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in xmllint rsvg-convert; do
    command -v $tool >/dev/null || fail "$tool is missing (test.sh installs libxml2-utils and librsvg2-bin)"
done

cat >"$work/job.xml" <<JOB
<job_desc>
<task>
    <application>$bin/job_step</application>
    <command_line>s1 --spin 6 --fraction s1_fd.txt 0.5 --checkpoint s1_ck.txt</command_line>
    <fraction_done_filename>s1_fd.txt</fraction_done_filename>
    <checkpoint_filename>s1_ck.txt</checkpoint_filename>
</task>
</job_desc>
JOB
"$bin/zentu_mini_client" --slot "$work/slot" --job "$work/job.xml" --log "$work/run.tsv" \
    --plot "$work/run.svg" --at 1:suspend --at 2.5:resume --at 4:quit --restart 1 \
    -- "$bin/zentu_wrapper" 2>"$work/err" || fail "the run failed: $(cat "$work/err")"
[ -s "$work/run.svg" ] || fail "no picture: $(cat "$work/err")"

check_svg() {  # file
    local svg=$1 n
    xmllint --noout "$svg" || fail "$svg is not well-formed XML"
    count() { xmllint --xpath "count($1)" "$svg"; }
    n=$(count "//*[local-name()='polyline'][@id='fraction-done']")
    [ "$n" = 1 ] || fail "no fraction-done series"
    n=$(count "//*[local-name()='polyline'][@id='cpu-time']")
    [ "$n" = 1 ] || fail "no cpu-time series"
    points=$(xmllint --xpath "string(//*[local-name()='polyline'][@id='fraction-done']/@points)" "$svg")
    [ "$(echo "$points" | wc -w)" -ge 3 ] || fail "the fraction-done series has fewer than 3 points"
    n=$(count "//*[local-name()='g'][@id='suspended']/*[local-name()='rect']")
    [ "$n" -ge 1 ] || fail "no suspended span"
    n=$(count "//*[local-name()='g'][@id='restarts']/*[local-name()='line']")
    [ "$n" = 1 ] || fail "expected one restart mark, found $n"
    n=$(count "//*[local-name()='g'][@id='checkpoints']/*[local-name()='circle']")
    [ "$n" -ge 1 ] || fail "no checkpoint mark"
    rsvg-convert -o "$svg.png" "$svg" || fail "rsvg-convert cannot draw $svg"
    [ -s "$svg.png" ] || fail "rsvg-convert drew nothing"
}
check_svg "$work/run.svg"

# The same run from its log.
"$bin/zentu_mini_client" --plot "$work/again.svg" --log "$work/run.tsv" 2>"$work/err2" ||
    fail "--plot from the log failed: $(cat "$work/err2")"
check_svg "$work/again.svg"
echo "the picture of the run is well-formed, complete and drawn"
