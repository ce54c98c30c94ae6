// Pieces shared by the job runner's tests: the standard error stream captured with the
// time-stamp prefix of each line replaced by "~", text files read as lines, and a scratch slot
// directory that the test works in as its working directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/common/scratch_dir.h"
#include "tests/common/test_support.h"

// Runs fn and gives what it wrote to the standard error stream, a leading "HH:MM:SS (pid): "
// of any line shown as "~ ".
template <class FN>
std::string stderr_of(FN fn) {
    testing::internal::CaptureStderr();
    fn();
    std::string text = testing::internal::GetCapturedStderr();
    static const std::regex prefix(R"((^|\n)\d\d:\d\d:\d\d \(\d+\): )");
    return std::regex_replace(text, prefix, "$1~ ");
}

// A text file as its lines read, whatever the platform ends them with (CR LF on Windows).
inline std::string read_text_lines(const std::string& path) {
    std::string text = read_file_text(path);
    std::erase(text, '\r');
    return text;
}

// Makes a fresh directory the working directory for the fixture's life; the directory goes once
// the previous working directory is back.
struct SLOT_DIR {
    const SCRATCH_DIR scratch;
    const std::string& dir = scratch.dir;
    std::filesystem::path previous = std::filesystem::current_path();
    explicit SLOT_DIR(const std::string& tag) : scratch(tag) { std::filesystem::current_path(dir); }
    ~SLOT_DIR() { std::filesystem::current_path(previous); }
};
