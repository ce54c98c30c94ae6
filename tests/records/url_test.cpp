// URL splitting, escaping and the master-URL forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "records/url.h"

TEST(SplitUrl, PartsOfProxyUrls) {
    struct CASE {
        const char* url;
        int protocol;
        const char* user;
        const char* passwd;
        const char* host;
        int port;
        const char* file;
    } cases[] = {
        {"https://ann:s3cret@proxy.example.org:8443/a/b.cgi", URL_PROTOCOL_HTTPS, "ann", "s3cret",
         "proxy.example.org", 8443, "a/b.cgi"},
        {"socks://gate.example.org", URL_PROTOCOL_SOCKS, "", "", "gate.example.org", 80, ""},
        {"proxy.example.org", URL_PROTOCOL_NONE, "", "", "proxy.example.org", 80, ""},
        {"https://host", URL_PROTOCOL_HTTPS, "", "", "host", 443, ""},
        {"http://bob@host:3128/", URL_PROTOCOL_HTTP, "bob", "", "host", 3128, ""},
        {"http://host:99999999999/x", URL_PROTOCOL_HTTP, "", "", "host", 2147483647, "x"},
        {"http://host:12ab", URL_PROTOCOL_HTTP, "", "", "host", 12, ""},
        {"ftp://host/x", URL_PROTOCOL_NONE, "", "", "ftp", 0, "/host/x"},
        {"", URL_PROTOCOL_NONE, "", "", "", 80, ""},
    };
    for (const CASE& c : cases) {
        URL_PARTS p;
        std::memset(&p, 'x', sizeof p);
        split_url(c.url, p);
        EXPECT_EQ(p.protocol, c.protocol) << c.url;
        EXPECT_STREQ(p.user, c.user) << c.url;
        EXPECT_STREQ(p.passwd, c.passwd) << c.url;
        EXPECT_STREQ(p.host, c.host) << c.url;
        EXPECT_EQ(p.port, c.port) << c.url;
        EXPECT_STREQ(p.file, c.file) << c.url;
    }
}

TEST(SplitUrl, LongUrlIsCutToTheRecord) {
    std::string url = "http://" + std::string(400, 'h');
    URL_PARTS p;
    split_url(url.c_str(), p);
    EXPECT_EQ(std::strlen(p.host), 255u);
}

TEST(UrlEscape, EscapesAllButLettersAndDigits) {
    struct CASE {
        const char* in;
        const char* out;
    } cases[] = {
        {"a b", "a%20b"},
        {"", ""},
        {"Az09", "Az09"},
        {"a/b?c=d&e-f_g.h~", "a%2Fb%3Fc%3Dd%26e%2Df%5Fg%2Eh%7E"},
        {"\xc3\xa9\x01", "%C3%A9%01"},
    };
    for (const CASE& c : cases) {
        char out[128];
        EXPECT_EQ(url_escape(c.in, out, sizeof out), std::strlen(c.out));
        EXPECT_STREQ(out, c.out);
        EXPECT_EQ(url_escape(std::string(c.in)), c.out);
    }
    // A step begins only while three characters fit before the terminator.
    char small[8];
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(url_escape("ab cd", small, 6), 5u);
    EXPECT_STREQ(small, "ab%20");
    EXPECT_EQ(small[6], '#');
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(url_escape("abcdef", small, 6), 3u);
    EXPECT_STREQ(small, "abc");
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(url_escape(" ", small, 5), 3u);
    EXPECT_STREQ(small, "%20");
    EXPECT_EQ(small[5], '#');
    EXPECT_EQ(url_escape("abc", small, 3), 0u);
    EXPECT_STREQ(small, "");
    small[0] = 'k';
    EXPECT_EQ(url_escape("abc", small, 0), 0u);
    EXPECT_EQ(small[0], 'k');
}

TEST(UrlUnescape, DecodesPercentEscapesInPlace) {
    struct CASE {
        const char* in;
        const char* out;
    } cases[] = {
        {"a%2fb", "a/b"}, {"a%2Fb", "a/b"}, {"%20%41", " A"}, {"plain", "plain"}, {"100%", "100%"},
        {"x%4", "x%4"},   {"%zz1", "%zz1"}, {"%%41", "%A"},   {"a%2", "a%2"},     {"", ""},
    };
    for (const CASE& c : cases) {
        char buf[64];
        std::memset(buf, '#', sizeof buf);
        std::strcpy(buf, c.in);
        EXPECT_EQ(url_unescape(buf, sizeof buf), std::strlen(c.out)) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
        std::string s = c.in;
        url_unescape(s);
        EXPECT_EQ(s, c.out);
    }
    // The size bounds what is read: an escape reaching past it is left alone.
    char buf[8] = "ab%41";
    EXPECT_EQ(url_unescape(buf, 5), 4u);
    EXPECT_STREQ(buf, "ab%4");
    // Escape of a byte above 127.
    std::string s = "%C3%a9";
    url_unescape(s);
    EXPECT_EQ(s, "\xc3\xa9");
}

TEST(CanonicalMasterUrl, CollapsesSlashesAndEndsInSlash) {
    struct CASE {
        const char* in;
        const char* out;
    } cases[] = {
        {"https://zentu.example.org//project", "https://zentu.example.org/project/"},
        {"http://zentu.example.org/project/", "http://zentu.example.org/project/"},
        {"HTTPS://a.org///b////c", "https://a.org/b/c/"},
        {"zentu.example.org/p", "http://zentu.example.org/p/"},
        {"ftp://a.org/", "http://a.org/"},
    };
    for (const CASE& c : cases) {
        char buf[128];
        std::strcpy(buf, c.in);
        canonical_master_url(buf, sizeof buf);
        EXPECT_STREQ(buf, c.out) << c.in;
        std::string s = c.in;
        canonical_master_url(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
    char small[16] = "https://a.org/b";
    canonical_master_url(small, 12);
    EXPECT_STREQ(small, "https://a.o");

    // The fixed form adds no "/" to a path of 1022 characters or more.
    std::string long_url = "http://" + std::string(1030, 'a');
    std::string buf = long_url + std::string(16, 0);
    canonical_master_url(buf.data(), buf.size());
    EXPECT_EQ(std::string(buf.c_str()), "http://" + std::string(1023, 'a'));
}

TEST(LooksLikeMasterUrl, SchemeDotSlashAndFinalSlash) {
    struct CASE {
        const char* url;
        bool master;
    } cases[] = {
        {"http://zentu.example.org/", true},
        {"https://zentu.example.org/proj/", true},
        {"https://zentu.example.org/proj", false},
        {"ftp://zentu.example.org/", false},
        {"zentu.example.org/", false},
        {"http://.example.org/", false},
        {"http://zentu./", false},
        {"http://localhost/", false},
        {"http://", false},
        {"", false},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(looks_like_master_url(c.url), c.master) << c.url;
}

TEST(UrlToDirName, ProjectDirectoryNames) {
    struct CASE {
        const char* url;
        const char* name;
    } cases[] = {
        {"http://www.zentu.example/physics/", "www.zentu.example_physics"},
        {"https://a.org:8080/x y/", "a.org_8080_x_y"},
        {"a-b_c.d", "a-b_c.d"},
        {"http://h/__", "h__"},
        {"", ""},
        {"http://", ""},
        {"http://h/\xc3\xa9", "h__"},
    };
    for (const CASE& c : cases) {
        char out[64];
        url_to_dir_name(c.url, out, sizeof out);
        EXPECT_STREQ(out, c.name) << c.url;
    }
    char small[8];
    std::memset(small, '#', sizeof small);
    url_to_dir_name("http://abcdefghij", small, 5);
    EXPECT_STREQ(small, "abcd");
    EXPECT_EQ(small[5], '#');
    small[0] = 'k';
    url_to_dir_name("http://a", small, 0);
    EXPECT_EQ(small[0], 'k');
}
