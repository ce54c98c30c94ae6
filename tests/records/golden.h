// The golden-output check of the record writers: the text a writer gives is compared byte for
// byte with a file kept under tests/<folder>/data/. On a difference the text as written is left
// in the test's working directory under the golden file's name, so that a deliberate change of
// the output can be read side by side with the old one before it replaces the golden file.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/common/test_support.h"

inline void expect_golden(const std::string& written, const char* folder, const char* name) {
    const std::string path = std::string(ZENTU_SOURCE_DIR) + "/tests/" + folder + "/data/" + name;
    const std::string golden = read_file_text(path);
    if (written == golden)
        return;
    write_file_text(name, written);
    size_t at = 0;
    while (at < written.size() && at < golden.size() && written[at] == golden[at])
        at++;
    size_t line = 1;
    for (size_t i = 0; i < at; i++)
        line += written[i] == '\n' ? 1 : 0;
    ADD_FAILURE() << "the text written differs from " << path << " at byte " << at << " (line "
                  << line << "); it is left in " << name << " of the working directory";
}
