// The init data file's exact text, byte for byte, against golden files in tests/runtime/data/:
// every field given (the nested records too), the defaults with the texts that are written
// only when given left empty, a preferences text in either form, and the text written after
// reading a file that meets the reader's rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/init_data.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/test_support.h"
#include "tests/records/filled_records.h"
#include "tests/records/golden.h"

namespace {

std::string write_text(const SCRATCH_DIR& s, const APP_INIT_DATA& aid) {
    std::string p = s.path("out.xml");
    FILE* f = std::fopen(p.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(init_data_write(f, aid), 0);
    std::fclose(f);
    return read_file_text(p);
}

char* heap_text(const char* text) {
    char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    std::strcpy(copy, text);
    return copy;
}

void fill_init_data(APP_INIT_DATA& aid) {
    aid.major_version = 7;
    aid.minor_version = 22;
    aid.release = 3;
    aid.app_version = 800;
    fill_text(aid.app_name, "app<name>&");
    fill_text(aid.symstore, "http://symbols.example.org/<x>&");
    fill_text(aid.acct_mgr_url, "http://am.example.org/<y>&");
    // The form the reader keeps: the start tag, a newline, the rest of its line, the lines.
    aid.project_preferences =
        heap_text("<project_preferences>\n\n<colour>red</colour>\n</project_preferences>\n");
    aid.userid = 11;
    aid.teamid = 12;
    aid.hostid = 13;
    fill_text(aid.user_name, "A<B & C");
    fill_text(aid.team_name, "Team \"Q\" <&>");
    fill_text(aid.project_dir, "/p/<d>&");
    fill_text(aid.zentu_dir, "/z/<e>&");
    fill_text(aid.wu_name, "wu<1>&");
    fill_text(aid.result_name, "wu<1>&_0");
    fill_text(aid.authenticator, "0123<456789>&abcdef");
    aid.slot = 14;
    aid.client_pid = 777;
    aid.user_total_credit = 1.5;
    aid.user_expavg_credit = 2.25;
    aid.host_total_credit = 3.125;
    aid.host_expavg_credit = 4.5;
    aid.resource_share_fraction = 0.375;
    fill_host(aid.host_info);
    fill_proxy(aid.proxy_info);
    fill_prefs(aid.global_prefs);
    aid.starting_elapsed_time = 99.5;
    aid.using_sandbox = true;
    aid.rsc_fpops_est = 1e12 + 0.5;
    aid.rsc_fpops_bound = 1e13 + 0.25;
    aid.rsc_memory_bound = 2e9 + 0.75;
    aid.rsc_disk_bound = 3e9 + 0.125;
    aid.computation_deadline = 1.8e9 + 0.5;
    aid.fraction_done_start = 0.25;
    aid.fraction_done_end = 0.75;
    fill_text(aid.gpu_type, "NVIDIA<&>");
    aid.gpu_device_num = 15;
    aid.gpu_opencl_dev_index = 16;
    aid.gpu_usage = 0.625;
    aid.ncpus = 2.5;
    aid.vbox_window = true;
    aid.checkpoint_period = 120.25;
    fill_text(aid.comm_obj_name, "slot<11>&x");
    aid.wu_cpu_time = 3600.25;
}

}  // namespace

TEST(InitDataGolden, EveryField) {
    const SCRATCH_DIR s("init_data_golden");
    APP_INIT_DATA aid;
    fill_init_data(aid);
    expect_golden(write_text(s, aid), "runtime", "init_data_full.xml");
}

TEST(InitDataGolden, TheDefaults) {
    // The texts written only when given are left out; gpu_type is written even when empty.
    const SCRATCH_DIR s("init_data_golden");
    APP_INIT_DATA aid;
    expect_golden(write_text(s, aid), "runtime", "init_data_defaults.xml");
}

TEST(InitDataGolden, PreferencesTextInEitherForm) {
    // A text not in the reader's form is wrapped; one in it is written as it was read; an empty
    // text is not written.
    const SCRATCH_DIR s("init_data_golden");
    APP_INIT_DATA aid;
    std::string text;
    for (const char* prefs : {"<colour>red</colour>\n",
                              "<project_preferences>\n<a>1</a>\n</project_preferences>\n", ""}) {
        std::free(aid.project_preferences);
        aid.project_preferences = heap_text(prefs);
        text += write_text(s, aid);
    }
    expect_golden(text, "runtime", "init_data_preferences.xml");
}

TEST(InitDataGolden, EveryReadRule) {
    // Names decoded twice, a flag without a value, the range end of fraction done set before
    // reading, the nested records, and elements the reader passes over.
    const SCRATCH_DIR s("init_data_golden");
    const char* const doc = R"(<?xml version="1.0" encoding="UTF-8"?>
<app_init_data>
<user_name>Tom &amp;amp; Jerry &amp;lt;x&amp;gt;</user_name>
<team_name>R&amp;amp;D</team_name>
<app_name>one &amp; two</app_name>
<using_sandbox/>
<vbox_window>3</vbox_window>
<gpu_device_num>-7</gpu_device_num>
<slot>0x10</slot>
<ncpus>1e1</ncpus>
<fraction_done_start>0.5</fraction_done_start>
<wu_cpu_time>bad</wu_cpu_time>
<unknown_block><slot>99</slot></unknown_block>
<host_info>
    <p_fpops>-2.5</p_fpops>
</host_info>
<proxy_info>
    <socks_server_name>gate</socks_server_name>
</proxy_info>
<global_preferences>
   <max_ncpus_pct>150</max_ncpus_pct>
</global_preferences>
stray text
</app_init_data>
)";
    std::string p = s.path("in.xml");
    ASSERT_TRUE(write_file_text(p, doc));
    FILE* f = std::fopen(p.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    APP_INIT_DATA aid;
    EXPECT_EQ(parse_init_data_file(f, aid), 0);
    std::fclose(f);
    expect_golden(write_text(s, aid), "runtime", "init_data_read_rules.xml");
}
