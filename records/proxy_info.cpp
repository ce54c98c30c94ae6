// Reading and writing of the proxy settings record.
#include "records/proxy_info.h"

#include <cstring>

#include "support/error_codes.h"
#include "xml/text_stream.h"
#include "xml/xml_reader.h"
#include "xml/xml_text.h"

namespace {

// Escaped element text of a 256-byte field: even a field of bytes above 127 only ("&#255;"
// each) fits.
constexpr int ESCAPED_SIZE = 2048;

}  // namespace

void proxy_info_clear(PROXY_INFO& pi) {
    std::memset(&pi, 0, sizeof pi);
    pi.http_server_port = 80;
    pi.socks_server_port = 80;
    pi.autodetect_port = 80;
}

int proxy_info_parse(PROXY_INFO& pi, XML_READER& xp) {
    std::memset(&pi, 0, sizeof pi);
    while (!xp.read_tag()) {
        if (!xp.got_tag)
            continue;
        if (std::strcmp(xp.current_tag, "/proxy_info") == 0) {
            pi.present = pi.http_server_name[0] != 0 || pi.socks_server_name[0] != 0;
            return 0;
        }
        if (xp.read_bool("use_http_proxy", pi.use_http_proxy))
            continue;
        if (xp.read_bool("use_socks_proxy", pi.use_socks_proxy))
            continue;
        if (xp.read_bool("use_http_auth", pi.use_http_auth))
            continue;
        if (xp.read_chars("socks_server_name", pi.socks_server_name, sizeof pi.socks_server_name))
            continue;
        if (xp.read_int("socks_server_port", pi.socks_server_port))
            continue;
        if (xp.read_chars("http_server_name", pi.http_server_name, sizeof pi.http_server_name))
            continue;
        if (xp.read_int("http_server_port", pi.http_server_port))
            continue;
        if (xp.read_chars("socks5_user_name", pi.socks5_user_name, sizeof pi.socks5_user_name))
            continue;
        if (xp.read_chars("socks5_user_passwd", pi.socks5_user_passwd,
                          sizeof pi.socks5_user_passwd))
            continue;
        if (xp.read_chars("http_user_name", pi.http_user_name, sizeof pi.http_user_name))
            continue;
        if (xp.read_chars("http_user_passwd", pi.http_user_passwd, sizeof pi.http_user_passwd))
            continue;
        if (xp.read_chars("no_proxy", pi.no_proxy, sizeof pi.no_proxy))
            continue;
        // The writer puts the autodetected proxy into the element too; reading it back keeps
        // a written record whole.
        if (xp.read_int("autodetect_protocol", pi.autodetect_protocol))
            continue;
        if (xp.read_chars("autodetect_server_name", pi.autodetect_server_name,
                          sizeof pi.autodetect_server_name))
            continue;
        if (xp.read_int("autodetect_port", pi.autodetect_port))
            continue;
    }
    pi.present = pi.http_server_name[0] != 0 || pi.socks_server_name[0] != 0;
    return ERR_XML_PARSE;
}

int proxy_info_parse_and_enable(PROXY_INFO& pi, XML_READER& xp) {
    int retval = proxy_info_parse(pi, xp);
    if (pi.http_server_name[0])
        pi.use_http_proxy = true;
    if (pi.socks_server_name[0])
        pi.use_socks_proxy = true;
    if (pi.http_user_name[0])
        pi.use_http_auth = true;
    return retval;
}

int proxy_info_write(const PROXY_INFO& pi, TEXT_STREAM& out) {
    // Every text goes out escaped, so that no value can end its element early or add one;
    // the reader decodes them all.
    char socks_server[ESCAPED_SIZE], http_server[ESCAPED_SIZE];
    char socks_user[ESCAPED_SIZE], socks_passwd[ESCAPED_SIZE];
    char http_user[ESCAPED_SIZE], http_passwd[ESCAPED_SIZE], no_proxy[ESCAPED_SIZE];
    escape_xml_text(pi.socks_server_name, socks_server, ESCAPED_SIZE);
    escape_xml_text(pi.http_server_name, http_server, ESCAPED_SIZE);
    escape_xml_text(pi.socks5_user_name, socks_user, ESCAPED_SIZE);
    escape_xml_text(pi.socks5_user_passwd, socks_passwd, ESCAPED_SIZE);
    escape_xml_text(pi.http_user_name, http_user, ESCAPED_SIZE);
    escape_xml_text(pi.http_user_passwd, http_passwd, ESCAPED_SIZE);
    escape_xml_text(pi.no_proxy, no_proxy, ESCAPED_SIZE);

    bool failed = false;
    failed |= out.print(
                  "<proxy_info>\n%s%s%s"
                  "    <socks_server_name>%s</socks_server_name>\n"
                  "    <socks_server_port>%d</socks_server_port>\n"
                  "    <http_server_name>%s</http_server_name>\n"
                  "    <http_server_port>%d</http_server_port>\n"
                  "    <socks5_user_name>%s</socks5_user_name>\n"
                  "    <socks5_user_passwd>%s</socks5_user_passwd>\n"
                  "    <http_user_name>%s</http_user_name>\n"
                  "    <http_user_passwd>%s</http_user_passwd>\n"
                  "    <no_proxy>%s</no_proxy>\n",
                  pi.use_http_proxy ? "    <use_http_proxy/>\n" : "",
                  pi.use_socks_proxy ? "    <use_socks_proxy/>\n" : "",
                  pi.use_http_auth ? "    <use_http_auth/>\n" : "", socks_server,
                  pi.socks_server_port, http_server, pi.http_server_port, socks_user, socks_passwd,
                  http_user, http_passwd, no_proxy) < 0;
    // The block follows the name as written: a name of control bytes alone goes out empty,
    // and a block with an empty name would not be written again after a read.
    char autodetect_server[ESCAPED_SIZE];
    escape_xml_text(pi.autodetect_server_name, autodetect_server, ESCAPED_SIZE);
    if (autodetect_server[0]) {
        failed |= out.print(
                      "    <autodetect_protocol>%d</autodetect_protocol>\n"
                      "    <autodetect_server_name>%s</autodetect_server_name>\n"
                      "    <autodetect_port>%d</autodetect_port>\n",
                      pi.autodetect_protocol, autodetect_server, pi.autodetect_port) < 0;
    }
    failed |= out.print("</proxy_info>\n") < 0;
    return failed ? ERR_FWRITE : 0;
}
