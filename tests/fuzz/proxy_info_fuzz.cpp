// Fuzz target: the proxy settings reader on the elements after <proxy_info>, then the round
// trip through proxy_info_write. The first byte picks the enabling form of the reader.
#include <string>

#include "records/proxy_info.h"
#include "tests/fuzz/round_trip.h"
#include "tests/records/record_io.h"

namespace {

std::string write_proxy(const PROXY_INFO& pi) {
    return written_text([&](TEXT_STREAM& out) {
        FUZZ_CHECK(proxy_info_write(pi, out) == 0, "proxy_info_write failed");
    });
}

int parse_written(const std::string& text, PROXY_INFO& pi) {
    MEMORY_READER in(text);
    FUZZ_CHECK(!in.reader.read_tag() && std::string(in.reader.current_tag) == "proxy_info",
               "written text does not start with <proxy_info>");
    return proxy_info_parse(pi, in.reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    PROXY_INFO first;
    proxy_info_clear(first);
    {
        MEMORY_READER in(fuzz_text(data + 1, size - 1));
        if (data[0] & 1)
            proxy_info_parse_and_enable(first, in.reader);
        else
            proxy_info_parse(first, in.reader);
    }
    std::string written = write_proxy(first);
    PROXY_INFO second;
    FUZZ_CHECK(parse_written(written, second) == 0, "written proxy_info does not read back");
    FUZZ_CHECK(second.present == (second.http_server_name[0] || second.socks_server_name[0]),
               "present does not follow the server names");
    check_round_trip(written, write_proxy(second), "proxy_info");
    return 0;
}
