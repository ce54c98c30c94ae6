// The pull-style XML reader of the system's small XML dialect: one item at a time (a tag, a run
// of text, a CDATA section) from a TEXT_STREAM, and typed parsers that each recognise one
// element. It is forgiving and not a conforming XML parser: the scanning rules (what counts as
// white space, that a '/' always goes to the name, the 246-character cut of current_tag, which
// entities are decoded) are what the files written by the client and by this system rely on.
//
// How a record parser uses it: after expect_start (for a whole file) or after its start tag was
// seen, loop while read_tag() returns false; ignore items whose got_tag is false; return success
// when current_tag equals "/" + the record's name; else offer the tag to the typed parsers of its
// fields, stopping at the first that returns true, and ignore the tag or call skip_element on
// it. When read_tag() returns true before the end tag, the record is malformed: ERR_XML_PARSE.
#pragma once

#include <cstdint>
#include <string>

#include "xml/text_stream.h"

enum ITEM_KIND : int {
    ITEM_COMMENT = 1,       // a comment was skipped; next_item never returns it
    ITEM_END_OF_INPUT = 2,  // the input ended, or the byte 0 was read
    ITEM_CDATA = 3,         // a CDATA section; its content is in the buffer
    ITEM_TAG = 4,           // a tag; its name is in the buffer
    ITEM_TEXT = 5,          // a run of text up to the next '<'; it is in the buffer
    ITEM_OVERFLOW = 6,      // the tag name or text did not fit in the buffer
};

constexpr int XML_TAG_SIZE = 4096;       // size of current_tag
constexpr int XML_TAG_CUT = 246;         // current_tag keeps at most this many characters
constexpr int XML_VALUE_SIZE = 256;      // buffers of numbers, bools and end tags
constexpr int XML_STRING_SIZE = 262144;  // temporary buffer of read_string

struct XML_READER {
    char current_tag[XML_TAG_SIZE];  // item last read by read_tag: tag name or text, terminated
    bool got_tag;                    // the item last read was a tag (not text or CDATA)
    TEXT_STREAM* input;              // stream read from; not owned
    // Work done so far: characters read plus bytes compared in searches. Hostile input must
    // keep it proportional to its size.
    uint64_t scan_steps;
    // Set by read_chars when it refused a value only because the decoded text was longer than
    // the field; the stream is then at the element's end tag.
    bool value_too_long;

    explicit XML_READER(TEXT_STREAM* in);

    // The core scanner: skips white space and comments and reads one item into buf (len bytes,
    // at most len-1 characters). Attribute text goes to attr_buf when it is given (at most
    // attr_len-1 characters, the rest dropped), else it is dropped. buf and attr_buf are always
    // left 0-terminated.
    ITEM_KIND next_item(char* buf, int len, char* attr_buf, int attr_len);

    // Reads the next item into current_tag and sets got_tag. True (finished) when the input
    // ended or the item did not fit; false otherwise. Items over 246 characters are cut to 246.
    bool read_tag();
    bool read_tag(char* attr_buf, int attr_len);

    // Reads the first tag of a document, skipping one "<?xml ...?>" prolog, and tells whether
    // it is name. The tag read is left in current_tag.
    bool expect_start(const char* name);

    // Typed parsers. Each returns true when current_tag is its element (name, or for chars,
    // string and bool the self-closing name + "/") and a value was stored. A parser whose name
    // does not match consumes nothing; one whose value is malformed consumes what it read and
    // returns false. current_tag is left as it was.
    // read_chars stores the decoded value in buf (len bytes) only when it fits; a malformed or
    // over-long value leaves buf as it was (see value_too_long). With decodes 2 the text is decoded
    // once more (for fields that the client escapes twice).
    bool read_chars(const char* name, char* buf, int len);
    bool read_chars(const char* name, char* buf, int len, int decodes);
    bool read_string(const char* name, std::string& out);
    bool read_int(const char* name, int& out);
    bool read_unsigned(const char* name, unsigned& out);
    bool read_uint64(const char* name, uint64_t& out);
    bool read_double(const char* name, double& out);
    bool read_bool(const char* name, bool& out);

    // Skips the rest of the element whose start tag (tag) was just read, nested elements of
    // the same name included. With verbose, says so on standard error naming where. Each open
    // level costs its name and a byte, never more than the input that opened it.
    void skip_element(const char* tag, bool verbose, const char* where);

    // Copies the element whose start tag is in current_tag, as text with its tags, into out.
    // 0, or ERR_XML_PARSE when current_tag is an end tag, the input ends, or the content
    // before the end tag does not fit in 1024 bytes.
    int element_source(std::string& out);

    // Reads characters into buf (len bytes) until it contains marker; the text before the
    // marker, trimmed, is left in buf and the result is 0. Buffer full or end of input: the
    // trimmed text read so far and ERR_XML_PARSE.
    int read_to_marker(const char* marker, char* buf, int len);

  private:
    int next_char();
    ITEM_KIND scan_markup(char* buf, int len, char* attr_buf, int attr_len);
    ITEM_KIND skip_comment();
    ITEM_KIND read_cdata(char* buf, int len);
};
