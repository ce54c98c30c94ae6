// The pull-style reader of the XML dialect: the item scanner, the typed value parsers and the
// element skipping and copying built on it.
#include "xml/xml_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "support/error_codes.h"
#include "xml/xml_text.h"

namespace {

bool is_end_of_input(int c) {
    return c == -1 || c == 0;
}

bool has_room(int n, int len) {
    return n < len - 1;
}

// True when tag is name followed by a single '/': the self-closing form, written with or
// without a blank before the slash (the scanner moves the slash to the name either way).
bool is_self_closing(const char* tag, const char* name) {
    size_t n = strlen(name);
    return strncmp(tag, name, n) == 0 && tag[n] == '/' && tag[n + 1] == 0;
}

bool is_end_tag(const char* tag, const char* name) {
    return tag[0] == '/' && strcmp(tag + 1, name) == 0;
}

// The names of the elements that skip_element is still inside, innermost last, as one stack of
// bytes: each level holds its name and one length byte, fewer bytes than the tag that opened it
// took in the input. The stack lives in 16 KiB blocks, the first inside the record, so a
// normal file allocates nothing, deep nesting never grows the program's stack, and no block is
// ever copied; a failed allocation is a result, never an exception.
class AWAITED_TAGS {
  public:
    AWAITED_TAGS() = default;
    AWAITED_TAGS(const AWAITED_TAGS&) = delete;
    AWAITED_TAGS& operator=(const AWAITED_TAGS&) = delete;
    ~AWAITED_TAGS() {
        for (size_t i = 0; i < extra_count_; i++)
            delete[] extra_[i];
        delete[] extra_;
    }

    // A name is kept as its end tag "/" + name would fit a 256-byte buffer.
    bool push(const char* name) {
        size_t n = strlen(name);
        if (n > XML_VALUE_SIZE - 2)
            n = XML_VALUE_SIZE - 2;
        if (!reserve(size_ + n + 1))
            return false;
        for (size_t i = 0; i < n; i++)
            at(size_ + i) = name[i];
        at(size_ + n) = static_cast<char>(n);
        size_ += n + 1;
        return true;
    }

    bool top_is(const char* name) const {
        if (size_ == 0)
            return false;
        size_t n = static_cast<unsigned char>(at(size_ - 1));
        if (strlen(name) != n)
            return false;
        size_t base = size_ - 1 - n;
        for (size_t i = 0; i < n; i++)
            if (at(base + i) != name[i])
                return false;
        return true;
    }

    void pop() {
        if (size_ > 0)
            size_ -= static_cast<unsigned char>(at(size_ - 1)) + 1u;
    }

    bool empty() const { return size_ == 0; }

  private:
    static constexpr size_t BLOCK = 16384;

    char& at(size_t i) { return i < BLOCK ? first_[i] : extra_[i / BLOCK - 1][i % BLOCK]; }
    const char& at(size_t i) const {
        return i < BLOCK ? first_[i] : extra_[i / BLOCK - 1][i % BLOCK];
    }

    bool reserve(size_t bytes) {
        while (bytes > BLOCK * (extra_count_ + 1)) {
            if (extra_count_ == extra_room_) {
                size_t room = extra_room_ ? extra_room_ * 2 : 16;
                char** grown = new (std::nothrow) char*[room];
                if (!grown)
                    return false;
                if (extra_count_)
                    memcpy(grown, extra_, extra_count_ * sizeof(char*));
                delete[] extra_;
                extra_ = grown;
                extra_room_ = room;
            }
            char* block = new (std::nothrow) char[BLOCK];
            if (!block)
                return false;
            extra_[extra_count_++] = block;
        }
        return true;
    }

    char first_[BLOCK];
    char** extra_ = nullptr;  // blocks after the first
    size_t extra_count_ = 0;  // blocks in extra_
    size_t extra_room_ = 0;   // room for block pointers in extra_
    size_t size_ = 0;         // bytes in use
};

}  // namespace

XML_READER::XML_READER(TEXT_STREAM* in)
    : got_tag(false), input(in), scan_steps(0), value_too_long(false) {
    current_tag[0] = 0;
}

int XML_READER::next_char() {
    scan_steps++;
    return input->read_char();
}

ITEM_KIND XML_READER::skip_comment() {
    // Only the last three characters can complete "-->", so they are all the window needed.
    char window[3] = {0, 0, 0};
    for (;;) {
        int c = next_char();
        if (is_end_of_input(c))
            return ITEM_END_OF_INPUT;
        window[0] = window[1];
        window[1] = window[2];
        window[2] = static_cast<char>(c);
        if (window[0] == '-' && window[1] == '-' && window[2] == '>')
            return ITEM_COMMENT;
    }
}

ITEM_KIND XML_READER::read_cdata(char* buf, int len) {
    // The content overwrites "![CDATA["; at most len-9 characters (closing "]]>" included)
    // are kept, so a section too long for the buffer never finds its end and runs into the
    // end of the input.
    // The stored text held no "]]>" before this character, so only a '>' just stored can
    // complete one, at the end: one comparison a character keeps the scan linear.
    int n = 0;
    buf[0] = 0;
    for (;;) {
        int c = next_char();
        if (is_end_of_input(c))
            return ITEM_END_OF_INPUT;
        if (n >= len - 9)
            continue;
        buf[n++] = static_cast<char>(c);
        buf[n] = 0;
        scan_steps++;
        if (c == '>' && n >= 3 && memcmp(buf + n - 3, "]]>", 3) == 0) {
            buf[n - 3] = 0;
            return ITEM_CDATA;
        }
    }
}

ITEM_KIND XML_READER::scan_markup(char* buf, int len, char* attr_buf, int attr_len) {
    bool with_attrs = attr_buf && attr_len > 0;
    int n = 0;   // characters in buf
    int an = 0;  // characters in attr_buf
    bool white_seen = false;
    buf[0] = 0;
    if (with_attrs)
        attr_buf[0] = 0;
    for (int i = 0;; i++) {
        int c = next_char();
        if (is_end_of_input(c))
            return ITEM_END_OF_INPUT;
        if (c == '>')
            return ITEM_TAG;
        if (xml_is_space(c)) {
            if (white_seen && with_attrs && has_room(an, attr_len)) {
                attr_buf[an++] = static_cast<char>(c);
                attr_buf[an] = 0;
            }
            white_seen = true;
        } else if (c == '/' || !white_seen) {
            if (!has_room(n, len))
                return ITEM_OVERFLOW;
            buf[n++] = static_cast<char>(c);
            buf[n] = 0;
        } else if (with_attrs && has_room(an, attr_len)) {
            attr_buf[an++] = static_cast<char>(c);
            attr_buf[an] = 0;
        }
        // i counts every character, white space included: "<!--" and "<![CDATA[" are only
        // recognised right after the less-than sign.
        if (i == 2 && n >= 3 && memcmp(buf, "!--", 3) == 0)
            return skip_comment();
        if (i == 7 && n >= 8 && memcmp(buf, "![CDATA[", 8) == 0)
            return read_cdata(buf, len);
    }
}

ITEM_KIND XML_READER::next_item(char* buf, int len, char* attr_buf, int attr_len) {
    if (!buf || len <= 0)
        return ITEM_OVERFLOW;
    buf[0] = 0;
    if (attr_buf && attr_len > 0)
        attr_buf[0] = 0;
    int c;
    for (;;) {
        c = next_char();
        if (is_end_of_input(c))
            return ITEM_END_OF_INPUT;
        if (xml_is_space(c))
            continue;
        if (c != '<')
            break;
        ITEM_KIND kind = scan_markup(buf, len, attr_buf, attr_len);
        if (kind == ITEM_COMMENT)
            continue;
        if (kind == ITEM_TAG || kind == ITEM_CDATA)
            trim_whitespace(buf);
        return kind;
    }
    // A run of text up to the next '<', which is pushed back for the next item.
    if (!has_room(0, len))
        return ITEM_OVERFLOW;
    int n = 0;
    buf[n++] = static_cast<char>(c);
    buf[n] = 0;
    for (;;) {
        c = next_char();
        if (is_end_of_input(c))
            return ITEM_END_OF_INPUT;
        if (c == '<') {
            input->unread_char(c);
            trim_whitespace(buf);
            return ITEM_TEXT;
        }
        if (!has_room(n, len))
            return ITEM_OVERFLOW;
        buf[n++] = static_cast<char>(c);
        buf[n] = 0;
    }
}

bool XML_READER::read_tag() {
    return read_tag(nullptr, 0);
}

bool XML_READER::read_tag(char* attr_buf, int attr_len) {
    ITEM_KIND kind = next_item(current_tag, sizeof current_tag, attr_buf, attr_len);
    if (kind == ITEM_END_OF_INPUT || kind == ITEM_OVERFLOW)
        return true;
    got_tag = kind == ITEM_TAG;
    if (strlen(current_tag) > XML_TAG_CUT)
        current_tag[XML_TAG_CUT] = 0;
    return false;
}

bool XML_READER::expect_start(const char* name) {
    char buf[XML_VALUE_SIZE];
    for (int item = 0; item < 2; item++) {
        ITEM_KIND kind = next_item(buf, sizeof buf, nullptr, 0);
        if (kind == ITEM_END_OF_INPUT || kind == ITEM_OVERFLOW)
            return false;
        got_tag = kind == ITEM_TAG;
        if (!got_tag)
            return false;
        if (!strstr(buf, "?xml"))
            break;
    }
    memcpy(current_tag, buf, strlen(buf) + 1);
    return strcmp(buf, name) == 0;
}

namespace {

// The value text step of read_chars and read_string, after the start tag matched: the value
// into buf (len bytes), then the end tag. Text is unescaped, CDATA content never.
bool value_text(XML_READER& xp, const char* name, char* buf, int len) {
    ITEM_KIND kind = xp.next_item(buf, len, nullptr, 0);
    if (kind == ITEM_END_OF_INPUT || kind == ITEM_OVERFLOW)
        return false;
    if (kind == ITEM_TAG) {
        if (!is_end_tag(buf, name))
            return false;
        buf[0] = 0;
        return true;
    }
    char end[XML_VALUE_SIZE];
    if (xp.next_item(end, sizeof end, nullptr, 0) != ITEM_TAG || !is_end_tag(end, name))
        return false;
    if (kind == ITEM_TEXT)
        unescape_xml_text(buf);
    return true;
}

// After a value converted: the next item must be the end tag.
bool end_tag_follows(XML_READER& xp, const char* name) {
    char end[XML_VALUE_SIZE];
    return xp.next_item(end, sizeof end, nullptr, 0) == ITEM_TAG && is_end_tag(end, name);
}

// The frame of the number parsers: an empty element reads as 0; otherwise the text must
// convert whole (convert tells) and be followed by the end tag. Nothing is stored on failure.
template <class T, class CONVERT>
bool read_number(XML_READER& xp, const char* name, T& out, CONVERT convert) {
    if (strcmp(xp.current_tag, name) != 0)
        return false;
    char buf[XML_VALUE_SIZE];
    ITEM_KIND kind = xp.next_item(buf, sizeof buf, nullptr, 0);
    if (kind == ITEM_END_OF_INPUT || kind == ITEM_OVERFLOW)
        return false;
    if (kind == ITEM_TAG) {
        xp.got_tag = true;
        if (!is_end_tag(buf, name))
            return false;
        out = 0;
        return true;
    }
    xp.got_tag = false;
    T v;
    if (!convert(buf, v) || !end_tag_follows(xp, name))
        return false;
    out = v;
    return true;
}

}  // namespace

bool XML_READER::read_int(const char* name, int& out) {
    return read_number(*this, name, out, [](const char* text, int& v) {
        errno = 0;
        char* end;
        long long n = strtoll(text, &end, 0);
        // The value must fit the 32-bit destination on every target, not only where long is
        // 32 bits wide.
        if (errno || *end || n < INT32_MIN || n > INT32_MAX)
            return false;
        v = static_cast<int>(n);
        return true;
    });
}

bool XML_READER::read_unsigned(const char* name, unsigned& out) {
    return read_number(*this, name, out, [](const char* text, unsigned& v) {
        errno = 0;
        char* end;
        unsigned long long n = strtoull(text, &end, 0);
        if (errno || *end)
            return false;
        // As a 32-bit strtoul on every target: a magnitude beyond 32 bits is out of range, a
        // negative number wraps modulo 2^32.
        unsigned long long magnitude = *text == '-' ? 0 - n : n;
        if (magnitude > UINT32_MAX)
            return false;
        v = static_cast<unsigned>(n);
        return true;
    });
}

bool XML_READER::read_uint64(const char* name, uint64_t& out) {
    return read_number(*this, name, out, [](const char* text, uint64_t& v) {
        errno = 0;
        char* end;
        unsigned long long n = strtoull(text, &end, 0);
        if (errno || *end)
            return false;
        v = n;
        return true;
    });
}

bool XML_READER::read_double(const char* name, double& out) {
    return read_number(*this, name, out, [](const char* text, double& v) {
        errno = 0;
        char* end;
        double d = strtod(text, &end);
        if (errno || *end)
            return false;
        v = d;
        return true;
    });
}

bool XML_READER::read_bool(const char* name, bool& out) {
    if (is_self_closing(current_tag, name)) {
        out = true;
        return true;
    }
    if (strcmp(current_tag, name) != 0)
        return false;
    char buf[XML_VALUE_SIZE];
    ITEM_KIND kind = next_item(buf, sizeof buf, nullptr, 0);
    got_tag = kind == ITEM_TAG;
    if (kind != ITEM_TEXT && kind != ITEM_CDATA)
        return false;  // an empty element is not a bool
    char* end;
    long v = strtol(buf, &end, 0);
    if (*end)
        return false;
    if (!end_tag_follows(*this, name))
        return false;
    out = v != 0;
    return true;
}

bool XML_READER::read_chars(const char* name, char* buf, int len) {
    return read_chars(name, buf, len, 1);
}

bool XML_READER::read_chars(const char* name, char* buf, int len, int decodes) {
    if (!buf || len <= 0)
        return false;
    if (is_self_closing(current_tag, name)) {
        buf[0] = 0;
        return true;
    }
    if (strcmp(current_tag, name) != 0)
        return false;
    // The escaped text is longer than the text itself (up to six bytes a byte), so the value is
    // read into room for what a writer may have written, decoded there, and stored only when
    // the decoded text fits the field. A value refused for its length leaves the stream at the
    // element's end tag, as an over-long value always did.
    value_too_long = false;
    std::vector<char> value(static_cast<size_t>(xml_escaped_size(len)));
    char* v = value.data();
    ITEM_KIND kind = next_item(v, static_cast<int>(value.size()), nullptr, 0);
    if (kind == ITEM_OVERFLOW && v[0] != 0) {
        int c;
        do {
            c = next_char();
        } while (!is_end_of_input(c) && c != '<');
        if (c == '<')
            input->unread_char(c);
        value_too_long = true;
        return false;
    }
    if (kind == ITEM_END_OF_INPUT || kind == ITEM_OVERFLOW)
        return false;
    if (kind == ITEM_TAG) {
        if (!is_end_tag(v, name))
            return false;
        buf[0] = 0;
        return true;
    }
    // CDATA content is never unescaped by the reader itself.
    for (int i = kind == ITEM_TEXT ? 0 : 1; i < decodes; i++)
        unescape_xml_text(v);
    size_t n = strlen(v);
    if (n >= static_cast<size_t>(len)) {
        value_too_long = true;
        return false;
    }
    if (!end_tag_follows(*this, name))
        return false;
    memcpy(buf, v, n + 1);
    return true;
}

bool XML_READER::read_string(const char* name, std::string& out) {
    if (is_self_closing(current_tag, name)) {
        out.clear();
        return true;
    }
    if (strcmp(current_tag, name) != 0)
        return false;
    char* buf = new (std::nothrow) char[XML_STRING_SIZE];
    if (!buf)
        return false;
    bool ok = value_text(*this, name, buf, XML_STRING_SIZE);
    if (ok)
        out = buf;
    delete[] buf;
    return ok;
}

void XML_READER::skip_element(const char* tag, bool verbose, const char* where) {
    if (verbose)
        fprintf(stderr, "Unrecognized XML tag '<%s>' in %s; skipping\n", tag, where);
    if (strchr(tag, '/'))
        return;
    // Each nested start tag waits for its own end tag, so nested elements of the same name are
    // skipped correctly.
    AWAITED_TAGS awaited;
    if (!awaited.push(tag))
        return;
    char buf[XML_VALUE_SIZE];
    for (;;) {
        int c;
        do {
            c = next_char();
            if (is_end_of_input(c))
                return;
        } while (c != '<');
        ITEM_KIND kind = scan_markup(buf, sizeof buf, nullptr, 0);
        if (kind == ITEM_END_OF_INPUT)
            return;
        if (kind != ITEM_TAG)
            continue;  // a comment, a CDATA section, or an over-long name abandoned
        trim_whitespace(buf);
        if (buf[0] == '/' && awaited.top_is(buf + 1)) {
            awaited.pop();
            if (awaited.empty())
                return;
        } else if (!strchr(buf, '/')) {
            // Out of memory: the skip ends here, as at the end of the input.
            if (!awaited.push(buf))
                return;
        }
    }
}

int XML_READER::element_source(std::string& out) {
    size_t tag_len = strlen(current_tag);
    if (tag_len > 0 && current_tag[tag_len - 1] == '/') {
        out = std::string("<") + current_tag + ">";
        return 0;
    }
    if (strchr(current_tag, '/'))
        return ERR_XML_PARSE;
    std::string end = std::string("</") + current_tag + ">";
    char buf[1024];
    size_t n = 0;
    for (;;) {
        int c = next_char();
        if (is_end_of_input(c) || n >= sizeof buf - 1)
            return ERR_XML_PARSE;
        buf[n++] = static_cast<char>(c);
        buf[n] = 0;
        if (n >= end.size() && memcmp(buf + n - end.size(), end.c_str(), end.size()) == 0) {
            buf[n - end.size()] = 0;
            trim_whitespace(buf);
            out = std::string("<") + current_tag + ">" + buf + end;
            return 0;
        }
    }
}

int XML_READER::read_to_marker(const char* marker, char* buf, int len) {
    if (!buf || len <= 0)
        return ERR_XML_PARSE;
    size_t m = strlen(marker);
    int n = 0;
    buf[0] = 0;
    for (;;) {
        int c = next_char();
        if (is_end_of_input(c) || !has_room(n, len)) {
            trim_whitespace(buf);
            return ERR_XML_PARSE;
        }
        buf[n++] = static_cast<char>(c);
        buf[n] = 0;
        if (static_cast<size_t>(n) >= m && memcmp(buf + n - m, marker, m) == 0) {
            buf[n - m] = 0;
            trim_whitespace(buf);
            return 0;
        }
    }
}
