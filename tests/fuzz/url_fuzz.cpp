// Fuzz target: the URL functions. Splitting keeps every part terminated within its field;
// escaping gives only letters, digits and "%XX" and unescapes back to the text it escaped;
// the canonical master URL is a fixed point of itself, and the fixed-buffer forms agree with
// the growable ones where the text fits; a directory name holds only its allowed characters.
// The first byte picks the buffer sizes.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "records/url.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Taking the array by reference keeps sizeof at 256; a pointer parameter would shrink the search
// to the size of a pointer.
bool terminated(const char (&field)[256]) {
    return std::memchr(field, 0, sizeof field) != nullptr;
}

void check_split(const std::string& url) {
    URL_PARTS parts;
    // The fill leaves no 0 byte behind, so a text field that split_url does not touch fails the
    // termination check instead of passing by luck.
    std::memset(&parts, 'x', sizeof parts);
    split_url(url.c_str(), parts);
    FUZZ_CHECK(parts.protocol >= URL_PROTOCOL_NONE && parts.protocol <= URL_PROTOCOL_SOCKS,
               "protocol %d", parts.protocol);
    FUZZ_CHECK(terminated(parts.user) && terminated(parts.passwd) && terminated(parts.host) &&
                   terminated(parts.file),
               "a part is not terminated");
    // This asks only that each part occurs somewhere in the URL, not where; an empty part passes,
    // since find matches it at 0.
    for (const char* part : {parts.user, parts.passwd, parts.host, parts.file})
        FUZZ_CHECK(url.find(part) != std::string::npos, "part \"%s\" is not from the URL", part);
}

void check_escape(const std::string& text, size_t size) {
    std::string escaped = url_escape(text);
    for (size_t i = 0; i < escaped.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(escaped[i]);
        if (c == '%') {
            FUZZ_CHECK(i + 2 < escaped.size() && std::isxdigit(escaped[i + 1]) &&
                           std::isxdigit(escaped[i + 2]),
                       "a %% without two digits at %zu", i);
            // Steps over the two digits, and the loop's own increment over the '%'.
            i += 2;
        } else {
            FUZZ_CHECK(std::isalnum(c), "byte 0x%02x left unescaped", c);
        }
    }
    std::string back = escaped;
    url_unescape(back);
    FUZZ_CHECK(back == text, "escape and unescape do not give the text back");

    // One byte more than the size passed on: out[size] is a guard that must still be 'x'
    // afterwards.
    std::vector<char> out(size + 1, 'x');
    size_t n = url_escape(text.c_str(), out.data(), size);
    // A buffer of size 0 has no room for a terminator, so the strlen below would run past the end.
    if (size == 0)
        return;
    FUZZ_CHECK(n < size && std::strlen(out.data()) == n, "escaped %zu into %zu bytes", n, size);
    // Compares the first n characters of the full form with the cut one. For "a b" the full form
    // is "a%20b"; with size 4 at most 3 characters fit, and they must match its start.
    FUZZ_CHECK(escaped.compare(0, n, out.data()) == 0, "the cut form is not a prefix");
    FUZZ_CHECK(out[size] == 'x', "url_escape wrote past its buffer");
    // Unescapes in place, so out and n now describe plain text, to be compared with the input
    // rather than with escaped.
    n = url_unescape(out.data(), size);
    FUZZ_CHECK(std::strlen(out.data()) == n && text.compare(0, n, out.data()) == 0,
               "the cut form does not unescape to a prefix of the text");
}

void check_master_url(const std::string& url, size_t size) {
    std::string canonical = url;
    canonical_master_url(canonical);
    std::string again = canonical;
    canonical_master_url(again);
    FUZZ_CHECK(again == canonical, "\"%s\" canonical twice is \"%s\"", canonical.c_str(),
               again.c_str());
    // The answer is not checked; the call only runs the function on this input.
    looks_like_master_url(url.c_str());
    // Both the input and the result must fit with their terminators, otherwise the fixed buffer
    // could cut the text and the two forms could rightly differ.
    if (size > 0 && url.size() < size && canonical.size() < size && url.size() < 1000) {
        std::vector<char> buf(size + 1, 'x');
        std::memcpy(buf.data(), url.c_str(), url.size() + 1);
        canonical_master_url(buf.data(), size);
        FUZZ_CHECK(canonical == buf.data(), "fixed-buffer canonical form \"%s\" against \"%s\"",
                   buf.data(), canonical.c_str());
        FUZZ_CHECK(buf[size] == 'x', "canonical_master_url wrote past its buffer");
    }

    std::vector<char> dir(size + 1, 'x');
    url_to_dir_name(url.c_str(), dir.data(), size);
    // Checked before the size 0 return: there dir[0] is itself the guard, so nothing at all may be
    // written.
    FUZZ_CHECK(dir[size] == 'x', "url_to_dir_name wrote past its buffer");
    if (size == 0)
        return;
    size_t len = std::strlen(dir.data());
    FUZZ_CHECK(len < size, "directory name of %zu in %zu bytes", len, size);
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(dir[i]);
        FUZZ_CHECK(std::isalnum(c) || c == '-' || c == '.' || c == '_',
                   "byte 0x%02x in a directory name", c);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty input has no first byte to read.
    if (size < 1)
        return 0;
    // Ranges from 0 to 255, so buffers with no room at all are tried too.
    size_t room = data[0];
    std::string text = fuzz_text(data + 1, size - 1);
    check_split(text);
    check_escape(text, room);
    check_master_url(text, room);
    return 0;
}
