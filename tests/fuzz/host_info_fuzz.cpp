// Fuzz target: the host description reader (with its coprocessors) on the elements after
// <host_info>, then the round trip through host_info_write with network and coprocessor parts.
#include <memory>
#include <string>

#include "records/host_info.h"
#include "tests/fuzz/round_trip.h"
#include "tests/records/record_io.h"

namespace {

std::string write_host(const HOST_INFO& host) {
    return written_text([&](TEXT_STREAM& out) {
        FUZZ_CHECK(host_info_write(host, out, true, true) == 0, "host_info_write failed");
    });
}

// Reads a written host_info element, start tag included.
int parse_written(const std::string& text, HOST_INFO& host) {
    MEMORY_READER in(text);
    FUZZ_CHECK(!in.reader.read_tag() && std::string(in.reader.current_tag) == "host_info",
               "written text does not start with <host_info>");
    return host_info_parse(host, in.reader, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    auto first = std::make_unique<HOST_INFO>();
    {
        MEMORY_READER in(fuzz_text(data + 1, size - 1));
        host_info_parse(*first, in.reader, data[0] & 1);
    }
    std::string written = write_host(*first);
    auto second = std::make_unique<HOST_INFO>();
    FUZZ_CHECK(parse_written(written, *second) == 0, "written host_info does not read back");
    check_round_trip(written, write_host(*second), "host_info");
    return 0;
}
