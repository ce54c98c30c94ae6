// Reading the client settings from init_data.xml: which lines count, which tag of a line wins,
// and how the proxy address is made.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "diagnostics/client_settings.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/test_support.h"

namespace {

// One text of init_data.xml and the settings expected from it. An empty string or false means that
// the setting must come out unset.
struct SettingsCase {
    const char* name;
    const char* init_data;
    const char* client_dir;
    const char* symbol_store;
    bool proxy_enabled;
    const char* proxy_address;
};

// GoogleTest finds this overload by the argument's type and shows the case's name instead of the
// struct's bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << c.name;
}

// Ports are expected in C notation: 0x1F90 is 8080 and 010 is 8, while "none" leaves the earlier
// 81 standing. In first_tag_of_a_line_wins the symstore tag stands first in the text, yet
// zentu_dir is the one expected to count, so position in the line does not decide. The lone
// <symstore> without an end tag must give an empty symbol store.
const SettingsCase cases[] = {
    {"all_fields",
     "<app_init_data>\n<zentu_dir>/var/lib/zentu</zentu_dir>\n"
     "<symstore>http://sym.example/</symstore>\n<proxy_info>\n<use_http_proxy/>\n"
     "<http_server_name>proxy.example</http_server_name>\n"
     "<http_server_port>8080</http_server_port>\n</proxy_info>\n</app_init_data>\n",
     "/var/lib/zentu", "http://sym.example/", true, "proxy.example:8080"},
    {"hexadecimal_port",
     "<use_http_proxy/>\n<http_server_name>p</http_server_name>\n"
     "<http_server_port>0x1F90</http_server_port>\n",
     "", "", true, "p:8080"},
    {"octal_port",
     "<use_http_proxy/>\n<http_server_name>p</http_server_name>\n"
     "<http_server_port>010</http_server_port>\n",
     "", "", true, "p:8"},
    {"unparsable_port_keeps_earlier",
     "<use_http_proxy/>\n<http_server_name>p</http_server_name>\n"
     "<http_server_port>81</http_server_port>\n<http_server_port>none</http_server_port>\n",
     "", "", true, "p:81"},
    {"no_proxy_flag_no_address",
     "<http_server_name>proxy.example</http_server_name>\n"
     "<http_server_port>8080</http_server_port>\n",
     "", "", false, ""},
    {"lines_after_end_not_read",
     "<app_init_data>\n<zentu_dir>/a</zentu_dir>\n</app_init_data>\n<zentu_dir>/b</zentu_dir>\n"
     "<symstore>late</symstore>\n<use_http_proxy/>\n",
     "/a", "", false, ""},
    {"first_tag_of_a_line_wins", "<symstore>s</symstore><zentu_dir>/d</zentu_dir>\n", "/d", "",
     false, ""},
    {"trimmed_and_entities_decoded",
     "<zentu_dir>  C:\\Program Data &amp; more\t</zentu_dir>\n<symstore>\n",
     "C:\\Program Data & more", "", false, ""},
    {"no_file_content", "", "", "", false, ""},
};

class ClientSettings : public testing::TestWithParam<SettingsCase> {};

}  // namespace

TEST_P(ClientSettings, ReadFromInitData) {
    const SettingsCase& c = GetParam();
    const SCRATCH_DIR scratch("diag_settings");
    const std::string& dir = scratch.dir;
    std::string path = dir + "/init_data.xml";
    ASSERT_TRUE(write_file_text(path, c.init_data));
    FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    DIAG_CLIENT_SETTINGS s;
    // Settings that the text leaves out are compared too: no_file_content expects three empty
    // strings and false. Clearing first gives them those values.
    clear_client_settings(s);
    read_client_settings(f, s);
    // Closed before scratch is destroyed, since Windows does not by default delete a file that is
    // still open.
    std::fclose(f);
    EXPECT_STREQ(s.client_dir, c.client_dir);
    EXPECT_STREQ(s.symbol_store, c.symbol_store);
    EXPECT_EQ(s.proxy_enabled, c.proxy_enabled);
    EXPECT_STREQ(s.proxy_address, c.proxy_address);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientSettings, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<SettingsCase>& info) {
                             // GoogleTest requires these names to be unique and made of letters,
                             // digits and underscores. A case then runs as
                             // Cases/ClientSettings.ReadFromInitData/octal_port.
                             return std::string(info.param.name);
                         });
