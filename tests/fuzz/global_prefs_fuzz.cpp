// Fuzz target: the global preferences reader on any input (the first byte picks the venue),
// then the round trip through the application's form of the writer.
#include <string>

#include "records/global_prefs.h"
#include "tests/fuzz/round_trip.h"
#include "tests/records/record_io.h"

namespace {

const char* const VENUES[] = {"", "home", "work", "school"};

std::string write_prefs(const GLOBAL_PREFS& prefs) {
    return written_text([&](TEXT_STREAM& out) {
        FUZZ_CHECK(prefs.write_for_app(out) == 0, "write_for_app failed");
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const char* venue = VENUES[data[0] % 4];
    GLOBAL_PREFS first;
    bool found_venue = false;
    PREFS_SEEN seen;
    {
        MEMORY_READER in(fuzz_text(data + 1, size - 1));
        first.parse_from(in.reader, venue, found_venue, seen);
    }
    std::string written = write_prefs(first);
    GLOBAL_PREFS second;
    PREFS_SEEN seen_again;
    MEMORY_READER again(written);
    FUZZ_CHECK(second.parse_from(again.reader, "", found_venue, seen_again) == 0,
               "written preferences do not read back");
    check_round_trip(written, write_prefs(second), "global preferences");
    return 0;
}
