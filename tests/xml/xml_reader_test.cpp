// The XML reader: the item scanner's rules, the typed parsers, skipping and copying elements.
#include "xml/xml_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/error_codes.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/test_support.h"

namespace {

// A reader over an in-memory document; the text is kept alive with it.
struct MEMORY_DOC {
    // Members are built in this order, so xp is handed the address of a stream that already
    // exists. That address and the pointer from text.c_str() belong to this one object, so the
    // tests keep it as a local and at_first returns a reference, not a copy.
    std::string text;
    TEXT_STREAM stream;
    XML_READER xp{&stream};
    // The pointer is taken from the member after the move, not from the parameter, which is gone
    // once the constructor returns. No length goes with it, so a document with a zero byte inside
    // cannot be passed whole this way.
    explicit MEMORY_DOC(std::string t) : text(std::move(t)) { stream.attach_text(text.c_str()); }
    // Reads the next item as read_tag does and gives it as "T:name", "X:text" or "END".
    std::string next() {
        // read_tag returns true when it has no item to give. That covers a name too long for the
        // reader as well as the end of the input, so both show up as END.
        if (xp.read_tag())
            return "END";
        // Names and text share current_tag, and got_tag tells which of the two it holds.
        return std::string(xp.got_tag ? "T:" : "X:") + xp.current_tag;
    }
    // Positions the reader on the first item (the start tag under test).
    MEMORY_DOC& at_first() {
        // The typed parsers judge the tag already in current_tag, so one successful read has to
        // come before them; false is success here.
        EXPECT_FALSE(xp.read_tag());
        return *this;
    }
};

// The switch has no default label, so a compiler that checks enum coverage can point out a kind
// added later. A value outside the list ends at the question mark.
const char* kind_name(ITEM_KIND k) {
    switch (k) {
        case ITEM_COMMENT:
            return "COMMENT";
        case ITEM_END_OF_INPUT:
            return "END";
        case ITEM_CDATA:
            return "CDATA";
        case ITEM_TAG:
            return "TAG";
        case ITEM_TEXT:
            return "TEXT";
        case ITEM_OVERFLOW:
            return "OVERFLOW";
    }
    return "?";
}

// All items of a document as "KIND:content" or "KIND:content|attributes", up to and including
// the first END or OVERFLOW.
std::vector<std::string> scan_all(const std::string& text, int len = 4096, int attr_len = 256) {
    TEXT_STREAM s;
    s.attach_text(text.c_str());
    XML_READER xp(&s);
    std::vector<std::string> items;
    // buf has exactly len bytes, so a memory checker can catch a write past the limit given to the
    // scanner. attrs keeps one byte even for attr_len 0, because a vector of size zero has no
    // element to point at.
    std::vector<char> buf(len), attrs(attr_len > 0 ? attr_len : 1);
    for (;;) {
        ITEM_KIND k =
            xp.next_item(buf.data(), len, attr_len > 0 ? attrs.data() : nullptr, attr_len);
        std::string item = kind_name(k);
        // These kinds carry content in buf. For the others the bare kind name is the entry, and
        // whatever buf still holds is not read.
        if (k == ITEM_TAG || k == ITEM_TEXT || k == ITEM_CDATA) {
            item += std::string(":") + buf.data();
            if (k == ITEM_TAG && attr_len > 0 && attrs[0])
                item += std::string("|") + attrs.data();
        }
        items.push_back(item);
        // This is the loop's one exit. Scanning is not resumed after an overflow, so an OVERFLOW
        // entry is the last in its list.
        if (k == ITEM_END_OF_INPUT || k == ITEM_OVERFLOW)
            return items;
    }
}

using ITEMS = std::vector<std::string>;

}  // namespace

TEST(XmlScanner, ItemsOfTheDialect) {
    struct CASE {
        // The expected lists end with END because scan_all records the closing item too. A list of
        // END alone means that the input gave no item, as for a tag that is cut off before its
        // greater-than sign.
        const char* input;
        ITEMS items;
    } cases[] = {
        {"<a>", {"TAG:a", "END"}},
        {"</a>", {"TAG:/a", "END"}},
        {"<b/>", {"TAG:b/", "END"}},
        {"<b />", {"TAG:b/", "END"}},
        // The first blank after the name is dropped, later ones are kept.
        {"<venue name=\"home\">", {"TAG:venue|name=\"home\"", "END"}},
        {"<t  a=\"1\"  b=\"2\">", {"TAG:t| a=\"1\"  b=\"2\"", "END"}},
        // A slash always goes to the name, also among the attributes.
        {"<t a=\"x/y\">", {"TAG:t/|a=\"xy\"", "END"}},
        {"  text  here \n<a>", {"TEXT:text  here", "TAG:a", "END"}},
        {"<n> 12 </n>", {"TAG:n", "TEXT:12", "TAG:/n", "END"}},
        {"\v\f\r\n\t <a>", {"TAG:a", "END"}},
        // Text at the very end of the input is not an item.
        {"<a>text at end", {"TAG:a", "END"}},
        {"<abc", {"END"}},
        {"<!-- c --><a><!-- d -->x</a>", {"TAG:a", "TEXT:x", "TAG:/a", "END"}},
        {"<!---->\n<a>", {"TAG:a", "END"}},
        {"<!-- unterminated", {"END"}},
        // Not right after the less-than sign: no comment, and the markup ends at its first '>'.
        {"< !-- c --><a>", {"TAG:|!-- c --", "TAG:a", "END"}},
        {"<![CDATA[ x &amp; <y> ]]><a>", {"CDATA:x &amp; <y>", "TAG:a", "END"}},
        {"<![CDATA[a]]b>c]]>", {"CDATA:a]]b>c", "END"}},
        {"<![CDATA[abc", {"END"}},
        {"<![CDATA[]]>", {"CDATA:", "END"}},
        // Bytes of 128 and above are never white space.
        {"\xa0 x \xa0<a>", {"TEXT:\xa0 x \xa0", "TAG:a", "END"}},
        {"<\xe9t\xe9 \xa0=\"1\">", {"TAG:\xe9t\xe9|\xa0=\"1\"", "END"}},
        {"", {"END"}},
        {"  \n ", {"END"}},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(scan_all(c.input), c.items) << "input: " << c.input;
}

TEST(XmlScanner, AttributesAreDroppedWithoutABuffer) {
    // The attribute characters are still consumed when there is nowhere to put them; otherwise
    // they would turn up as a further item before END.
    EXPECT_EQ(scan_all("<venue name=\"home\">", 4096, 0), (ITEMS{"TAG:venue", "END"}));
}

TEST(XmlScanner, BufferLimits) {
    // A buffer of len bytes holds len-1 characters of name or text; attribute text is cut.
    EXPECT_EQ(scan_all("abc<", 4), (ITEMS{"TEXT:abc", "END"}));
    // Four characters and the closing zero need 5 bytes, one more than the buffer has.
    EXPECT_EQ(scan_all("abcd<", 4), (ITEMS{"OVERFLOW"}));
    EXPECT_EQ(scan_all("<abc>", 4), (ITEMS{"TAG:abc", "END"}));
    EXPECT_EQ(scan_all("<abcd>", 4), (ITEMS{"OVERFLOW"}));
    // The slash of a self-closing tag counts as part of the name: ab and the slash are 3
    // characters and fit in 4 bytes, while abc and the slash are 4 and overflow.
    EXPECT_EQ(scan_all("<ab/>", 4), (ITEMS{"TAG:ab/", "END"}));
    EXPECT_EQ(scan_all("<abc/>", 4), (ITEMS{"OVERFLOW"}));
    // Here it is the attribute buffer that has 4 bytes: xyz and the zero fill it and the w is
    // lost, yet the item still counts as a good tag.
    EXPECT_EQ(scan_all("<a xyzw>", 4096, 4), (ITEMS{"TAG:a|xyz", "END"}));
    // CDATA keeps at most len-9 characters with its closing "]]>"; longer runs to the end.
    EXPECT_EQ(scan_all("<![CDATA[12345678]]><a>", 20), (ITEMS{"CDATA:12345678", "TAG:a", "END"}));
    // With len 20 the limit is 11 characters. Eight digits and the three closing characters make
    // 11 and fit; nine make 12, so the end is not recognized and the following tag is swallowed as
    // well.
    EXPECT_EQ(scan_all("<![CDATA[123456789]]><a>", 20), (ITEMS{"END"}));
    // One byte has room for the closing zero alone, so even a one-letter name overflows.
    EXPECT_EQ(scan_all("<a>", 1), (ITEMS{"OVERFLOW"}));
}

TEST(XmlScanner, LongCommentIsSkipped) {
    std::string comment = "<!--";
    // The filler is made of near misses of the comment end: two dashes split by a blank, and two
    // dashes followed by x. At 13 characters a round it reaches 13,000, well past the 4096-byte
    // item buffer, so a comment must not be limited by that buffer.
    for (int i = 0; i < 1000; i++)
        comment += "- -> --x <a> ";
    comment += "-->";
    // The comment stands once before the element and once inside it. The tags written within the
    // comment must not appear in the list.
    EXPECT_EQ(scan_all(comment + "<a>" + comment + "</a>"), (ITEMS{"TAG:a", "TAG:/a", "END"}));
}

TEST(XmlScanner, ByteZeroEndsFileInput) {
    const SCRATCH_DIR scratch("xml_zero");
    const std::string& dir = scratch.dir;
    std::string path = dir + "/doc.xml";
    // The explicit length of 7 (3 + 1 + 3 bytes) is needed because a string built from the literal
    // alone would stop at the zero byte.
    ASSERT_TRUE(write_file_text(path, std::string("<a>\0<b>", 7)));
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    TEXT_STREAM s;
    s.attach_file(f);
    XML_READER xp(&s);
    EXPECT_FALSE(xp.read_tag());
    EXPECT_STREQ(xp.current_tag, "a");
    // The second tag is in the file, but the zero byte before it already counts as the end.
    EXPECT_TRUE(xp.read_tag());
    fclose(f);
}

TEST(XmlReader, ReadTagCutsLongItemsAt246) {
    std::string name247(247, 'n');
    std::string text300(300, 't');
    // Three lengths meet three rules: 247 characters of name and 300 of text are cut to 246, while
    // a name of 4096 characters makes the read fail.
    MEMORY_DOC d("<" + name247 + ">" + text300 + "<" + std::string(4096, 'o') + ">");
    // The cut is not reported. The read succeeds, and the next one starts at the following item
    // rather than at the part that was cut off.
    EXPECT_EQ(d.next(), "T:" + name247.substr(0, 246));
    EXPECT_EQ(d.next(), "X:" + text300.substr(0, 246));
    EXPECT_EQ(d.next(), "END");  // a name too long for current_tag
}

TEST(XmlReader, ReadTagKeepsAttributes) {
    MEMORY_DOC d("<venue name=\"home\"><x>");
    char attrs[64];
    ASSERT_FALSE(d.xp.read_tag(attrs, sizeof attrs));
    EXPECT_STREQ(d.xp.current_tag, "venue");
    EXPECT_STREQ(attrs, "name=\"home\"");
    // The same buffer is passed again, so a tag without attributes has to empty it; otherwise the
    // venue's attributes would seem to belong to x.
    ASSERT_FALSE(d.xp.read_tag(attrs, sizeof attrs));
    EXPECT_STREQ(attrs, "");
}

TEST(XmlReader, ExpectStart) {
    struct CASE {
        const char* doc;
        bool ok;
    } cases[] = {
        {"<job>", true},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<job>", true},
        {"<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<job>\n", true},
        {"<!-- first -->\n<job attr=\"1\">", true},
        {"<?xml version=\"1.0\"?>\n<other>", false},
        {"<jobs>", false},
        {"text<job>", false},
        {"<?xml version=\"1.0\"?>", false},
        {"<?xml?><?xml?><job>", false},  // only one prolog is skipped
        {"", false},
    };
    for (const CASE& c : cases) {
        // There is no at_first here: expect_start reads the first item itself, so it needs a
        // reader that has not moved yet.
        MEMORY_DOC d(c.doc);
        // In contrast to read_tag, true means success. The whole name must match, so jobs is not
        // accepted for job.
        EXPECT_EQ(d.xp.expect_start("job"), c.ok) << c.doc;
    }
}

namespace {

// Runs parse on the first element of doc and returns its result; after it the next item
// read must be follow (what the parser left unread).
template <class PARSE>
bool parse_first(const std::string& doc, PARSE parse, const std::string& follow = "T:next/") {
    // The appended element marks the place right after doc. A parser that takes its element
    // through the end tag leaves exactly this as the next item, reported with its slash as part of
    // the name.
    MEMORY_DOC d(doc + "<next/>");
    d.at_first();
    // The result is saved before the position is checked, since that check reads one more item and
    // moves the reader on.
    bool ok = parse(d.xp);
    EXPECT_EQ(d.next(), follow) << doc;
    return ok;
}

}  // namespace

TEST(XmlTypedParsers, ReadInt) {
    struct CASE {
        // The prefix picks the base: 0x1F is 16 + 15 = 31 and 010 is octal 8. Blanks around the
        // number are dropped and an empty element counts as 0. The lowest int is written as a
        // subtraction because 2147483648 is too large for an int before the minus sign is applied.
        const char* doc;
        bool ok;
        int value;
    } cases[] = {
        {"<a> 12 </a>", true, 12},
        {"<a>0x1F</a>", true, 31},
        {"<a>010</a>", true, 8},
        {"<a>-5</a>", true, -5},
        {"<a>+7</a>", true, 7},
        {"<a></a>", true, 0},
        {"<a><![CDATA[ 9 ]]></a>", true, 9},
        {"<a>2147483647</a>", true, 2147483647},
        {"<a>-2147483648</a>", true, -2147483647 - 1},
    };
    for (const CASE& c : cases) {
        // No row expects -99, so a parser that returns true without storing a value is noticed,
        // also for the empty element that must give 0.
        int v = -99;
        EXPECT_TRUE(parse_first(c.doc, [&](XML_READER& xp) { return xp.read_int("a", v); }))
            << c.doc;
        EXPECT_EQ(v, c.value) << c.doc;
    }
    // Malformed values: false, nothing stored, the stream left after what was read.
    struct BAD {
        const char* doc;
        // What remains is the end tag, because the parser stops after the item that ruled the
        // value out. In the row with 12 and a nested b, both of these have been read; in the row
        // with b alone, b was read in place of the number.
        const char* follow;
    } bad[] = {
        {"<a>12x</a>", "T:/a"},         {"<a>2147483648</a>", "T:/a"},
        {"<a>-2147483649</a>", "T:/a"}, {"<a>99999999999999999999</a>", "T:/a"},
        {"<a>1 2</a>", "T:/a"},         {"<a>12<b/></a>", "T:/a"},
        {"<a><b/></a>", "T:/a"},        {"<a>true</a>", "T:/a"},
    };
    for (const BAD& c : bad) {
        int v = -99;
        EXPECT_FALSE(parse_first(
            c.doc, [&](XML_READER& xp) { return xp.read_int("a", v); }, c.follow))
            << c.doc;
        EXPECT_EQ(v, -99) << c.doc;
    }
    // Another element: false at once, nothing consumed.
    int v = -99;
    // The text 1 is still unread, so a caller can try one typed parser after another on the same
    // tag until a name matches.
    EXPECT_FALSE(parse_first(
        "<b>1</b>", [&](XML_READER& xp) { return xp.read_int("a", v); }, "X:1"));
    // Names are compared with regard to case: A is not a.
    EXPECT_FALSE(parse_first(
        "<A>1</A>", [&](XML_READER& xp) { return xp.read_int("a", v); }, "X:1"));
    EXPECT_EQ(v, -99);
}

TEST(XmlTypedParsers, ReadUnsignedAndUint64) {
    struct CASE {
        const char* doc;
        bool ok;
        unsigned value;
    } cases[] = {
        {"<u>4294967295</u>", true, 4294967295u},
        {"<u>0x10</u>", true, 16},
        {"<u>-1</u>", true, 4294967295u},  // as the C library's strtoul wraps it
        {"<u></u>", true, 0},
        {"<u>4294967296</u>", false, 0},
        {"<u>12x</u>", false, 0},
    };
    for (const CASE& c : cases) {
        // The preset 77 must survive a refused value; the check below expects it whenever ok is
        // false.
        unsigned v = 77;
        bool ok = parse_first(
            c.doc, [&](XML_READER& xp) { return xp.read_unsigned("u", v); },
            c.ok ? "T:next/" : "T:/u");
        EXPECT_EQ(ok, c.ok) << c.doc;
        EXPECT_EQ(v, c.ok ? c.value : 77u) << c.doc;
    }
    struct CASE64 {
        // The rows sit at the edges of the type: 18446744073709551615 is 2^64 - 1 and one more is
        // refused. 0x100000000 is 2^32, the first value that a 32-bit conversion would lose.
        const char* doc;
        bool ok;
        uint64_t value;
    } cases64[] = {
        {"<u>18446744073709551615</u>", true, 18446744073709551615ull},
        {"<u>0x100000000</u>", true, 0x100000000ull},
        {"<u>0</u>", true, 0},
        {"<u>18446744073709551616</u>", false, 0},
        {"<u>1.5</u>", false, 0},
    };
    for (const CASE64& c : cases64) {
        uint64_t v = 77;
        bool ok = parse_first(
            c.doc, [&](XML_READER& xp) { return xp.read_uint64("u", v); },
            c.ok ? "T:next/" : "T:/u");
        EXPECT_EQ(ok, c.ok) << c.doc;
        EXPECT_EQ(v, c.ok ? c.value : 77u) << c.doc;
    }
}

TEST(XmlTypedParsers, ReadDouble) {
    struct CASE {
        // 1e999 is too large for a double and 1e-400 too small; both are refused instead of being
        // stored as infinity or zero. In the last row the number ends at the second point, and the
        // leftover makes it malformed.
        const char* doc;
        bool ok;
        double value;
    } cases[] = {
        {"<d>1.5</d>", true, 1.5}, {"<d> -2e3 </d>", true, -2000}, {"<d>7</d>", true, 7},
        {"<d></d>", true, 0},      {"<d>1e999</d>", false, 0},     {"<d>1e-400</d>", false, 0},
        {"<d>abc</d>", false, 0},  {"<d>1.5.</d>", false, 0},
    };
    for (const CASE& c : cases) {
        double v = 77;
        bool ok = parse_first(
            c.doc, [&](XML_READER& xp) { return xp.read_double("d", v); },
            c.ok ? "T:next/" : "T:/d");
        EXPECT_EQ(ok, c.ok) << c.doc;
        // Exact comparison works because 1.5, -2000, 7, 0 and 77 all have exact double forms.
        EXPECT_EQ(v, c.ok ? c.value : 77) << c.doc;
    }
}

TEST(XmlTypedParsers, ReadBool) {
    struct CASE {
        const char* doc;
        bool ok;
        bool value;
        // The rows differ in what a failure has consumed. For the empty element, the end tag was
        // read where the value should be, so next comes up; for bb nothing was read, but the tag
        // has no content either. Text that is not a number leaves the end tag.
        const char* follow;
    } cases[] = {
        {"<b/>", true, true, "T:next/"},        {"<b />", true, true, "T:next/"},
        {"<b>1</b>", true, true, "T:next/"},    {"<b> 0 </b>", true, false, "T:next/"},
        {"<b>0x0</b>", true, false, "T:next/"}, {"<b>5</b>", true, true, "T:next/"},
        {"<b></b>", false, false, "T:next/"},  // an empty element is not a bool
        {"<b>yes</b>", false, false, "T:/b"},   {"<b>true</b>", false, false, "T:/b"},
        {"<b>1<c/></b>", false, false, "T:/b"}, {"<bb/>", false, false, "T:next/"},
    };
    for (const CASE& c : cases) {
        // Starting from the opposite of the expected value means a success has to store something
        // to pass, and a failure has to leave v alone.
        bool v = !c.value;
        bool before = v;
        bool ok = parse_first(
            c.doc, [&](XML_READER& xp) { return xp.read_bool("b", v); }, c.follow);
        EXPECT_EQ(ok, c.ok) << c.doc;
        EXPECT_EQ(v, c.ok ? c.value : before) << c.doc;
    }
}

TEST(XmlTypedParsers, ReadChars) {
    struct CASE {
        const char* doc;
        // This is the size told to the parser, not the real size of buf. abc with 4 is the
        // tightest fit: three characters and the closing zero.
        int len;
        bool ok;
        const char* value;
    } cases[] = {
        {"<c>abc</c>", 4, true, "abc"},
        {"<c>  abc \n</c>", 8, true, "abc"},
        {"<c>a &amp; b &#233;</c>", 64, true, "a & b \xe9"},
        {"<c>&lt;x&gt; &quot;q&quot; &apos;</c>", 64, true, "<x> \"q\" '"},
        {"<c><![CDATA[x &amp; y]]></c>", 64, true, "x &amp; y"},
        {"<c/>", 64, true, ""},
        {"<c />", 64, true, ""},
        {"<c></c>", 64, true, ""},
    };
    for (const CASE& c : cases) {
        // The old text makes the empty elements prove that the buffer is really emptied.
        char buf[64] = "old";
        EXPECT_EQ(
            parse_first(c.doc, [&](XML_READER& xp) { return xp.read_chars("c", buf, c.len); }),
            c.ok)
            << c.doc;
        EXPECT_STREQ(buf, c.value) << c.doc;
    }
    struct BAD {
        const char* doc;
        int len;
        const char* follow;
    } bad[] = {
        {"<c>abcd</c>", 4, "T:/c"},  // too long: the end tag is left for the caller
        {"<c>v<d/></c>", 64, "T:/c"},
        {"<c><d>v</d></c>", 64, "X:v"},
    };
    // Only the result and the reader's position are checked here, not what buf holds after a
    // failure. In the last row d is read in place of the text, so its content v comes next.
    for (const BAD& c : bad) {
        char buf[64] = "old";
        EXPECT_FALSE(parse_first(
            c.doc, [&](XML_READER& xp) { return xp.read_chars("c", buf, c.len); }, c.follow))
            << c.doc;
    }
}

TEST(XmlTypedParsers, ReadString) {
    std::string v = "old";
    EXPECT_TRUE(
        parse_first("<s> x &lt; y </s>", [&](XML_READER& xp) { return xp.read_string("s", v); }));
    EXPECT_EQ(v, "x < y");
    EXPECT_TRUE(parse_first("<s/>", [&](XML_READER& xp) { return xp.read_string("s", v); }));
    EXPECT_EQ(v, "");

    // Values up to 262,143 characters; one more overflows and leaves the string alone.
    std::string big(262143, 'v');
    EXPECT_TRUE(
        parse_first("<s>" + big + "</s>", [&](XML_READER& xp) { return xp.read_string("s", v); }));
    EXPECT_EQ(v, big);
    v = "old";
    // This value has 262,144 characters. parse_first is not used because it would read another
    // item and so change current_tag before the last check.
    MEMORY_DOC d("<s>" + big + "w</s>");
    d.at_first();
    EXPECT_FALSE(d.xp.read_string("s", v));
    EXPECT_EQ(v, "old");
    EXPECT_STREQ(d.xp.current_tag, "s");  // current_tag is left as it was
}

TEST(XmlReader, SkipElementConsumesThroughItsOwnEndTag) {
    // Elements of the same name are nested to show that depth is counted: stopping at the first
    // end tag of x in the first text would leave z as the next item. End tags inside a comment or
    // CDATA must not count.
    const std::string docs[] = {
        "<x><x><y/>t</x><z>t</z></x>",
        "<x>\n  <x>\n    <y />\n  </x>\n</x>",
        "<x><!-- </x> --><![CDATA[</x>]]></x>",
        "<x><a><b><c/></b></a></x>",
        "<x><" + std::string(300, 'L') + "></x>",  // an over-long name is passed over
    };
    for (const auto& doc : docs) {
        MEMORY_DOC d(doc + "<after/>");
        d.at_first();
        d.xp.skip_element("x", false, "test");
        EXPECT_EQ(d.next(), "T:after/") << doc;
    }
}

TEST(XmlReader, SkipElementMessagesAndShortCases) {
    MEMORY_DOC d("<day/><after/>");
    d.at_first();
    testing::internal::CaptureStderr();
    // The name passed in is the reader's own current_tag, and the message must still show it
    // whole, with its slash.
    d.xp.skip_element(d.xp.current_tag, true, "GLOBAL_PREFS::parse_day");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unrecognized XML tag '<day/>' in GLOBAL_PREFS::parse_day; skipping\n");
    EXPECT_EQ(d.next(), "T:after/");  // nothing to skip for a self-closing tag

    // Neither element is closed. The skip runs to the end of the input and prints nothing, as the
    // second argument is false.
    MEMORY_DOC cut("<x><y>");
    cut.at_first();
    testing::internal::CaptureStderr();
    cut.xp.skip_element("x", false, "parse_init_data_file");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(cut.next(), "END");
}

TEST(XmlReader, SkipElementSurvivesDeepNesting) {
    std::string doc;
    // The 200,000 open elements would need as many nested calls if the skip were recursive, which
    // could exhaust the stack.
    for (int i = 0; i < 200000; i++)
        doc += "<d>";
    MEMORY_DOC d("<x>" + doc + "</x>");
    d.at_first();
    d.xp.skip_element("x", false, "test");
    EXPECT_EQ(d.next(), "END");
}

TEST(XmlReader, ElementSource) {
    struct CASE {
        // Line breaks and indentation next to the tags of a are dropped, but the single blank
        // between b and c stays. A blank before the closing slash is dropped too. An end tag, or
        // an element that is never closed, is an error.
        const char* doc;
        int rc;
        const char* source;
    } cases[] = {
        {"<a>\n  <b>1</b> <c/>\n</a>", 0, "<a><b>1</b> <c/></a>"},
        {"<a></a>", 0, "<a></a>"},
        {"<c/>", 0, "<c/>"},
        {"<c />", 0, "<c/>"},
        {"</a>", ERR_XML_PARSE, ""},
        {"<a><b>", ERR_XML_PARSE, ""},
    };
    for (const CASE& c : cases) {
        MEMORY_DOC d(c.doc);
        d.at_first();
        std::string out;
        EXPECT_EQ(d.xp.element_source(out), c.rc) << c.doc;
        // The source column counts only for successful rows; what out holds after an error is not
        // checked.
        if (c.rc == 0) {
            EXPECT_EQ(out, c.source) << c.doc;
        }
    }
    // 1000 characters of content fit and 1100 do not. The exact limit lies between them and is not
    // fixed by this test.
    MEMORY_DOC fits("<a>" + std::string(1000, 'f') + "</a>");
    fits.at_first();
    std::string out;
    EXPECT_EQ(fits.xp.element_source(out), 0);
    MEMORY_DOC too_long("<a>" + std::string(1100, 'f') + "</a>");
    too_long.at_first();
    EXPECT_EQ(too_long.xp.element_source(out), ERR_XML_PARSE);
}

TEST(XmlReader, ReadToMarker) {
    MEMORY_DOC d("  some text </end> rest");
    char buf[64];
    // No item is read first: the search works on the raw stream from its current position.
    EXPECT_EQ(d.xp.read_to_marker("</end>", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "some text");
    EXPECT_STREQ(d.stream.cursor, " rest");

    MEMORY_DOC missing(" no marker ");
    EXPECT_EQ(missing.xp.read_to_marker("</end>", buf, sizeof buf), ERR_XML_PARSE);
    // Even on failure the buffer holds the text read so far, trimmed.
    EXPECT_STREQ(buf, "no marker");

    MEMORY_DOC full("abcdefgh</end>");
    char small[5];
    // Five bytes take abcd and the closing zero, so the buffer is full before the marker is
    // reached.
    EXPECT_EQ(full.xp.read_to_marker("</end>", small, sizeof small), ERR_XML_PARSE);
    EXPECT_STREQ(small, "abcd");
}
