// Fuzz target: the XML reader's item scanner and its typed parsers over arbitrary text. The
// first byte picks buffer sizes and the order in which the typed parsers are offered each tag,
// so that cut values, self-closing forms and skipped elements are all reached. Every buffer
// must come back terminated, current_tag within its cut, and every call must consume input.
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "xml/text_stream.h"
#include "xml/xml_reader.h"

namespace {

void check_terminated(const char* buf, int len, const char* what) {
    FUZZ_CHECK(memchr(buf, 0, len) != nullptr, "%s not terminated within %d bytes", what, len);
}

// The raw scanner with small buffers, attributes kept.
void scan_items(const std::string& text, int len) {
    TEXT_STREAM in;
    in.attach_text(text.c_str());
    XML_READER xp(&in);
    char buf[300];
    char attrs[40];
    for (size_t items = 0;; ++items) {
        FUZZ_CHECK(items <= text.size() + 1, "more items than input bytes");
        ITEM_KIND kind = xp.next_item(buf, len, attrs, sizeof attrs);
        check_terminated(buf, len, "item buffer");
        check_terminated(attrs, sizeof attrs, "attribute buffer");
        if (kind == ITEM_END_OF_INPUT || kind == ITEM_OVERFLOW)
            return;
        FUZZ_CHECK(kind == ITEM_TAG || kind == ITEM_TEXT || kind == ITEM_CDATA, "kind %d",
                   static_cast<int>(kind));
    }
}

// Offers every tag to one typed parser, chosen in turn from the selector.
void parse_typed(const std::string& text, unsigned selector) {
    TEXT_STREAM in;
    in.attach_text(text.c_str());
    XML_READER xp(&in);
    int chars_len = 1 + static_cast<int>(selector % 64);
    unsigned turn = selector;
    for (size_t items = 0; !xp.read_tag(); ++items) {
        FUZZ_CHECK(items <= text.size() + 1, "more tags than input bytes");
        FUZZ_CHECK(strlen(xp.current_tag) <= XML_TAG_CUT, "current_tag of %zu characters",
                   strlen(xp.current_tag));
        if (!xp.got_tag)
            continue;
        std::string name = xp.current_tag;
        if (!name.empty() && name.back() == '/')
            name.pop_back();
        // read_chars leaves its buffer as it was when it refuses a value, so it starts
        // terminated.
        char chars[64] = "";
        std::string s;
        int i = 0;
        unsigned u = 0;
        uint64_t u64 = 0;
        double d = 0;
        bool b = false;
        switch (turn++ % 10) {
            case 0:
                xp.read_chars(name.c_str(), chars, chars_len);
                check_terminated(chars, chars_len, "read_chars buffer");
                break;
            case 1:
                xp.read_string(name.c_str(), s);
                break;
            case 2:
                xp.read_int(name.c_str(), i);
                break;
            case 3:
                xp.read_unsigned(name.c_str(), u);
                break;
            case 4:
                xp.read_uint64(name.c_str(), u64);
                break;
            case 5:
                xp.read_double(name.c_str(), d);
                break;
            case 6:
                xp.read_bool(name.c_str(), b);
                break;
            case 7:
                xp.skip_element(xp.current_tag, false, "fuzz");
                break;
            case 8:
                if (xp.element_source(s) == 0)
                    FUZZ_CHECK(s.size() <= 1024 + 2 * XML_TAG_SIZE, "element of %zu bytes",
                               s.size());
                break;
            default:
                xp.read_to_marker("</", chars, chars_len);
                check_terminated(chars, chars_len, "read_to_marker buffer");
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    unsigned selector = data[0];
    std::string text = fuzz_text(data + 1, size - 1);
    scan_items(text, 2 + static_cast<int>(selector % 298));
    parse_typed(text, selector);
    return 0;
}
