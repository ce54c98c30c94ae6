// The XML reader: the item scanner's rules, the typed parsers, skipping and copying elements.
#include "support/xml_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/error_codes.h"

namespace {

// A reader over an in-memory document; the text is kept alive with it.
struct MEMORY_DOC {
    std::string text;
    TEXT_STREAM stream;
    XML_READER xp{&stream};
    explicit MEMORY_DOC(std::string t) : text(std::move(t)) { stream.attach_text(text.c_str()); }
    // Reads the next item as read_tag does and gives it as "T:name", "X:text" or "END".
    std::string next() {
        if (xp.read_tag())
            return "END";
        return std::string(xp.got_tag ? "T:" : "X:") + xp.current_tag;
    }
    // The rest of the input, unread.
    std::string rest() const { return stream.cursor; }
};

}  // namespace

TEST(XmlReader, ParsesASimpleRecord) {
    MEMORY_DOC d(
        "<?xml version=\"1.0\"?>\n<job>\n  <name>  a &amp; b </name>\n  <n>12</n>\n"
        "  <f>0.5</f>\n  <on/>\n</job>\n");
    ASSERT_TRUE(d.xp.expect_start("job"));
    std::string name;
    int n = -1;
    double f = -1;
    bool on = false;
    bool ended = false;
    while (!d.xp.read_tag()) {
        if (!strcmp(d.xp.current_tag, "/job")) {
            ended = true;
            break;
        }
        if (d.xp.read_string("name", name))
            continue;
        if (d.xp.read_int("n", n))
            continue;
        if (d.xp.read_double("f", f))
            continue;
        if (d.xp.read_bool("on", on))
            continue;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(name, "a & b");
    EXPECT_EQ(n, 12);
    EXPECT_EQ(f, 0.5);
    EXPECT_TRUE(on);
}
