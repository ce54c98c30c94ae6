// Pieces shared by the test programs: helper processes that a test program starts by running
// itself again (so the same test runs on both targets), the paths of the programs the build
// produced, and whole text files. Scratch directories are tests/common/scratch_dir.h, included
// here for every test that makes one.
#pragma once

#include <string>
#include <vector>

#include "tests/common/scratch_dir.h"

using TestHelperFn = int (*)(int argc, char** argv);

struct TestHelperRegistration {
    TestHelperRegistration(const char* name, TestHelperFn fn);
};

// Defines a helper that the test program runs when started as
//   <program> --zentu-helper NAME ARGS...
// The helper receives ARGS (argv[0] is NAME) and its result is the process's exit code.
#define ZENTU_TEST_HELPER(name)                                                          \
    static int name##_helper_main(int argc, char** argv);                                \
    static TestHelperRegistration name##_helper_registration(#name, name##_helper_main); \
    static int name##_helper_main([[maybe_unused]] int argc, [[maybe_unused]] char** argv)

// The helper registered under name; null when there is none.
TestHelperFn find_test_helper(const std::string& name);

// The running test program, as started (for starting it again as a helper); main sets it.
const std::string& test_program_path();
void set_test_program_path(const char* path);

// Full path of a program of the build (bin/NAME, with .exe on Windows).
std::string built_program(const std::string& name);

// Reads a whole file; empty when it cannot be read.
std::string read_file_text(const std::string& path);

// Writes a whole file (binary mode); false on failure.
bool write_file_text(const std::string& path, const std::string& text);

// Writes text to path + ".tmp" and moves that over path, so that another process that sees the
// file sees all of its text; false on failure.
bool write_file_whole(const std::string& path, const std::string& text);

// The parts of text between the separators; a separator at the end gives a last empty part.
std::vector<std::string> split_text(const std::string& text, char sep);

// The non-empty lines of text, without their line ends (LF or CR LF).
std::vector<std::string> text_lines(const std::string& text);

// Whether the test program runs as the superuser (POSIX: effective user id 0); never on Windows,
// where no test needs it.
bool test_runs_as_root();

// Exit code of a process that the crash monitor ended with the client's abort mark set: -197,
// which POSIX cuts to its 8 bits (59).
extern const int CRASH_ABORT_EXIT;
