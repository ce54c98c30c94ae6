// Archive staging in a scratch slot directory: input archives unpacked once and removed by
// their slot name (soft-link files too), the initial file list, the choice of output files by
// pattern, the output archive with its bare names, and every failure with its message and
// exit code (run in a helper process that works in the slot).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "tests/archive/hostile_archives.h"
#include "tests/common/scratch_dir.h"
#include "tests/wrapper/staging_test_util.h"
#include "wrapper/archive_staging.h"

namespace fs = std::filesystem;

namespace {

// What the job says about archives.
struct ARCHIVE_JOB {
    std::vector<std::string> inputs;    // unzip_input names
    std::string output;                 // zip_output archive; empty: none
    std::vector<std::string> patterns;  // zip_output file-name patterns
};

// Builds the job description straight from the test's data, without a job file. Each pattern goes
// into two lists, compiled and as text, and both are filled in the same pass so that an index
// means the same pattern in either.
JOB_DESC make_job(const ARCHIVE_JOB& spec) {
    JOB_DESC job;
    job.input_archives = spec.inputs;
    job.output_archive = spec.output;
    for (const std::string& p : spec.patterns) {
        REGEXP* re = nullptr;
        // A pattern that does not compile is recorded as a test failure with its text, and the
        // loop goes on, so the two lists still have equal lengths.
        EXPECT_EQ(re_comp_w(&re, p.c_str()), 0) << p;
        job.output_patterns.emplace_back(re);
        job.output_pattern_texts.push_back(p);
    }
    return job;
}

// Helper: staging OPERATION [--in NAME] [--out NAME] [--pattern P]..., in its working directory.
ZENTU_TEST_HELPER(staging) {
    ARCHIVE_JOB spec;
    // The operation is argv[1], so options start at 2 and come in pairs. For "extract --in a.zip"
    // argc is 4: the loop reads argv[2] and argv[3], then stops at i = 4. The test on i + 1 keeps
    // an option without a value from reading past the end, and an option other than --in and --out
    // is taken as a pattern.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--in")
            spec.inputs.push_back(argv[i + 1]);
        else if (option == "--out")
            spec.output = argv[i + 1];
        else
            spec.patterns.push_back(argv[i + 1]);
    }
    const JOB_DESC job = make_job(spec);
    const std::string op = argv[1];
    if (op == "extract")
        extract_input_archives(job);
    else if (op == "record")
        record_initial_files();
    else if (op == "pack")
        pack_output_archive(job);
    // A staging failure ends the process inside the call with code 1, so getting here, and with it
    // exit code 0, means that the operation returned.
    return 0;
}

// The order in which names are listed depends on the directory scan, so tests compare sets. A set
// also hides duplicates, which is why the callers that care check the size of the list as well.
std::set<std::string> as_set(const std::vector<std::string>& names) {
    return {names.begin(), names.end()};
}

// The slot is the working directory of the test; the failure table's steps use its members.
class Staging : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_FALSE(dir.empty());
        fs::create_directories(slot);
        fs::create_directories(dir + "/src");
        // The old directory is saved before the change, since TearDown has nothing else to go back
        // to. The staging functions take no directory and work on relative names, so the whole
        // test process has to stand in the slot.
        saved_cwd = fs::current_path();
        fs::current_path(slot);
    }
    // Members, scratch among them, are destroyed after TearDown, so the process has left the slot
    // by then. Windows does not delete a directory that is a process's working directory.
    void TearDown() override { fs::current_path(saved_cwd); }
    std::string in_slot(const std::string& name) const { return slot + "/" + name; }
    // A failed ASSERT returns from put alone: the failure is recorded, but the calling test goes
    // on.
    void put(const std::string& name, const std::string& text) const {
        ASSERT_TRUE(write_file_text(in_slot(name), text)) << name;
    }
    // An archive at path holding the given files (made in dir/src, stored without directory).
    void make_archive(const std::string& path, const std::map<std::string, std::string>& files) {
        std::vector<std::string> args = {"-jq", path};
        for (const auto& [name, text] : files) {
            // Archives share dir/src, so a second archive with a file of the same name overwrites
            // the first one's source. That does no harm because each archive is complete before
            // the next call: x.txt is "from a" while a.zip is made and "from b" for b.zip.
            ASSERT_TRUE(write_file_text(dir + "/src/" + name, text));
            args.push_back(dir + "/src/" + name);
        }
        ASSERT_EQ(run_zip(args), 0);
    }
    // A soft-link file of the client in the slot.
    void put_link(const std::string& name, const std::string& target) const {
        // This is an ordinary text file whose content names the target, not a link of the file
        // system.
        put(name, "<soft_link>" + target + "</soft_link>\n");
    }
    // Runs the staging helper in the slot: its exit code, its error stream in err.
    int run_helper(const std::string& op, const ARCHIVE_JOB& spec, std::string& err) const {
        // Turns the job back into the option pairs that the helper parses. Operations that are
        // expected to fail go through here, because a staging failure ends its process and would
        // take the whole test program with it.
        std::vector<std::string> args = {op};
        for (const std::string& name : spec.inputs)
            args.insert(args.end(), {"--in", name});
        if (!spec.output.empty())
            args.insert(args.end(), {"--out", spec.output});
        for (const std::string& p : spec.patterns)
            args.insert(args.end(), {"--pattern", p});
        SPAWNED_PROCESS proc;
        SPAWN_OPTIONS options;
        options.working_dir = slot;
        // The error stream goes beside the slot, not into it, so that it neither shows up in
        // listings of the slot nor becomes a candidate for the output patterns.
        options.stderr_path = dir + "/helper.err";
        // A helper that cannot start or does not end within 120 seconds gives -1, which differs
        // from both codes the tests expect, 0 and 1. In that case err keeps its old value.
        if (spawn_helper("staging", args, proc, options) != 0)
            return -1;
        if (!wait_process(proc, 120)) {
            kill_process(proc);
            return -1;
        }
        err = read_file_text(dir + "/helper.err");
        return proc.exit_code;
    }

    // Members are initialized in the order of declaration: dir refers into scratch and slot is
    // built from dir, so these three must stay in this order.
    const SCRATCH_DIR scratch{"staging"};
    const std::string& dir = scratch.dir;
    const std::string slot = dir + "/slot";
    fs::path saved_cwd;
};

TEST_F(Staging, InputArchivesAreExtractedInOrderOnceAndRemoved) {
    make_archive(in_slot("a.zip"), {{"x.txt", "from a"}, {"only_a.txt", "a"}});
    make_archive(in_slot("b.zip"), {{"x.txt", "from b"}});
    // The name absent.zip has no file in the slot. It must be passed over without an error, and
    // the archive after it must still be unpacked.
    const JOB_DESC job = make_job({{"a.zip", "absent.zip", "b.zip"}, "", {}});
    extract_input_archives(job);
    EXPECT_EQ(read_file_text(in_slot("x.txt")), "from b") << "b.zip comes later and overwrites";
    EXPECT_EQ(read_file_text(in_slot("only_a.txt")), "a");
    EXPECT_FALSE(fs_exists(in_slot("a.zip")));
    EXPECT_FALSE(fs_exists(in_slot("b.zip")));

    // A restart finds nothing to unpack, so the task's changes stay.
    put("x.txt", "changed by the task");
    extract_input_archives(job);
    EXPECT_EQ(read_file_text(in_slot("x.txt")), "changed by the task");
    EXPECT_EQ(tree_of(slot), (std::set<std::string>{"x.txt", "only_a.txt"}));
}

TEST_F(Staging, SoftLinkedInputArchiveKeepsTheArchiveAndLosesTheLinkFile) {
    fs::create_directories(dir + "/project");
    const std::string archive = dir + "/project/input.zip";
    make_archive(archive, {{"data.txt", "linked data"}});
    put_link("in.zip", archive);
    extract_input_archives(make_job({{"in.zip"}, "", {}}));
    EXPECT_EQ(read_file_text(in_slot("data.txt")), "linked data");
    EXPECT_FALSE(fs_exists(in_slot("in.zip")));
    EXPECT_TRUE(fs_exists(archive));
}

TEST_F(Staging, HostileInputArchiveWritesNothingOutsideTheSlot) {
    ASSERT_TRUE(write_hostile_archive(in_slot("in.zip"), dir));
    std::string err;
    // The kit reports what it refused as warnings, and any complaint of the kit ends the job.
    EXPECT_EQ(run_helper("extract", {{"in.zip"}, "", {}}, err), 1);
    EXPECT_NE(err.find("zentu_unzip() error: 1"), std::string::npos) << err;
    // A refused entry does not undo the others: good.txt is unpacked although the run as a whole
    // ends with 1.
    EXPECT_EQ(read_file_text(in_slot("good.txt")), "good");
    std::set<std::string> outside;
    for (const std::string& path : tree_of(dir)) {
        // Paths are relative to dir, and rfind with position 0 is a test for a prefix:
        // "slot/good.txt" gives 0 and is dropped, "helper.err" gives npos and is kept.
        if (path.rfind("slot", 0) != 0)
            outside.insert(path);
    }
    // These two come from the fixture itself, the helper's error stream and the directory made in
    // SetUp. One more name here would be an entry that got out of the slot.
    EXPECT_EQ(outside, (std::set<std::string>{"helper.err", "src"}));
    ZF_INFO info;
    // The call must succeed first: it shows that an entry named link exists, so that is_link is
    // read from a filled info.
    ASSERT_EQ(zf_stat(in_slot("link"), info, false), 0);
    EXPECT_FALSE(info.is_link);
}

TEST_F(Staging, InitialFileListHoldsEveryEntryButItself) {
    put("a.txt", "a");
    put(".hidden", "h");
    fs::create_directories(in_slot("sub"));
    record_initial_files();
    EXPECT_FALSE(fs_exists(in_slot(INITIAL_FILE_LIST_TEMP)));
    std::vector<std::string> names;
    load_initial_files(names);
    // The count is checked apart from the set because a name listed twice would vanish in the set.
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(as_set(names), (std::set<std::string>{"a.txt", ".hidden", "sub"}));
}

TEST_F(Staging, InitialFileListLinesAreTrimmedAndMayBeLong) {
    // The old element shows that loading empties the vector even when there is no list to read.
    std::vector<std::string> names = {"stale"};
    load_initial_files(names);
    EXPECT_TRUE(names.empty()) << "no list: no initial files";

    const std::string long_name(300, 'n');
    // One text covers the edge cases of a line: spaces on both sides, a carriage return before the
    // newline, a name of 300 characters, and a last line with no newline at its end.
    put(INITIAL_FILE_LIST, "  a.txt \r\nb.txt\n" + long_name + "\nlast");
    load_initial_files(names);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", long_name, "last"}));
}

// Output files: which of the slot's entries the patterns choose.
struct COLLECT_CASE {
    const char* name;
    std::vector<std::string> initial;   // present when the list is taken
    // When false, no list exists, loading gives no names, and files present from the start count
    // as new.
    bool record;                        // the initial file list is written
    std::vector<std::string> later;     // made by the tasks
    std::vector<std::string> patterns;  // zip_output patterns
    std::set<std::string> expected;
};

void PrintTo(const COLLECT_CASE& c, std::ostream* os) {
    *os << c.name;
}

struct CollectOutput : Staging, ::testing::WithParamInterface<COLLECT_CASE> {};

// The order of the steps makes the case: files put before the list is taken are initial, files put
// after it are new. Collecting only gathers names, so out.zip is never created.
TEST_P(CollectOutput, ChoosesNewMatchingNames) {
    const COLLECT_CASE& c = GetParam();
    for (const std::string& name : c.initial)
        put(name, name);
    if (c.record)
        record_initial_files();
    for (const std::string& name : c.later)
        put(name, name);
    std::vector<std::string> names;
    collect_output_files(make_job({{}, "out.zip", c.patterns}), names);
    EXPECT_EQ(as_set(names), c.expected);
    EXPECT_EQ(names.size(), c.expected.size()) << "a name listed twice";
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, CollectOutput,
    ::testing::Values(COLLECT_CASE{"anywhere_in_the_name",
                                   {},
                                   true,
                                   {"output.txt", "stdout.txt", "result.dat"},
                                   {"out"},
                                   {"output.txt", "stdout.txt"}},
                      COLLECT_CASE{"anchored_whole_name",
                                   {},
                                   true,
                                   {"result.dat", "result.dat.bak", "old_result.dat"},
                                   {"^result\\.dat$"},
                                   {"result.dat"}},
                      COLLECT_CASE{"initial_files_stay_out",
                                   {"input.txt", "job.xml"},
                                   true,
                                   {"output.txt"},
                                   {"\\.txt$", "xml"},
                                   {"output.txt"}},
                      COLLECT_CASE{"list_itself_but_no_temp_zip",
                                   {"job.xml"},
                                   true,
                                   {"a.dat", "temp.zip"},
                                   {".*"},
                                   {"initial_file_list", "a.dat"}},
                      COLLECT_CASE{"first_matching_pattern_once",
                                   {},
                                   true,
                                   {"a.log", "b.dat", "c.txt"},
                                   {"log", "dat", "^a"},
                                   {"a.log", "b.dat"}},
                      COLLECT_CASE{
                          "case_sensitive", {"Out.txt"}, true, {"OUT.dat"}, {"out", "Out"}, {}},
                      COLLECT_CASE{"no_list_tries_everything",
                                   {"job.xml"},
                                   false,
                                   {"out.dat"},
                                   {"\\."},
                                   {"job.xml", "out.dat"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Staging, OutputArchiveHoldsTheNewMatchingFilesUnderBareNames) {
    // This name matches "out" too, so only the initial list, taken on the next line, keeps it out
    // of the archive.
    put("in_out.txt", "initial");
    record_initial_files();
    put("out1.txt", "first");
    put("out2.txt", std::string(100000, 'o'));
    put("other.dat", "not matched");
    // The directory's own name matches the pattern, yet neither it nor the file inside may be
    // packed: only files directly in the slot are.
    fs::create_directories(in_slot("outdir"));
    put("outdir/inner.txt", "in a directory");
    pack_output_archive(make_job({{}, "result.zip", {"out"}}));
    EXPECT_FALSE(fs_exists(in_slot(OUTPUT_ARCHIVE_TEMP)));
    EXPECT_EQ(archive_contents(in_slot("result.zip")),
              (std::map<std::string, std::string>{{"out1.txt", "first"},
                                                  {"out2.txt", std::string(100000, 'o')}}));
    // A second opinion from a program that shares no code with the kit, asked only where it can be
    // run; unzip -t checks the archive without unpacking it and returns 0 when it is intact.
    if (reference_programs_usable()) {
        EXPECT_EQ(run_reference({"/usr/bin/unzip", "-t", in_slot("result.zip")}, dir), 0)
            << read_file_text(dir + "/reference.out");
    }
}

TEST_F(Staging, OutputArchiveThatExistsOrIsNotWantedIsLeftAlone) {
    put("out.txt", "output");
    // With no archive name the call must return without doing anything, even though out.txt
    // matches the pattern.
    pack_output_archive(make_job({{}, "", {"out"}}));
    EXPECT_EQ(tree_of(slot), (std::set<std::string>{"out.txt"}));

    // The content is not a zip archive: the existence of the file alone stops the packing.
    put("result.zip", "packed by an earlier run");
    pack_output_archive(make_job({{}, "result.zip", {"out"}}));
    EXPECT_EQ(read_file_text(in_slot("result.zip")), "packed by an earlier run");
    EXPECT_FALSE(fs_exists(in_slot(OUTPUT_ARCHIVE_TEMP)));
}

TEST_F(Staging, SoftLinkedOutputArchiveIsBuiltAtTheLinkTarget) {
    fs::create_directories(dir + "/project");
    const std::string target = dir + "/project/result_1.zip";
    // The link file is put before the list is taken, so it is an initial file. Otherwise the
    // pattern "zip" would choose result.zip itself for the archive.
    put_link("result.zip", target);
    record_initial_files();
    put("out.txt", "output");
    const JOB_DESC job = make_job({{}, "result.zip", {"out", "zip"}});
    pack_output_archive(job);
    EXPECT_EQ(archive_contents(target),
              (std::map<std::string, std::string>{{"out.txt", "output"}}));
    EXPECT_EQ(read_file_text(in_slot("result.zip")), "<soft_link>" + target + "</soft_link>\n");

    // Once the archive is at the target, a restart packs nothing again.
    put("out_late.txt", "late");
    // The link file result.zip was in the slot before the first packing and did not stop it, so
    // the test for an existing archive has to look at the link's target. If this call packed
    // again, out_late.txt would match "out" and the archive would hold two entries.
    pack_output_archive(job);
    EXPECT_EQ(archive_contents(target).size(), 1u);
}

TEST_F(Staging, PatternThatRunsAwayOnANameLeavesThatFileOutWithAMessage) {
    record_initial_files();
    // The pattern's nested repeats can split the 26 letters in 2^25 ways, and the "!" makes each
    // split fail before ".out" is reached, so a backtracking matcher runs into its limit.
    // Shortening the letters or dropping the "!" would take the point out of the test.
    const std::string name = "abcdefghijklmnopqrstuvwxyz!.out";
    put(name, "made by the task");
    put("keep.txt", "kept");
    std::string err;
    // Exit code 0 is part of the rule: a pattern that fails on one name costs that file only, and
    // the remaining names and patterns are still tried.
    ASSERT_EQ(run_helper("pack", {{}, "result.zip", {"(\\w+)*\\.out", "^keep"}}, err), 0) << err;
    EXPECT_EQ(archive_contents(in_slot("result.zip")),
              (std::map<std::string, std::string>{{"keep.txt", "kept"}}));
    EXPECT_NE(err.find("pattern (\\w+)*\\.out failed (-99) on file " + name), std::string::npos)
        << err;
}

TEST_F(Staging, KitLeftoversAreNeverPackedAndGoAtTheNextStart) {
    // The list is taken before the leftovers appear, so they count as new files, and the list
    // cannot be what keeps them out.
    record_initial_files();
    // What a run killed while packing or unpacking leaves in the slot.
    put("zentu_zip_999_0.tmp", "part of an archive");
    put(".zentu_unzip_999_3.tmp", "part of a file");
    put("out.txt", "o");
    std::vector<std::string> names;
    // The pattern "." matches every name that is not empty, so the leftovers can only be left out
    // by their own names.
    collect_output_files(make_job({{}, "result.zip", {"."}}), names);
    EXPECT_EQ(as_set(names), (std::set<std::string>{"out.txt", INITIAL_FILE_LIST}));

    testing::internal::CaptureStderr();
    // The job has no input archives at all: the clean-up belongs to the start of the extraction
    // and does not depend on there being something to unpack.
    extract_input_archives(make_job({{}, "", {}}));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs_exists(in_slot("zentu_zip_999_0.tmp")));
    EXPECT_FALSE(fs_exists(in_slot(".zentu_unzip_999_3.tmp")));
    EXPECT_TRUE(fs_exists(in_slot("out.txt")));
    EXPECT_NE(err.find("removed zentu_zip_999_0.tmp"), std::string::npos) << err;
}

TEST_F(Staging, OutputNamesInOtherScriptsArePackedWholeAsUtf8) {
    record_initial_files();
    // The name is spelled in bytes, so it does not depend on the encoding of the source. A hex
    // escape takes in every hex digit that follows it; here each sequence is followed by "s", "_"
    // or ".", which end it. Keep that in mind when changing the letters.
    const std::string name = "r\xc3\xa9sultat_\xd0\x96_\xe4\xb8\xad.txt";
    ASSERT_TRUE(write_utf8_path(in_slot(name), "whole"));
    pack_output_archive(make_job({{}, "result.zip", {"txt$"}}));
    ZIP_ARCHIVE archive;
    ASSERT_EQ(zip_archive_open(in_slot("result.zip"), archive), ZR_OK);
    ASSERT_EQ(archive.entries.size(), 1u);
    EXPECT_EQ(archive.entries[0].name, name);
    // The flag tells a reader of the archive that the name is UTF-8; without it the same bytes
    // could be shown in another code page.
    EXPECT_TRUE(archive.entries[0].flags & ZIP_FLAG_UTF8);
    zip_archive_close(archive);
}

// The ways staging ends the process: the message and exit code 1.
struct STAGING_FAILURE {
    const char* name;
    std::string op;  // extract, record or pack
    ARCHIVE_JOB job;
    // The table is built before there is a fixture, so each step gets the running test as its
    // argument.
    std::function<void(Staging&)> prepare;
    // It is looked for as a part of the error stream, so a case can stop before the portion that
    // varies, such as an error number.
    std::string message;
    // May be null, for a case in which the message and the exit code are all there is to check.
    std::function<void(Staging&)> check;  // what is left afterwards
};

void PrintTo(const STAGING_FAILURE& f, std::ostream* os) {
    *os << f.name;
}

struct StagingFailure : Staging, ::testing::WithParamInterface<STAGING_FAILURE> {};

TEST_P(StagingFailure, EndsWithMessageAndExitCode1) {
    const STAGING_FAILURE& f = GetParam();
    // The preparation runs in the test process and the operation in the helper; they meet only in
    // the files of the slot.
    f.prepare(*this);
    std::string err;
    EXPECT_EQ(run_helper(f.op, f.job, err), 1);
    EXPECT_NE(err.find(f.message), std::string::npos) << "no \"" << f.message << "\" in\n" << err;
    if (f.check)
        f.check(*this);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, StagingFailure,
    ::testing::Values(
        STAGING_FAILURE{"damaged_input_archive",
                        "extract",
                        {{"bad.zip", "later.zip"}, "", {}},
                        [](Staging& s) {
                            // The text starts with the signature of a zip entry but has no valid
                            // archive behind it.
                            s.put("bad.zip", "PK\x03\x04 not a whole archive");
                            s.make_archive(s.in_slot("later.zip"), {{"later.txt", "later"}});
                        },
                        "zentu_unzip() error: ",
                        [](Staging& s) {
                            // The first failure ends the run: the damaged archive is not removed,
                            // and the one after it is neither unpacked nor removed.
                            EXPECT_TRUE(fs_exists(s.in_slot("bad.zip")));
                            EXPECT_TRUE(fs_exists(s.in_slot("later.zip")));
                            EXPECT_FALSE(fs_exists(s.in_slot("later.txt")));
                        }},
        STAGING_FAILURE{
            "input_archive_larger_than_the_free_space",
            "extract",
            {{"huge.zip"}, "", {}},
            [](Staging& s) {
                // The archive claims 2^50 bytes, about 1.1 million gigabytes, more than a test
                // disk has free. The check afterwards shows that the refusal comes before anything
                // is written, with the archive still in place.
                ASSERT_TRUE(
                    write_file_text(s.in_slot("huge.zip"), claimed_size_archive(1ull << 50)));
            },
            "not enough free space",
            [](Staging& s) { EXPECT_EQ(tree_of(s.slot), std::set<std::string>{"huge.zip"}); }},
        STAGING_FAILURE{
            "list_cannot_be_written",
            "record",
            {},
            [](Staging& s) { fs::create_directories(s.in_slot(INITIAL_FILE_LIST_TEMP)); },
            "failed to write initial_file_list_temp",
            nullptr},
        STAGING_FAILURE{"list_cannot_be_put_in_place",
                        "record",
                        {},
                        [](Staging& s) {
                            // A directory with a file in it stands where the list should go, so
                            // writing the temporary list succeeds and only the rename fails. The
                            // case before this one blocks the temporary name instead and fails a
                            // step earlier.
                            fs::create_directories(s.in_slot(INITIAL_FILE_LIST));
                            s.put(std::string(INITIAL_FILE_LIST) + "/x", "x");
                        },
                        "zentu_rename() error: ",
                        nullptr},
        STAGING_FAILURE{"nothing_to_pack",
                        "pack",
                        {{}, "result.zip", {"out"}},
                        [](Staging& s) { s.put("other.dat", "x"); },
                        "zentu_zip() failed: 12",
                        [](Staging& s) { EXPECT_FALSE(fs_exists(s.in_slot("result.zip"))); }},
        STAGING_FAILURE{"archive_path_unreachable",
                        "pack",
                        {{}, "result.zip", {"out"}},
                        [](Staging& s) {
                            // A matching file is needed to get as far as the rename: without it
                            // the run would end earlier, as in nothing_to_pack. The archive is
                            // built as temp.zip in the slot, and only moving it to the link's
                            // target fails, because that directory does not exist.
                            s.put("out.txt", "x");
                            s.put_link("result.zip", s.dir + "/no_such_dir/result.zip");
                        },
                        "failed to rename temp.zip: ",
                        nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
