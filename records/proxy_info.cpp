// Reading and writing of the proxy settings record.
#include "records/proxy_info.h"

#include <cstring>
#include <type_traits>

#include "records/field_table.h"
#include "support/error_codes.h"
#include "xml/text_stream.h"
#include "xml/xml_reader.h"
#include "xml/xml_text.h"

namespace {

struct PROXY_ROW {
    FIELD field;
    bool detected;  // of the detected proxy: written only when its server's name is given
};

#define AT(member) FIELD_PLACE(PROXY_INFO, member)

// In the order written; the reader takes every row. Every text goes out escaped, so that no
// value can end its element early or add one; the reader decodes them all.
// clang-format off
constexpr PROXY_ROW PROXY_ROWS[] = {
    {{"use_http_proxy", FIELD_SET_FLAG, AT(use_http_proxy)}, false},
    {{"use_socks_proxy", FIELD_SET_FLAG, AT(use_socks_proxy)}, false},
    {{"use_http_auth", FIELD_SET_FLAG, AT(use_http_auth)}, false},
    {{"socks_server_name", FIELD_TEXT, AT(socks_server_name)}, false},
    {{"socks_server_port", FIELD_INT, AT(socks_server_port)}, false},
    {{"http_server_name", FIELD_TEXT, AT(http_server_name)}, false},
    {{"http_server_port", FIELD_INT, AT(http_server_port)}, false},
    {{"socks5_user_name", FIELD_TEXT, AT(socks5_user_name)}, false},
    {{"socks5_user_passwd", FIELD_TEXT, AT(socks5_user_passwd)}, false},
    {{"http_user_name", FIELD_TEXT, AT(http_user_name)}, false},
    {{"http_user_passwd", FIELD_TEXT, AT(http_user_passwd)}, false},
    {{"no_proxy", FIELD_TEXT, AT(no_proxy)}, false},
    // The writer puts the detected proxy into the element too; reading it back keeps a written
    // record whole.
    {{"autodetect_protocol", FIELD_INT, AT(autodetect_protocol)}, true},
    {{"autodetect_server_name", FIELD_TEXT, AT(autodetect_server_name)}, true},
    {{"autodetect_port", FIELD_INT, AT(autodetect_port)}, true},
};
// clang-format on

#undef AT

static_assert(std::is_standard_layout_v<PROXY_INFO>);
static_assert(rows_fit(PROXY_ROWS));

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
        for (const PROXY_ROW& row : PROXY_ROWS) {
            if (field_read(xp, row.field, &pi))
                break;
        }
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
    // The detected proxy follows its name as written: a name of control bytes alone goes out
    // empty, and a block with an empty name would not be written again after a read.
    bool detected = !xml_escaped(pi.autodetect_server_name).empty();
    bool failed = out.print("<proxy_info>\n") < 0;
    for (const PROXY_ROW& row : PROXY_ROWS) {
        if (!row.detected || detected)
            failed |= !field_write(out, row.field, &pi, "    ");
    }
    failed |= out.print("</proxy_info>\n") < 0;
    return failed ? ERR_FWRITE : 0;
}
