// The free functions of the XML dialect: escaping, unescaping, trimming, finding elements in
// texts in memory, and the line-oriented element copies.
#include "xml/xml_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "support/error_codes.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/test_support.h"

// Every allocation of this test program through operator new is counted.
static std::atomic<long long> g_allocations{0};

// Replacing this operator affects the whole program, the test framework included, so a count only
// has meaning as a difference between two moments. malloc may return null for size 0, which would
// look like a failure, so at least one byte is requested.
void* operator new(std::size_t size) {
    g_allocations++;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    // This form of operator new must not return null, so a failed malloc has to become an
    // exception.
    throw std::bad_alloc();
}

// Memory from the operator above comes from malloc and therefore has to go back through free,
// which also accepts null.
void operator delete(void* p) noexcept {
    std::free(p);
}

// Since C++14 compilers may call this sized form instead. free needs no size, so the argument is
// ignored.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

// A scratch file holding text, open for reading; closed and removed with the fixture.
struct SCRATCH_FILE {
    // scratch comes first because path is built from it. It is also destroyed last, after the
    // destructor body has closed the file, so the directory is removed when nothing in it is open
    // any more.
    const SCRATCH_DIR scratch{"xml_text"};
    std::string path = scratch.path("f.txt");
    FILE* f = nullptr;
    explicit SCRATCH_FILE(const std::string& text, const char* mode = "rb") {
        // The text is written completely before the file is opened, so reading starts at its
        // beginning.
        EXPECT_TRUE(write_file_text(path, text));
        f = fopen(path.c_str(), mode);
        EXPECT_NE(f, nullptr);
    }
    ~SCRATCH_FILE() {
        // A failed open is recorded as a test failure but does not stop the constructor, so f can
        // be null here.
        if (f)
            fclose(f);
    }
};

std::string escaped(const std::string& in, int len = 2048) {
    // Sixteen guard characters follow the len bytes that the function may use. If one of them has
    // changed afterwards, it wrote too far.
    std::string out(static_cast<size_t>(len) + 16, '#');
    escape_xml_text(in.c_str(), out.data(), len);
    EXPECT_EQ(out.substr(static_cast<size_t>(len), 16), std::string(16, '#')) << "wrote past len";
    // Returning the C string cuts the result at its closing zero and leaves out the unused filler.
    return out.c_str();
}

// The argument is a copy because the decoding happens in place. The text can get shorter, and
// returning the C string drops what is left behind the new end.
std::string unescaped(std::string s) {
    unescape_xml_text(s.data());
    return s.c_str();
}

}  // namespace

TEST(XmlText, TrimWhitespace) {
    struct CASE {
        const char* in;
        const char* out;
    } cases[] = {
        {"  a b  ", "a b"},
        {"\t\n\v\f\r x \r\n", "x"},
        {"", ""},
        {" \n ", ""},
        {"\xa0x\xa0", "\xa0x\xa0"},  // bytes of 128 and above are never white space
        {"\xa0 x \xff ", "\xa0 x \xff"},
    };
    for (const CASE& c : cases) {
        char buf[32];
        // The char form changes its argument, so the literal is copied to a writable buffer first.
        // The string form then has to give the same result for the same row.
        strcpy(buf, c.in);
        trim_whitespace(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
        std::string s = c.in;
        trim_whitespace(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST(XmlText, EscapeXmlText) {
    struct CASE {
        // Less-than and ampersand get named entities; tab, line feed and carriage return become
        // references 9, 10 and 13; other control characters below 32 vanish; bytes of 128 and
        // above become decimal references. The greater-than sign, quotes and 0x7f pass unchanged.
        const char* in;
        const char* out;
    } cases[] = {
        {"a<b", "a&lt;b"},
        {"a&b", "a&amp;b"},
        {"> \" '", "> \" '"},
        {"x\ty\nz\r", "x&#9;y&#10;z&#13;"},
        {"a\x07"
         "b\x1f"
         "c\x7f",
         "abc\x7f"},
        {"\xe9\xff", "&#233;&#255;"},
        {"", ""},
        // Readers trim raw blanks at the edges of the text, never references.
        {" a b ", "&#32;a b&#32;"},
        {"  ", "&#32;&#32;"},
        {"\x1e\x1e v\x01 \x02", "&#32;v&#32;"},
        {"\t x", "&#9; x"},
    };
    // The edges are judged after control characters are dropped: in the row starting with two 0x1e
    // bytes, the first blank still becomes a reference. After a leading tab the blank stays raw,
    // as the tab's reference already protects the edge.
    for (const CASE& c : cases)
        EXPECT_EQ(escaped(c.in), c.out) << c.in;
}

TEST(XmlText, EscapingStopsAtTheOutputLimit) {
    // The conversion stops once more than len-8 bytes are written.
    EXPECT_EQ(escaped(std::string(40, 'a'), 16), std::string(9, 'a'));
    // The limit is 16 - 8 = 8 bytes and an entity takes 4. Two entities make 8, which is not more
    // than 8, so a third is written and the result has 12.
    EXPECT_EQ(escaped(std::string(40, '<'), 16), "&lt;&lt;&lt;");
    // References of 6 bytes each: 340 of them make 2040, which is not yet more than 2048 - 8, so
    // one more follows and the size is 2046.
    EXPECT_EQ(escaped(std::string(2000, '\xe9'), 2048).size(), 2046u);
    // Buffers smaller than an entity never take more than they hold.
    EXPECT_EQ(escaped("<<", 4), "");
    // Two bytes hold one character and the closing zero; with a single byte only the zero is left.
    EXPECT_EQ(escaped("ab", 2), "a");
    EXPECT_EQ(escaped("ab", 1), "");
    // Blanks that the cut leaves at the end are left out with the rest.
    EXPECT_EQ(escaped("abcdefgh   xyz", 16), "abcdefgh");

    char out[24];
    // Only the byte above 127 changes; the markup characters and the tab stay as they are.
    escape_non_ascii("a<\xe9&\t", out, sizeof out);
    EXPECT_STREQ(out, "a<&#233;&\t");
    // The same stopping rule applies with 24 bytes: after two references 12 bytes are written,
    // after three 18, which is more than 24 - 8 = 16.
    escape_non_ascii(std::string(40, '\xe9').c_str(), out, sizeof out);
    EXPECT_STREQ(out, "&#233;&#233;&#233;");
}

TEST(XmlText, UnescapeXmlText) {
    struct CASE {
        // Decoding is a single pass: an escaped ampersand followed by lt; gives the text of an
        // entity, which is not decoded again. 321 is 256 + 65, so its low 8 bits give A. A named
        // entity needs its semicolon, while a decimal reference at the end of the text does
        // without.
        const char* in;
        const char* out;
    } cases[] = {
        {"&lt;&gt;&quot;&apos;&amp;", "<>\"'&"},
        {"&#65;&#66;C", "ABC"},
        {"&#233;", "\xe9"},
        {"&#321;", "A"},  // the low 8 bits
        {"&copy; &nbsp", "&copy; &nbsp"},
        {"&#x41;", "&#x41;"},  // hexadecimal references are not decoded
        {"&lt &amp", "&lt &amp"},
        {"&amp;lt;", "&lt;"},
        {"a&#65", "aA"},
        {"&#65 x; y", "A y"},  // the scan resumes after the next semicolon
        {"&#", "&#"},
        {"", ""},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(unescaped(c.in), c.out) << c.in;
        std::string s = c.in;
        // The string form must agree with the in-place char form, including the new length.
        unescape_xml_text(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST(XmlText, EscapeThenUnescapeGivesTheText) {
    // The text avoids the control characters that escaping drops, because those could not come
    // back. It is also far below the default limit of 2048, so nothing is cut.
    std::string text = "a < b & c > \"d\" 'e'\tf\n\xe9\xff";
    EXPECT_EQ(unescaped(escaped(text)), text);
}

TEST(XmlText, FindTagText) {
    const char* doc = "<a>\n<soft_link> ../../proj/x &amp; y </soft_link>\n<e></e>\n<n>unclosed";
    char out[64];
    // The start tag is passed with its brackets. The result is trimmed and its entities are
    // decoded.
    EXPECT_TRUE(find_tag_text(doc, "<soft_link>", out, sizeof out));
    EXPECT_STREQ(out, "../../proj/x & y");
    // Six bytes take five characters of the raw content: the leading blank and the first four
    // characters of the path. Trimming then removes the blank, which leaves four.
    EXPECT_TRUE(find_tag_text(doc, "<soft_link>", out, 6));
    EXPECT_STREQ(out, "../.");  // cut before it is trimmed
    EXPECT_TRUE(find_tag_text(doc, "<e>", out, sizeof out));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(find_tag_text(doc, "<zentu_dir>", out, sizeof out));
    // A start tag without its end tag counts as not found.
    EXPECT_FALSE(find_tag_text(doc, "<n>", out, sizeof out));

    std::string s;
    std::string long_doc = "<symstore>" + std::string(2000, 's') + "</symstore>";
    EXPECT_TRUE(find_tag_text(long_doc.c_str(), "<symstore>", s));
    // The string form has a limit of its own, 1023 characters, and still returns true for a value
    // that was cut.
    EXPECT_EQ(s, std::string(1023, 's'));
    EXPECT_FALSE(find_tag_text("<x>", "<symstore>", s));
}

TEST(XmlText, FindTagBool) {
    struct CASE {
        // The name is searched for without brackets in the argument, but it must stand in a tag:
        // the bare word in the last row does not count. Numbers follow the prefix rule, so 0x10 is
        // 16 and true, and one too large to convert is refused.
        const char* text;
        bool ok;
        bool value;
    } cases[] = {
        {"<suspend_network/>", true, true},
        {"<a/>\n<suspend_network />", true, true},
        {"<suspend_network>1</suspend_network>", true, true},
        {"<suspend_network>0</suspend_network>", true, false},
        {"<suspend_network> 0x10 </suspend_network>", true, true},
        {"<suspend_network>99999999999999999999999</suspend_network>", false, false},
        {"<other/>", false, false},
        {"suspend_network", false, false},
    };
    for (const CASE& c : cases) {
        // v starts as the opposite of the expected value, so success must store and failure must
        // leave it alone.
        bool v = !c.value;
        bool before = v;
        EXPECT_EQ(find_tag_bool(c.text, "suspend_network", v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : before) << c.text;
    }
}

// The runtime's timer reads every heartbeat with find_tag_bool and must allocate nothing there.
TEST(XmlText, FindTagBoolAllocatesNothing) {
    bool v = false;
    // The count is taken right before the calls, as the program has already allocated by now.
    // Passing checks between the two readings must not allocate either, so nothing else should be
    // put in here.
    const long long before = g_allocations.load();
    EXPECT_TRUE(
        find_tag_bool("<heartbeat/><suspend_network>1</suspend_network>", "suspend_network", v));
    // The three calls cover a value in text, a self-closing tag and a miss, so each of these
    // outcomes is held to the rule.
    EXPECT_TRUE(find_tag_bool("<heartbeat/><suspend_network />", "suspend_network", v));
    EXPECT_FALSE(find_tag_bool("<heartbeat/>suspend_network", "suspend_network", v));
    EXPECT_EQ(g_allocations.load(), before);
}

TEST(XmlText, FindAttribute) {
    char out[8] = "old";
    EXPECT_TRUE(find_attribute("name=\"home\" id=\"7\"", "name", out, sizeof out));
    EXPECT_STREQ(out, "home");
    EXPECT_TRUE(find_attribute("name=\"home\" id=\"7\"", "id", out, sizeof out));
    EXPECT_STREQ(out, "7");
    EXPECT_TRUE(find_attribute("name=\"a long value\"", "name", out, sizeof out));
    // Eight bytes keep seven characters, including the blank at the end: attribute values are not
    // trimmed. The cut still counts as found.
    EXPECT_STREQ(out, "a long ");
    EXPECT_FALSE(find_attribute("name=\"home\"", "kind", out, sizeof out));
    EXPECT_STREQ(out, "");
    // out is already empty after the previous check, so it is filled again to show that an
    // unclosed quote empties it too.
    strcpy(out, "old");
    EXPECT_FALSE(find_attribute("name=\"home", "name", out, sizeof out));
    EXPECT_STREQ(out, "");
}

TEST(XmlText, ReadElementAsText) {
    SCRATCH_FILE file("<app>\n<name>x</name>\n  <v>1</v>\n</app>\nafter\n");
    char line[64];
    // The caller has already read the line with the start tag. The function gets the name alone
    // and writes the start tag into its result itself.
    ASSERT_NE(fgets(line, sizeof line, file.f), nullptr);
    char* out = nullptr;
    ASSERT_EQ(read_element_as_text(file.f, "app", &out), 0);
    EXPECT_STREQ(out, "<app>\n<name>x</name>\n  <v>1</v>\n</app>\n");
    // The result is heap memory that the caller owns and releases with free.
    free(out);
    ASSERT_NE(fgets(line, sizeof line, file.f), nullptr);
    EXPECT_STREQ(line, "after\n");

    SCRATCH_FILE open_ended("<app>\n<name>x</name>\n");
    out = nullptr;
    EXPECT_EQ(read_element_as_text(open_ended.f, "app", &out), ERR_XML_PARSE);
    // After a failure nothing is handed over, so there is nothing to free.
    EXPECT_EQ(out, nullptr);
}

// A line longer than the 255-character reads, with the end tag across the place where a read
// stops, still ends the copy (it used to run on to the end of the file and fail), and a long
// line without the end tag is kept whole.
TEST(XmlText, ReadElementAsTextFindsTheEndTagOfALongLine) {
    const std::string long_value(300, 'v');
    // The end tag has 22 characters and a read stops after 255. With leads of 240, 250 and 254 the
    // tag straddles that point; with 255 it starts exactly at the next read; with 256 and 300 it
    // lies wholly behind it.
    for (size_t lead : {240, 250, 254, 255, 256, 300}) {
        const std::string content = "<x>" + long_value + "</x>\n";
        SCRATCH_FILE file("\n" + content + std::string(lead, 'p') +
                          "</project_preferences>\n<after>1</after>\n");
        char* out = nullptr;
        ASSERT_EQ(read_element_as_text(file.f, "project_preferences", &out), 0) << lead;
        // The empty line is the rest of the start tag's line in the file. The p characters in
        // front of the end tag are not copied, although they share its line.
        EXPECT_EQ(std::string(out),
                  "<project_preferences>\n\n" + content + "</project_preferences>\n")
            << lead;
        free(out);
        char line[64];
        ASSERT_NE(fgets(line, sizeof line, file.f), nullptr) << lead;
        // The rest of the end tag's line has been consumed, so the next line is read whole.
        EXPECT_STREQ(line, "<after>1</after>\n") << lead;
    }
}

TEST(XmlText, CopyElementContentsFromAStream) {
    std::string doc = "<a>1</a>\n<b>2</b>\n</project_preferences>\nrest\n";
    TEXT_STREAM in;
    in.attach_text(doc.c_str());
    // The old text must be replaced, not added to.
    std::string out = "old";
    EXPECT_EQ(copy_element_contents(in, "</project_preferences>", out), 0);
    EXPECT_EQ(out, "<a>1</a>\n<b>2</b>\n");
    EXPECT_STREQ(in.cursor, "rest\n");

    TEXT_STREAM open_ended;
    open_ended.attach_text("<a>1</a>\n</project_pref");
    testing::internal::CaptureStderr();
    EXPECT_EQ(copy_element_contents(open_ended, "</project_preferences>", out), ERR_XML_PARSE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "copy_element_contents(): no end tag\n");

    // The fixed-buffer form takes lines while they fit.
    char buf[20];
    // The first copy moved the cursor past the end tag, so the text is attached again to start
    // over. Both lines have 9 characters; 18 and the closing zero fit in 20 bytes.
    in.attach_text(doc.c_str());
    EXPECT_EQ(copy_element_contents(in, "</project_preferences>", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "<a>1</a>\n<b>2</b>\n");
    char small[12];
    in.attach_text(doc.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(copy_element_contents(in, "</project_preferences>", small, sizeof small),
              ERR_XML_PARSE);
    // Running out of room gives the same error code as a missing end tag but prints no message.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Of the 12 bytes 3 are left after the first line. The second is left out whole, not cut.
    EXPECT_STREQ(small, "<a>1</a>\n");
}

TEST(XmlText, CopyElementContentsFromAFile) {
    const std::string doc = "<a>1</a>\n<bbbbbbbbbbbb>2</bbbbbbbbbbbb>\n<c>3</c>\n</x>\nrest\n";
    {
        SCRATCH_FILE file(doc);
        char* out = nullptr;
        ASSERT_EQ(copy_element_contents(file.f, "</x>", &out), 0);
        EXPECT_STREQ(out, "<a>1</a>\n<bbbbbbbbbbbb>2</bbbbbbbbbbbb>\n<c>3</c>\n");
        free(out);
    }
    {
        // A line too long for what is left is dropped; reading goes on to the end tag.
        SCRATCH_FILE file(doc);
        // The lines have 9, 31 and 9 characters. After the first, the 31 do not fit in 24 bytes,
        // but the third still does: 18 and the closing zero make 19. The error code is what tells
        // the caller that a line is absent.
        char buf[24];
        EXPECT_EQ(copy_element_contents(file.f, "</x>", buf, sizeof buf), ERR_XML_PARSE);
        EXPECT_STREQ(buf, "<a>1</a>\n<c>3</c>\n");
        char line[16];
        ASSERT_NE(fgets(line, sizeof line, file.f), nullptr);
        // The end tag was still found and consumed, so the file can be read on from here in spite
        // of the error.
        EXPECT_STREQ(line, "rest\n");
    }
    {
        SCRATCH_FILE file("<a>1</a>\n");
        char* out = nullptr;
        EXPECT_EQ(copy_element_contents(file.f, "</x>", &out), ERR_XML_PARSE);
        EXPECT_EQ(out, nullptr);
    }
}

TEST(XmlText, ReplacingAndRemovingBetweenMarkers) {
    char text[64] = "<a><v>old</v><b>keep</b></a>";
    EXPECT_TRUE(replace_element_text(text, sizeof text, "<v>", "</v>", "new value"));
    EXPECT_STREQ(text, "<a><v>new value</v><b>keep</b></a>");
    EXPECT_FALSE(replace_element_text(text, sizeof text, "<w>", "</w>", "x"));
    // The start marker is present but its end marker is not, so nothing is replaced.
    EXPECT_FALSE(replace_element_text(text, sizeof text, "<v>", "</w>", "x"));
    // A result that would not fit leaves the text as it was.
    EXPECT_FALSE(
        replace_element_text(text, sizeof text, "<v>", "</v>", std::string(40, 'x').c_str()));
    // The text has 34 characters. Putting 40 in place of the 9 would make 65, too many for the
    // 64-byte array, so it is refused before anything is changed.
    EXPECT_STREQ(text, "<a><v>new value</v><b>keep</b></a>");

    EXPECT_TRUE(replace_first(text, sizeof text, "keep", "kept it"));
    EXPECT_STREQ(text, "<a><v>new value</v><b>kept it</b></a>");
    EXPECT_FALSE(replace_first(text, sizeof text, "absent", "x"));
    // The text now has 37 characters, and 37 - 3 + 40 = 74 would not fit either.
    EXPECT_FALSE(replace_first(text, sizeof text, "<a>", std::string(40, 'x').c_str()));
    EXPECT_STREQ(text, "<a><v>new value</v><b>kept it</b></a>");

    EXPECT_TRUE(remove_element(text, "<v>", "</v>"));
    EXPECT_STREQ(text, "<a><b>kept it</b></a>");
    EXPECT_FALSE(remove_element(text, "<v>", "</v>"));
    // Removal also needs both markers and leaves the text alone if one is absent.
    EXPECT_FALSE(remove_element(text, "<b>", "</x>"));
    EXPECT_STREQ(text, "<a><b>kept it</b></a>");

    // At most 4095 bytes after the replaced part are kept.
    std::string big = "<v>x</v>" + std::string(5000, 't');
    std::vector<char> buf(big.begin(), big.end());
    // The vector was filled without the string's closing zero; the added zero bytes supply it and
    // give room up to 8000.
    buf.resize(8000, 0);
    EXPECT_TRUE(replace_first(buf.data(), static_cast<int>(buf.size()), "<v>", "<w>"));
    // After the replaced marker come 5 + 5000 characters. The 4095 that are kept are those 5 and
    // 4090 of the t, and the call still returns true.
    EXPECT_EQ(std::string(buf.data()), "<w>" + ("x</v>" + std::string(5000, 't')).substr(0, 4095));
}

TEST(XmlText, SelectVenue) {
    const char* prefs =
        "<global>\n<a>1</a>\n<venue name=\"home\">\n<a>2</a>\n</venue>\n<b>3</b>\n"
        "<venue name=\"work\">\n<a>4</a>\n</venue>\n</global>\n";
    std::string out;
    select_venue(prefs, "home", out);
    // For a venue that exists, the result is its content alone, without its tags and without the
    // general settings around it.
    EXPECT_EQ(out, "\n<a>2</a>\n");
    select_venue(prefs, "school", out);
    // For an unknown name, the general text is returned with the venue elements taken out. The
    // line breaks around them stay, which leaves empty lines.
    EXPECT_EQ(out, "<global>\n<a>1</a>\n\n<b>3</b>\n\n</global>\n");
    select_venue("<a/>\n<venue name=\"x\">open", "y", out);
    // A venue that is never closed swallows the rest of the text.
    EXPECT_EQ(out, "<a/>\n");
}

TEST(XmlText, CopyLine) {
    const char* text = "one\nlonger line\nlast";
    const char* p = text;
    char buf[8];
    ASSERT_NE(copy_line(buf, sizeof buf, p), nullptr);
    // p is moved forward by each call, so repeated calls walk through the text.
    EXPECT_STREQ(buf, "one\n");
    ASSERT_NE(copy_line(buf, sizeof buf, p), nullptr);
    // Eight bytes keep seven characters. The rest of the long line is skipped rather than returned
    // by the next call, which gives the last line.
    EXPECT_STREQ(buf, "longer ");
    ASSERT_NE(copy_line(buf, sizeof buf, p), nullptr);
    EXPECT_STREQ(buf, "last");
    // Null marks the end of the text; a last line without a line break was still delivered before
    // it.
    EXPECT_EQ(copy_line(buf, sizeof buf, p), nullptr);
}

TEST(XmlText, CopyFileStream) {
    std::string content;
    // The pattern includes zero bytes, so the copy cannot treat the data as a C string. Its period
    // of 251 shares no factor with block sizes that are powers of two, so a repeated or misplaced
    // block would show.
    for (int i = 0; i < 3000; i++)
        content += static_cast<char>(i % 251);
    SCRATCH_FILE from(content);
    std::string to_path = from.scratch.path("copy.bin");
    FILE* to = fopen(to_path.c_str(), "wb");
    ASSERT_NE(to, nullptr);
    EXPECT_EQ(copy_file_stream(from.f, to), 0);
    // Closing flushes what is still buffered, so it has to happen before the copy is read back.
    fclose(to);
    EXPECT_EQ(read_file_text(to_path), content);

    // A stream open only for reading takes no writes.
    SCRATCH_FILE source("some text");
    SCRATCH_FILE read_only("", "rb");
    EXPECT_EQ(copy_file_stream(source.f, read_only.f), ERR_FWRITE);
}

TEST(XmlText, AppendHeapString) {
    // Starting from null is allowed: the first call creates the string. The pointer is passed by
    // address because growing the string may move it.
    char* s = nullptr;
    ASSERT_EQ(append_heap_string(&s, "ab"), 0);
    ASSERT_EQ(append_heap_string(&s, ""), 0);
    ASSERT_EQ(append_heap_string(&s, "cd"), 0);
    EXPECT_STREQ(s, "abcd");
    free(s);
}

TEST(XmlText, SkipToEndTag) {
    const char* rest = "<x>1</x>\n  </app>\nafter\n";
    struct CASE {
        // This line counts as already read, and the name to look for is taken from it; the stream
        // starts behind it. With an unknown name the search uses up the whole stream, while a line
        // without a tag fails before anything is read.
        const char* line;
        int rc;
        const char* left;
    } cases[] = {
        {"<app>\n", 0, "after\n"},
        {"  <app attr=\"1\">\n", 0, "after\n"},
        {"<app>1</app>\n", 0, rest},  // a second '<': nothing to skip
        {"<app/>\n", 0, rest},
        {"<app />\n", 0, rest},
        {"<other>\n", ERR_XML_PARSE, ""},
        {"no tag\n", ERR_XML_PARSE, rest},
    };
    for (const CASE& c : cases) {
        TEXT_STREAM in;
        in.attach_text(rest);
        EXPECT_EQ(skip_to_end_tag(in, c.line), c.rc) << c.line;
        EXPECT_STREQ(in.cursor, c.left) << c.line;
    }
}

TEST(XmlText, ReadFileToMarker) {
    {
        SCRATCH_FILE file("abc</m>XYZ");
        std::string out;
        EXPECT_EQ(read_file_to_marker(file.f, "</m>", out), 0);
        EXPECT_EQ(out, "abc");
        // The marker is followed by X, so getting Y here shows that one character too many was
        // taken from the file.
        EXPECT_EQ(fgetc(file.f), 'Y');  // the character after the marker is lost
    }
    {
        SCRATCH_FILE file("abc</m>");
        std::string out;
        // With the marker at the very end there is no further character to take, and the call
        // still succeeds.
        EXPECT_EQ(read_file_to_marker(file.f, "</m>", out), 0);
        EXPECT_EQ(out, "abc");
    }
    {
        SCRATCH_FILE file("abc</");
        std::string out;
        // The file ends inside the marker. A partial match is an error, and what out holds then is
        // not checked.
        EXPECT_EQ(read_file_to_marker(file.f, "</m>", out), ERR_XML_PARSE);
    }
}
