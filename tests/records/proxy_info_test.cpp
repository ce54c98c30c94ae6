// The proxy settings record: reading the client's <proxy_info> element, and the writer's output
// read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "records/proxy_info.h"
#include "support/error_codes.h"
#include "xml/text_stream.h"
#include "xml/xml_reader.h"

namespace {

// Parses doc, which begins with the <proxy_info> start tag, as the init data reader does:
// positioned after that tag. parse_fn is one of the two parse functions.
int parse_doc(const std::string& doc, PROXY_INFO& pi,
              int (*parse_fn)(PROXY_INFO&, XML_READER&) = proxy_info_parse) {
    // The stream is attached to the characters of doc and the reader is given a pointer to the
    // stream, so both must live until the parse is over; they do, as it ends within this function.
    TEXT_STREAM stream;
    stream.attach_text(doc.c_str());
    XML_READER xp(&stream);
    // read_tag gives false when it has found a tag. This call uses up the start tag, which the
    // parse functions do not expect to see.
    EXPECT_FALSE(xp.read_tag());
    EXPECT_STREQ(xp.current_tag, "proxy_info");
    return parse_fn(pi, xp);
}

// Returns the record as the writer gives it. The buffer starts out filled with zeros, and the
// string returned is copied up to the first zero byte before the buffer goes away.
std::string write_doc(const PROXY_INFO& pi) {
    std::vector<char> buf(16384);
    TEXT_STREAM stream;
    stream.attach_buffer(buf.data(), static_cast<int32_t>(buf.size()));
    // An EXPECT and not an ASSERT, because the latter returns without a value, which a function
    // that returns a string cannot do.
    EXPECT_EQ(proxy_info_write(pi, stream), 0);
    return buf.data();
}

// Compares field by field and not as raw memory, since the bytes behind the end of a text may
// differ between two equal records. A field added to the record is not covered by the round trips
// until it is added here.
void expect_same(const PROXY_INFO& a, const PROXY_INFO& b) {
    EXPECT_EQ(a.present, b.present);
    EXPECT_EQ(a.use_http_proxy, b.use_http_proxy);
    EXPECT_EQ(a.use_http_auth, b.use_http_auth);
    EXPECT_STREQ(a.http_server_name, b.http_server_name);
    EXPECT_EQ(a.http_server_port, b.http_server_port);
    EXPECT_STREQ(a.http_user_name, b.http_user_name);
    EXPECT_STREQ(a.http_user_passwd, b.http_user_passwd);
    EXPECT_EQ(a.use_socks_proxy, b.use_socks_proxy);
    EXPECT_STREQ(a.socks_server_name, b.socks_server_name);
    EXPECT_EQ(a.socks_server_port, b.socks_server_port);
    EXPECT_STREQ(a.socks5_user_name, b.socks5_user_name);
    EXPECT_STREQ(a.socks5_user_passwd, b.socks5_user_passwd);
    EXPECT_STREQ(a.no_proxy, b.no_proxy);
    EXPECT_EQ(a.autodetect_protocol, b.autodetect_protocol);
    EXPECT_STREQ(a.autodetect_server_name, b.autodetect_server_name);
    EXPECT_EQ(a.autodetect_port, b.autodetect_port);
}

}  // namespace

TEST(ProxyInfo, ReadsTheClientsElement) {
    const std::string doc =
        "<proxy_info>\n"
        "    <use_http_proxy/>\n"
        "    <use_http_auth>1</use_http_auth>\n"
        "    <socks_server_name></socks_server_name>\n"
        "    <socks_server_port>1080</socks_server_port>\n"
        "    <http_server_name>proxy.example.org</http_server_name>\n"
        "    <http_server_port>3128</http_server_port>\n"
        "    <socks5_user_name></socks5_user_name>\n"
        "    <socks5_user_passwd></socks5_user_passwd>\n"
        "    <http_user_name>ann &amp; bob</http_user_name>\n"
        "    <http_user_passwd>p&lt;w&amp;d</http_user_passwd>\n"
        "    <no_proxy>localhost,.example.org</no_proxy>\n"
        "    <unknown_setting>7</unknown_setting>\n"
        "</proxy_info>\n"
        "<after/>\n";
    // The text mixes the forms a client may use: a switch as an empty tag, a switch with the value
    // 1, empty texts, escaped characters and a setting the parser does not know, which it must
    // step over without failing.
    PROXY_INFO pi;
    ASSERT_EQ(parse_doc(doc, pi), 0);
    EXPECT_TRUE(pi.present);
    EXPECT_TRUE(pi.use_http_proxy);
    EXPECT_TRUE(pi.use_http_auth);
    // A socks port alone does not turn the socks proxy on; the plain parse takes the switches from
    // their own tags.
    EXPECT_FALSE(pi.use_socks_proxy);
    EXPECT_STREQ(pi.http_server_name, "proxy.example.org");
    EXPECT_EQ(pi.http_server_port, 3128);
    EXPECT_EQ(pi.socks_server_port, 1080);
    EXPECT_STREQ(pi.socks_server_name, "");
    EXPECT_STREQ(pi.http_user_name, "ann & bob");
    EXPECT_STREQ(pi.http_user_passwd, "p<w&d");
    EXPECT_STREQ(pi.no_proxy, "localhost,.example.org");
    // A port that is not given reads as 0, although a cleared record has 80 there.
    EXPECT_EQ(pi.autodetect_port, 0);
}

// present is not an element of its own but is worked out from the text: a server name of either
// kind sets it, a port or user name does not. The same record is used three times, so each parse
// must also drop what the one before it left.
TEST(ProxyInfo, PresentAndPortsFollowWhatIsGiven) {
    PROXY_INFO pi;
    ASSERT_EQ(parse_doc("<proxy_info><http_server_name>h</http_server_name></proxy_info>", pi), 0);
    EXPECT_TRUE(pi.present);
    EXPECT_EQ(pi.http_server_port, 0);
    EXPECT_EQ(pi.socks_server_port, 0);
    EXPECT_FALSE(pi.use_http_proxy);

    ASSERT_EQ(parse_doc("<proxy_info><socks_server_name>s</socks_server_name></proxy_info>", pi),
              0);
    EXPECT_TRUE(pi.present);

    ASSERT_EQ(parse_doc("<proxy_info>\n<http_server_port>8080</http_server_port>\n"
                        "<http_user_name>u</http_user_name>\n</proxy_info>",
                        pi),
              0);
    // The two parses before this one set present to true, so false here shows that it is worked
    // out afresh.
    EXPECT_FALSE(pi.present);
    EXPECT_EQ(pi.http_server_port, 8080);
}

// Neither text has a switch in it. This variant derives them: an http server name turns on the
// http proxy, an http user name turns on its authentication, and a socks server name turns on the
// socks proxy.
TEST(ProxyInfo, ParseAndEnableSwitchesOnWhatIsConfigured) {
    PROXY_INFO pi;
    ASSERT_EQ(parse_doc("<proxy_info><http_server_name>h</http_server_name>"
                        "<http_user_name>u</http_user_name></proxy_info>",
                        pi, proxy_info_parse_and_enable),
              0);
    EXPECT_TRUE(pi.use_http_proxy);
    EXPECT_TRUE(pi.use_http_auth);
    EXPECT_FALSE(pi.use_socks_proxy);

    ASSERT_EQ(parse_doc("<proxy_info><socks_server_name>s</socks_server_name></proxy_info>", pi,
                        proxy_info_parse_and_enable),
              0);
    // The http switches were on after the first call and must go off again, as the second text
    // names no http server or user.
    EXPECT_FALSE(pi.use_http_proxy);
    EXPECT_FALSE(pi.use_http_auth);
    EXPECT_TRUE(pi.use_socks_proxy);
}

// The end tag is missing, so the parse fails, but the fields read so far stay, and present is
// still worked out from the server name.
TEST(ProxyInfo, UnfinishedElementIsAParseErrorKeepingWhatWasRead) {
    PROXY_INFO pi;
    EXPECT_EQ(parse_doc("<proxy_info>\n<http_server_name>h</http_server_name>\n"
                        "<http_server_port>81</http_server_port>\n",
                        pi),
              ERR_XML_PARSE);
    EXPECT_STREQ(pi.http_server_name, "h");
    EXPECT_EQ(pi.http_server_port, 81);
    EXPECT_TRUE(pi.present);
}

TEST(ProxyInfo, ClearGivesTheDefaults) {
    PROXY_INFO pi;
    // Fills the record with a non-zero byte, so that a field the clear forgot cannot pass by
    // happening to be zero already.
    std::memset(&pi, 'x', sizeof pi);
    proxy_info_clear(pi);
    EXPECT_FALSE(pi.present);
    EXPECT_FALSE(pi.use_http_proxy);
    EXPECT_STREQ(pi.http_server_name, "");
    EXPECT_STREQ(pi.http_user_passwd, "");
    // The cleared ports are 80, unlike the 0 that a parse gives for a port missing from its text.
    EXPECT_EQ(pi.http_server_port, 80);
    EXPECT_EQ(pi.socks_server_port, 80);
    EXPECT_EQ(pi.autodetect_port, 80);
    EXPECT_EQ(pi.autodetect_protocol, 0);
}

// Fixes the order and form of the elements. A switch is an empty tag when on and is absent when
// off, while empty texts and default ports are written all the same.
TEST(ProxyInfo, WriterLayout) {
    PROXY_INFO pi;
    proxy_info_clear(pi);
    pi.use_socks_proxy = true;
    std::strcpy(pi.socks_server_name, "gate");
    pi.socks_server_port = 1080;
    EXPECT_EQ(write_doc(pi),
              "<proxy_info>\n"
              "    <use_socks_proxy/>\n"
              "    <socks_server_name>gate</socks_server_name>\n"
              "    <socks_server_port>1080</socks_server_port>\n"
              "    <http_server_name></http_server_name>\n"
              "    <http_server_port>80</http_server_port>\n"
              "    <socks5_user_name></socks5_user_name>\n"
              "    <socks5_user_passwd></socks5_user_passwd>\n"
              "    <http_user_name></http_user_name>\n"
              "    <http_user_passwd></http_user_passwd>\n"
              "    <no_proxy></no_proxy>\n"
              "</proxy_info>\n");

    // Giving the autodetected server a name makes its block of three elements appear, as the last
    // thing before the end tag; the text above had none, although the record already held an
    // autodetect port of 80.
    std::strcpy(pi.autodetect_server_name, "wpad.example.org");
    pi.autodetect_protocol = 1;
    pi.autodetect_port = 8080;
    std::string doc = write_doc(pi);
    EXPECT_NE(doc.find("    <no_proxy></no_proxy>\n"
                       "    <autodetect_protocol>1</autodetect_protocol>\n"
                       "    <autodetect_server_name>wpad.example.org</autodetect_server_name>\n"
                       "    <autodetect_port>8080</autodetect_port>\n"
                       "</proxy_info>\n"),
              std::string::npos)
        << doc;
}

TEST(ProxyInfo, WrittenRecordReadsBackEqual) {
    PROXY_INFO pi;
    proxy_info_clear(pi);
    pi.use_http_proxy = true;
    pi.use_http_auth = true;
    pi.use_socks_proxy = true;
    std::strcpy(pi.http_server_name, "proxy.example.org");
    pi.http_server_port = 3128;
    std::strcpy(pi.http_user_name, "ann&bob");
    // Markup characters, a tab inside the text and a two-byte UTF-8 character must all come back
    // as they were.
    std::strcpy(pi.http_user_passwd, "<p&w>\tcaf\xc3\xa9");
    std::strcpy(pi.socks_server_name, "gate.example.org");
    pi.socks_server_port = 1080;
    std::strcpy(pi.socks5_user_name, "s&u");
    // This password looks like the end of its own element followed by a switch. Written without
    // escaping, it would be cut to "x" on reading and the rest taken as tags.
    std::strcpy(pi.socks5_user_passwd, "x</socks5_user_passwd><use_http_auth/>");
    std::strcpy(pi.no_proxy, "a&b,<c>");
    pi.autodetect_protocol = 2;
    std::strcpy(pi.autodetect_server_name, "wpad.example.org");
    pi.autodetect_port = 8443;
    // Set by hand, because the writer has no element for it: the reader will work it out from the
    // server names, and expect_same compares it.
    pi.present = true;

    std::string doc = write_doc(pi);
    EXPECT_NE(doc.find("<http_user_name>ann&amp;bob</http_user_name>"), std::string::npos);
    PROXY_INFO back;
    ASSERT_EQ(parse_doc(doc, back), 0);
    expect_same(back, pi);

    // A record with nothing set reads back as no proxy, with its ports; the autodetect port
    // is written only with an autodetected server, so it reads as 0.
    proxy_info_clear(pi);
    // back still holds the full record from above, so this also checks that a parse leaves nothing
    // of the old names and switches behind.
    ASSERT_EQ(parse_doc(write_doc(pi), back), 0);
    pi.autodetect_port = 0;
    expect_same(back, pi);
}

TEST(ProxyInfo, BlanksAtTheEdgesOfAWrittenTextComeBack) {
    // A client's file may hold control bytes, which the writer cannot keep: the blank they put
    // at the edge of the written text must survive the reader's trimming, so that a second
    // write gives the first one's text.
    PROXY_INFO first;
    ASSERT_EQ(parse_doc("<proxy_info>\n"
                        "<http_user_name>\x1e\x1e v</http_user_name>\n"
                        "<http_user_passwd>p \x01</http_user_passwd>\n"
                        "<no_proxy>  a b  </no_proxy>\n"
                        "</proxy_info>\n",
                        first),
              0);
    // Ordinary blanks at the edges are trimmed on reading, while the one between the two letters
    // stays.
    EXPECT_STREQ(first.no_proxy, "a b");
    const std::string written = write_doc(first);
    // The two control bytes and the blank after them become one blank. As it stands at the edge it
    // is written as a character reference, which the reader's trimming does not remove; a bare
    // blank there would be lost and the name would read back as "v".
    EXPECT_NE(written.find("<http_user_name>&#32;v</http_user_name>"), std::string::npos)
        << written;
    PROXY_INFO back;
    ASSERT_EQ(parse_doc(written, back), 0);
    EXPECT_STREQ(back.http_user_name, " v");
    EXPECT_STREQ(back.http_user_passwd, "p ");
    EXPECT_STREQ(back.no_proxy, "a b");
    // The written text is stable from the first write on: reading it and writing it again changes
    // nothing.
    EXPECT_EQ(write_doc(back), written);

    // An autodetected server name of control bytes alone is written as no name at all, and its
    // block is then left out as when no server was detected: else the second write would differ.
    proxy_info_clear(first);
    first.autodetect_protocol = 1;
    // The name is not empty as a C string, so testing the stored text for emptiness is not enough
    // to decide whether the block is written; what counts is what is left of it in the output.
    std::strcpy(first.autodetect_server_name, "\x0f");
    const std::string without_name = write_doc(first);
    EXPECT_EQ(without_name.find("autodetect"), std::string::npos) << without_name;
    ASSERT_EQ(parse_doc(without_name, back), 0);
    EXPECT_EQ(write_doc(back), without_name);
}
