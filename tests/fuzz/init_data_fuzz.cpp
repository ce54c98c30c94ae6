// Fuzz target: parse_init_data_file on any input, then the round trip through init_data_write.
// The file format decodes user and team names twice and encodes them once (the client's own
// writer encodes them twice), so a name that holds an ampersand after reading cannot come back
// the same: such inputs are passed over.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/init_data.h"
#include "tests/fuzz/round_trip.h"

namespace {

// Reads text as a whole init data file into aid; the result of the reader.
int parse_text(const std::string& text, APP_INIT_DATA& aid) {
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    FUZZ_CHECK(f != nullptr, "fmemopen failed");
    int r = parse_init_data_file(f, aid);
    std::fclose(f);
    return r;
}

std::string write_text(const APP_INIT_DATA& aid) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    FUZZ_CHECK(f != nullptr, "open_memstream failed");
    FUZZ_CHECK(init_data_write(f, aid) == 0, "init_data_write failed");
    std::fclose(f);
    std::string text(buf, len);
    std::free(buf);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // fmemopen of an empty buffer fails; an empty file is a case of its own.
    std::string input(reinterpret_cast<const char*>(data), size);
    if (input.empty())
        input = " ";
    APP_INIT_DATA first;
    parse_text(input, first);
    if (std::strchr(first.user_name, '&') || std::strchr(first.team_name, '&'))
        return -1;
    std::string written = write_text(first);
    APP_INIT_DATA second;
    FUZZ_CHECK(parse_text(written, second) == 0, "written init data does not read back:\n%s",
               shown_around(written, 40).c_str());
    check_round_trip(written, write_text(second), "init data");
    return 0;
}
