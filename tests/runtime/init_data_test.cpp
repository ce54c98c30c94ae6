// The init data file: reading a client's file, writing and reading back, copies, soft links and
// the project directory path.
#include "runtime/init_data.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/error_codes.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/test_support.h"
#include "xml/xml_text.h"

namespace {

// Parses text as a whole init data file; stderr of the reader is not looked at here.
int parse_text(const SCRATCH_DIR& s, const std::string& text, APP_INIT_DATA& aid) {
    std::string p = s.path("in.xml");
    EXPECT_TRUE(write_file_text(p, text));
    FILE* f = std::fopen(p.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    int retval = parse_init_data_file(f, aid);
    std::fclose(f);
    return retval;
}

std::string write_text(const SCRATCH_DIR& s, const APP_INIT_DATA& aid) {
    std::string p = s.path("out.xml");
    FILE* f = std::fopen(p.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(init_data_write(f, aid), 0);
    std::fclose(f);
    return read_file_text(p);
}

// What the client writes for a typical job, with nested records and things the record does not
// know.
const char CLIENT_FILE[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<app_init_data>\n"
    "<major_version>7</major_version>\n"
    "<minor_version>2</minor_version>\n"
    "<release>4</release>\n"
    "<app_version>713</app_version>\n"
    "<app_name>climate_model</app_name>\n"
    "<userid>42</userid>\n"
    "<teamid>7</teamid>\n"
    "<hostid>9001</hostid>\n"
    "<user_name>Tom &amp;amp; Jerry</user_name>\n"
    "<team_name>R&amp;D</team_name>\n"
    "<unknown_block>\n"
    "  <child>1</child>\n"
    "  <unknown_block><child>2</child></unknown_block>\n"
    "</unknown_block>\n"
    "<project_dir>/var/lib/client/projects/example.org_climate</project_dir>\n"
    "<project_preferences>\n"
    "<color_scheme>dark</color_scheme>\n"
    "<max_frames>30</max_frames>\n"
    "</project_preferences>\n"
    "<wu_name>wu_1234</wu_name>\n"
    "<result_name>wu_1234_0</result_name>\n"
    "<comm_obj_name>zentu_slot_3</comm_obj_name>\n"
    "<slot>3</slot>\n"
    "<client_pid>12345</client_pid>\n"
    "<wu_cpu_time>1234.500000</wu_cpu_time>\n"
    "<checkpoint_period>60.000000</checkpoint_period>\n"
    "<ncpus>4.000000</ncpus>\n"
    "<rsc_disk_bound>1000000000.000000</rsc_disk_bound>\n"
    "<host_info>\n"
    "    <p_ncpus>8</p_ncpus>\n"
    "    <p_vendor>GenuineExample</p_vendor>\n"
    "    <m_nbytes>17179869184.000000</m_nbytes>\n"
    "</host_info>\n"
    "<proxy_info>\n"
    "    <http_server_name>proxy.example.org</http_server_name>\n"
    "    <http_server_port>3128</http_server_port>\n"
    "</proxy_info>\n"
    "<global_preferences>\n"
    "   <run_on_batteries>0</run_on_batteries>\n"
    "   <cpu_usage_limit>75.000000</cpu_usage_limit>\n"
    "</global_preferences>\n"
    "</app_init_data>\n";

TEST(InitData, ReadsTheClientsFile) {
    const SCRATCH_DIR s("init_data");
    APP_INIT_DATA aid;
    ASSERT_EQ(parse_text(s, CLIENT_FILE, aid), 0);
    EXPECT_EQ(aid.major_version, 7);
    EXPECT_EQ(aid.release, 4);
    EXPECT_EQ(aid.app_version, 713);
    EXPECT_STREQ(aid.app_name, "climate_model");
    EXPECT_EQ(aid.hostid, 9001);
    // Decoded twice: the entity of the ampersand written as an entity ends as the plain sign.
    EXPECT_STREQ(aid.user_name, "Tom & Jerry");
    EXPECT_STREQ(aid.team_name, "R&D");
    // The unknown element with children is skipped as a whole; the fields after it are read.
    EXPECT_STREQ(aid.project_dir, "/var/lib/client/projects/example.org_climate");
    ASSERT_NE(aid.project_preferences, nullptr);
    EXPECT_STREQ(aid.project_preferences,
                 "<project_preferences>\n\n<color_scheme>dark</color_scheme>\n"
                 "<max_frames>30</max_frames>\n</project_preferences>\n");
    EXPECT_STREQ(aid.wu_name, "wu_1234");
    EXPECT_STREQ(aid.comm_obj_name, "zentu_slot_3");
    EXPECT_EQ(aid.slot, 3);
    EXPECT_EQ(aid.client_pid, 12345);
    EXPECT_DOUBLE_EQ(aid.wu_cpu_time, 1234.5);
    EXPECT_DOUBLE_EQ(aid.checkpoint_period, 60);
    EXPECT_DOUBLE_EQ(aid.rsc_disk_bound, 1e9);
    EXPECT_EQ(aid.host_info.p_ncpus, 8);
    EXPECT_STREQ(aid.host_info.p_vendor, "GenuineExample");
    EXPECT_STREQ(aid.proxy_info.http_server_name, "proxy.example.org");
    EXPECT_EQ(aid.proxy_info.http_server_port, 3128);
    EXPECT_FALSE(aid.global_prefs.run_on_batteries);
    EXPECT_DOUBLE_EQ(aid.global_prefs.cpu_usage_limit, 75);
    // Absent fields keep the reader's defaults.
    EXPECT_EQ(aid.gpu_device_num, -1);
    EXPECT_EQ(aid.gpu_opencl_dev_index, -1);
    EXPECT_DOUBLE_EQ(aid.fraction_done_start, 0);
    EXPECT_DOUBLE_EQ(aid.fraction_done_end, 1.0);

    // Written back, the preferences element appears once, as the client wrote it, and reads
    // back to the same text.
    std::string written = write_text(s, aid);
    EXPECT_NE(written.find("<project_preferences>\n<color_scheme>dark</color_scheme>\n"
                           "<max_frames>30</max_frames>\n</project_preferences>\n"),
              std::string::npos)
        << written;
    EXPECT_EQ(written.find("<project_preferences>", written.find("<project_preferences>") + 1),
              std::string::npos);
    EXPECT_NE(written.find("<user_name>Tom &amp; Jerry</user_name>"), std::string::npos);
    APP_INIT_DATA again;
    ASSERT_EQ(parse_text(s, written, again), 0);
    EXPECT_STREQ(again.project_preferences, aid.project_preferences);
}

TEST(InitData, EveryFieldSurvivesWritingAndReading) {
    const SCRATCH_DIR s("init_data");
    APP_INIT_DATA aid;
    aid.major_version = 7;
    aid.minor_version = 22;
    aid.release = 3;
    aid.app_version = 800;
    std::strcpy(aid.app_name, "app");
    std::strcpy(aid.symstore, "http://symbols.example.org/");
    std::strcpy(aid.acct_mgr_url, "http://am.example.org/");
    aid.project_preferences = static_cast<char*>(std::malloc(64));
    std::strcpy(aid.project_preferences, "<colour>red</colour>\n");
    aid.userid = 1;
    aid.teamid = 2;
    aid.hostid = 3;
    std::strcpy(aid.user_name, "A<B & C");
    std::strcpy(aid.team_name, "Team \"Q\"");
    std::strcpy(aid.project_dir, "/p/d");
    std::strcpy(aid.zentu_dir, "/z");
    std::strcpy(aid.wu_name, "wu");
    std::strcpy(aid.result_name, "wu_0");
    std::strcpy(aid.authenticator, "0123456789abcdef");
    aid.slot = 11;
    aid.client_pid = 777;
    aid.user_total_credit = 1.5;
    aid.user_expavg_credit = 2.25;
    aid.host_total_credit = 3.125;
    aid.host_expavg_credit = 4.5;
    aid.resource_share_fraction = 0.25;
    aid.host_info.p_ncpus = 16;
    aid.host_info.m_nbytes = 8e9;
    std::strcpy(aid.host_info.os_name, "Linux");
    std::strcpy(aid.host_info.domain_name, "host.example.org");
    std::strcpy(aid.proxy_info.http_server_name, "proxy.example.org");
    aid.proxy_info.http_server_port = 8080;
    std::strcpy(aid.proxy_info.socks_server_name, "socks.example.org");
    aid.proxy_info.socks_server_port = 1080;
    aid.global_prefs.cpu_usage_limit = 50;
    aid.global_prefs.max_ncpus_pct = 75;
    aid.global_prefs.run_on_batteries = false;
    aid.starting_elapsed_time = 99.5;
    aid.using_sandbox = true;
    aid.rsc_fpops_est = 1e12;
    aid.rsc_fpops_bound = 1e13;
    aid.rsc_memory_bound = 2e9;
    aid.rsc_disk_bound = 3e9;
    aid.computation_deadline = 1.8e9;
    aid.fraction_done_start = 0.25;
    aid.fraction_done_end = 0.75;
    std::strcpy(aid.gpu_type, "NVIDIA");
    aid.gpu_device_num = 1;
    aid.gpu_opencl_dev_index = 2;
    aid.gpu_usage = 0.5;
    aid.ncpus = 2;
    aid.vbox_window = true;
    aid.checkpoint_period = 120;
    std::strcpy(aid.comm_obj_name, "slot_11_x");
    aid.wu_cpu_time = 3600.25;

    std::string written = write_text(s, aid);
    APP_INIT_DATA back;
    ASSERT_EQ(parse_text(s, written, back), 0) << written;
    // Writing the record read back gives the same file: every field written was read back
    // to the precision written, the preferences element included.
    EXPECT_EQ(write_text(s, back), written);
    EXPECT_STREQ(back.user_name, "A<B & C");
    EXPECT_STREQ(back.team_name, "Team \"Q\"");
    EXPECT_STREQ(back.authenticator, "0123456789abcdef");
    // Stored as the reader keeps it: the start tag and its newline, then the rest of the start
    // tag's line (here empty), the inner lines and the end tag.
    EXPECT_STREQ(back.project_preferences,
                 "<project_preferences>\n\n<colour>red</colour>\n</project_preferences>\n");
    EXPECT_EQ(back.host_info.p_ncpus, 16);
    EXPECT_STREQ(back.host_info.domain_name, "host.example.org");
    EXPECT_EQ(back.proxy_info.socks_server_port, 1080);
    EXPECT_DOUBLE_EQ(back.global_prefs.max_ncpus_pct, 75);
    EXPECT_DOUBLE_EQ(back.fraction_done_start, 0.25);
    EXPECT_DOUBLE_EQ(back.fraction_done_end, 0.75);
    EXPECT_EQ(back.gpu_opencl_dev_index, 2);
    EXPECT_TRUE(back.vbox_window);
    EXPECT_TRUE(back.using_sandbox);
    EXPECT_DOUBLE_EQ(back.wu_cpu_time, 3600.25);
}

TEST(InitData, PreferencesElementKeepsItsLinesAndDropsTextBeforeTheEndTag) {
    const SCRATCH_DIR s("init_data");
    APP_INIT_DATA aid;
    ASSERT_EQ(parse_text(s,
                         "<app_init_data>\n<project_preferences>  first\n"
                         "<a>1</a>\nlost text</project_preferences>\n<slot>2</slot>\n"
                         "</app_init_data>\n",
                         aid),
              0);
    EXPECT_STREQ(aid.project_preferences,
                 "<project_preferences>\n  first\n<a>1</a>\n</project_preferences>\n");
    EXPECT_EQ(aid.slot, 2);
}

TEST(InitData, ReadingFailures) {
    const SCRATCH_DIR s("init_data");
    APP_INIT_DATA aid;
    aid.slot = 5;
    // A wrong first tag leaves the record as it was.
    EXPECT_EQ(parse_text(s, "<job_desc>\n<slot>1</slot>\n</job_desc>\n", aid), ERR_XML_PARSE);
    EXPECT_EQ(aid.slot, 5);
    // A missing end tag keeps what was read.
    EXPECT_EQ(parse_text(s, "<app_init_data>\n<slot>8</slot>\n", aid), ERR_XML_PARSE);
    EXPECT_EQ(aid.slot, 8);
    // An unterminated preferences element ends the reading with its error.
    EXPECT_EQ(parse_text(s, "<app_init_data>\n<project_preferences>\n<a>1</a>\n", aid),
              ERR_XML_PARSE);
    // Stray text between tags is reported and reading goes on.
    EXPECT_EQ(parse_text(s, "<app_init_data>\nstray\n<slot>9</slot>\n</app_init_data>\n", aid), 0);
    EXPECT_EQ(aid.slot, 9);
}

// Every text field that a reader of the init data decodes, with where it lives in the record
// and its size: each must be escaped by its writer, so that what a client wrote comes back whole.
struct TEXT_FIELD {
    const char* name;
    char* (*field)(APP_INIT_DATA&);
    size_t size;
};

#define FIELD(path)                                                                            \
    {                                                                                          \
#path, [](APP_INIT_DATA & a) -> char* { return a.path; }, sizeof(APP_INIT_DATA{}.path) \
    }

const TEXT_FIELD ESCAPED_FIELDS[] = {
    FIELD(app_name),
    FIELD(symstore),
    FIELD(acct_mgr_url),
    FIELD(user_name),
    FIELD(team_name),
    FIELD(project_dir),
    FIELD(zentu_dir),
    FIELD(authenticator),
    FIELD(wu_name),
    FIELD(result_name),
    FIELD(comm_obj_name),
    FIELD(gpu_type),
    FIELD(host_info.domain_name),
    FIELD(host_info.ip_addr),
    FIELD(host_info.host_cpid),
    FIELD(host_info.p_vendor),
    FIELD(host_info.p_model),
    FIELD(host_info.p_features),
    FIELD(host_info.os_name),
    FIELD(host_info.os_version),
    FIELD(host_info.virtualbox_version),
    FIELD(host_info.coprocs.nvidia.name),
    FIELD(host_info.coprocs.ati.name),
    FIELD(host_info.coprocs.ati.CALVersion),
    FIELD(host_info.coprocs.intel_gpu.name),
    FIELD(host_info.coprocs.intel_gpu.version),
    FIELD(host_info.opencl_cpu_props[0].platform_vendor),
    FIELD(host_info.opencl_cpu_props[0].opencl_prop.name),
    FIELD(host_info.opencl_cpu_props[0].opencl_prop.vendor),
    FIELD(host_info.opencl_cpu_props[0].opencl_prop.extensions),
    FIELD(host_info.opencl_cpu_props[0].opencl_prop.opencl_driver_version),
    FIELD(proxy_info.http_server_name),
    FIELD(proxy_info.http_user_name),
    FIELD(proxy_info.http_user_passwd),
    FIELD(proxy_info.socks_server_name),
    FIELD(proxy_info.socks5_user_name),
    FIELD(proxy_info.socks5_user_passwd),
    FIELD(proxy_info.no_proxy),
    FIELD(proxy_info.autodetect_server_name),
    FIELD(global_prefs.source_project),
};
#undef FIELD

void PrintTo(const TEXT_FIELD& f, std::ostream* os) {
    *os << f.name;
}

// The field's path as a test name: letters, digits and underscores.
std::string field_case_name(const TEXT_FIELD& f) {
    std::string name = f.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}

// Each field of the table alone holding "<", "&" and a quote, and an end tag of its own: the
// text is written escaped (so it can neither end its element early nor add one) and read back
// as it was.
struct EscapedField : ::testing::TestWithParam<TEXT_FIELD> {};

TEST_P(EscapedField, IsWrittenEscapedAndReadBackWhole) {
    const TEXT_FIELD& f = GetParam();
    const SCRATCH_DIR s("init_data");
    APP_INIT_DATA aid;
    // The records that hold some of the fields are written only when they are there.
    aid.host_info.coprocs.nvidia.common.count = 1;
    aid.host_info.coprocs.ati.common.count = 1;
    aid.host_info.coprocs.intel_gpu.common.count = 1;
    aid.host_info.opencl_cpu_count = 1;
    const char* hostile = "a<b&c\"d</x>";
    std::strcpy(f.field(aid), hostile);
    const std::string written = write_text(s, aid);
    EXPECT_EQ(written.find("<b&c"), std::string::npos) << written;
    EXPECT_EQ(written.find("</x>"), std::string::npos) << written;
    APP_INIT_DATA back;
    ASSERT_EQ(parse_text(s, written, back), 0) << written;
    EXPECT_STREQ(f.field(back), hostile) << written;
}

INSTANTIATE_TEST_SUITE_P(Texts, EscapedField, ::testing::ValuesIn(ESCAPED_FIELDS),
                         [](const auto& info) { return field_case_name(info.param); });

// A record whose every field of the table holds text (so that each is written at all).
void fill_with(APP_INIT_DATA& aid, const std::string& (*value_for)(size_t)) {
    aid.host_info.coprocs.nvidia.common.count = 1;
    aid.host_info.coprocs.ati.common.count = 1;
    aid.host_info.coprocs.intel_gpu.common.count = 1;
    aid.host_info.opencl_cpu_count = 1;
    for (const TEXT_FIELD& f : ESCAPED_FIELDS) {
        const std::string& v = value_for(f.size);
        ASSERT_LT(v.size(), f.size) << f.name;
        std::memcpy(f.field(aid), v.c_str(), v.size() + 1);
    }
}

// Markup characters, then Cyrillic letters (two bytes each) up to the field's size: written as
// character references such a value is about six times as long as the field.
const std::string& hostile_value(size_t size) {
    static std::string values[4097];
    std::string& v = values[size];
    if (v.empty()) {
        v = "a<b & c>d\"'";
        while (v.size() + 2 < size)
            v += "\xd0\x96";  // Ж
    }
    return v;
}

TEST(InitData, EveryTextFieldComesBackWholeWithMarkupAndLongNonLatinText) {
    const SCRATCH_DIR s("init_data");
    APP_INIT_DATA aid;
    fill_with(aid, hostile_value);
    std::string written = write_text(s, aid);
    APP_INIT_DATA back;
    ASSERT_EQ(parse_text(s, written, back), 0) << written;
    for (const TEXT_FIELD& f : ESCAPED_FIELDS)
        EXPECT_EQ(std::string(f.field(back)), hostile_value(f.size)) << f.name;
}

TEST(InitData, TextFieldValuesThatDoNotFitLeaveTheFieldUnchanged) {
    const SCRATCH_DIR s("init_data");
    APP_INIT_DATA aid;
    std::string cjk;
    for (int i = 0; i < 86; i++)
        cjk += "\xe4\xb8\xad";  // 258 bytes decoded: one byte more than the field holds
    std::string fits = cjk.substr(0, 255);
    ASSERT_EQ(parse_text(s,
                         "<app_init_data>\n<wu_name>" + fits + "</wu_name>\n<user_name>" +
                             xml_escaped(fits.c_str()) + "</user_name>\n<team_name>" +
                             xml_escaped(cjk.c_str()) + "</team_name>\n<result_name>" + cjk +
                             "</result_name>\n<slot>3</slot>\n</app_init_data>\n",
                         aid),
              0);
    EXPECT_EQ(std::string(aid.wu_name), fits);
    EXPECT_EQ(std::string(aid.user_name), fits);
    EXPECT_STREQ(aid.team_name, "");
    EXPECT_STREQ(aid.result_name, "");
    EXPECT_EQ(aid.slot, 3);
}

TEST(InitData, PreferencesTextNotInTheReadersFormIsWrappedSoTheFileReadsBack) {
    const SCRATCH_DIR s("init_data");
    const char* texts[] = {
        "<colour>red</colour>\n",
        "<project_preferences>\n<colour>red</colour>\n",  // starts like the reader's form
        "<project_preferences>\n",
    };
    for (const char* text : texts) {
        APP_INIT_DATA aid;
        aid.project_preferences = static_cast<char*>(std::malloc(std::strlen(text) + 1));
        std::strcpy(aid.project_preferences, text);
        aid.slot = 6;
        std::string written = write_text(s, aid);
        APP_INIT_DATA back;
        ASSERT_EQ(parse_text(s, written, back), 0) << written;
        EXPECT_EQ(back.slot, 6) << written;
        ASSERT_NE(back.project_preferences, nullptr);
        EXPECT_NE(std::strstr(back.project_preferences, text), nullptr) << written;
        // Written again, the text the reader stored reads back the same.
        APP_INIT_DATA again;
        ASSERT_EQ(parse_text(s, write_text(s, back), again), 0);
        EXPECT_STREQ(again.project_preferences, back.project_preferences);
    }
}

TEST(InitData, CopiesOwnTheirPreferencesText) {
    APP_INIT_DATA a;
    a.project_preferences = static_cast<char*>(std::malloc(16));
    std::strcpy(a.project_preferences, "<x/>\n");
    a.slot = 4;
    APP_INIT_DATA b(a);
    ASSERT_NE(b.project_preferences, nullptr);
    EXPECT_NE(b.project_preferences, a.project_preferences);
    EXPECT_STREQ(b.project_preferences, "<x/>\n");
    EXPECT_EQ(b.slot, 4);
    APP_INIT_DATA c;
    c = a;
    EXPECT_STREQ(c.project_preferences, "<x/>\n");
    c = c;  // assigning a record to itself changes nothing
    EXPECT_STREQ(c.project_preferences, "<x/>\n");
    APP_INIT_DATA empty;
    c = empty;
    EXPECT_EQ(c.project_preferences, nullptr);
}

TEST(InitData, SoftLinksResolve) {
    const SCRATCH_DIR s("init_data");
    std::string linked = s.path("input.dat");
    ASSERT_TRUE(write_file_text(
        linked, "<soft_link>  ../../projects/example.org/in_17.dat  </soft_link>\n"));
    std::string plain = s.path("plain.dat");
    ASSERT_TRUE(write_file_text(plain, "just data\n"));
    struct {
        std::string logical;
        std::string physical;
    } cases[] = {
        {linked, "../../projects/example.org/in_17.dat"},
        {plain, plain},
        {s.path("absent.dat"), s.path("absent.dat")},
    };
    for (const auto& c : cases) {
        char out[512];
        EXPECT_EQ(zentu_follow_soft_link(c.logical.c_str(), out, sizeof out), 0);
        EXPECT_EQ(std::string(out), c.physical) << c.logical;
        std::string grown;
        EXPECT_EQ(zentu_follow_soft_link(c.logical.c_str(), grown), 0);
        EXPECT_EQ(grown, c.physical);
    }
    char small[8];
    EXPECT_EQ(zentu_follow_soft_link(linked.c_str(), small, sizeof small), 0);
    // The text is cut to the buffer before the white space around it is removed.
    EXPECT_STREQ(small, "../..");
    char out[16];
    EXPECT_EQ(zentu_follow_soft_link(nullptr, out, sizeof out), ERR_NULL);
}

TEST(InitData, ProjectDirectoryPath) {
    char out[256];
    zentu_project_dir_path("http://www.example.org/climate/", out, sizeof out);
    EXPECT_STREQ(out, "projects/www.example.org_climate");
    zentu_project_dir_path("https://a.b:8080/x?y=1", out, sizeof out);
    EXPECT_STREQ(out, "projects/a.b_8080_x_y_1");
}

}  // namespace
