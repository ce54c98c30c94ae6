// Reading, writing, copying and clearing the init data record; soft links; project directory.
#include "runtime/init_data.h"

#include <cstdlib>
#include <cstring>

#include "files/file_system.h"
#include "records/url.h"
#include "support/bounded_string.h"
#include "support/error_codes.h"
#include "xml/text_stream.h"
#include "xml/xml_reader.h"
#include "xml/xml_text.h"

namespace {

const char PREFS_START_TAG[] = "<project_preferences>";
const char PREFS_START_TAG_LINE[] = "<project_preferences>\n";
const char PREFS_END_TAG_LINE[] = "</project_preferences>\n";

// True for a text in the form the reader stores: the start tag and a newline, ..., the end tag
// and a newline.
bool has_reader_form(const char* prefs) {
    std::size_t n = std::strlen(prefs);
    std::size_t start = sizeof PREFS_START_TAG_LINE - 1;
    std::size_t end = sizeof PREFS_END_TAG_LINE - 1;
    return n >= start + end && std::strncmp(prefs, PREFS_START_TAG_LINE, start) == 0 &&
           std::strcmp(prefs + n - end, PREFS_END_TAG_LINE) == 0;
}

char* duplicate_text(const char* text) {
    if (text == nullptr)
        return nullptr;
    std::size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy != nullptr)
        std::memcpy(copy, text, n);
    return copy;
}

// The field chain of the reader, in the order the fields are tried.
bool read_field(XML_READER& xp, APP_INIT_DATA& aid) {
    if (xp.read_int("major_version", aid.major_version))
        return true;
    if (xp.read_int("minor_version", aid.minor_version))
        return true;
    if (xp.read_int("release", aid.release))
        return true;
    if (xp.read_int("app_version", aid.app_version))
        return true;
    if (xp.read_chars("app_name", aid.app_name, sizeof aid.app_name))
        return true;
    if (xp.read_chars("symstore", aid.symstore, sizeof aid.symstore))
        return true;
    if (xp.read_chars("acct_mgr_url", aid.acct_mgr_url, sizeof aid.acct_mgr_url))
        return true;
    if (xp.read_int("userid", aid.userid))
        return true;
    if (xp.read_int("teamid", aid.teamid))
        return true;
    if (xp.read_int("hostid", aid.hostid))
        return true;
    // The client escapes these two texts once more than the reader decodes.
    if (xp.read_chars("user_name", aid.user_name, sizeof aid.user_name, 2))
        return true;
    if (xp.read_chars("team_name", aid.team_name, sizeof aid.team_name, 2))
        return true;
    if (xp.read_chars("project_dir", aid.project_dir, sizeof aid.project_dir))
        return true;
    if (xp.read_chars("zentu_dir", aid.zentu_dir, sizeof aid.zentu_dir))
        return true;
    if (xp.read_chars("authenticator", aid.authenticator, sizeof aid.authenticator))
        return true;
    if (xp.read_chars("wu_name", aid.wu_name, sizeof aid.wu_name))
        return true;
    if (xp.read_chars("result_name", aid.result_name, sizeof aid.result_name))
        return true;
    if (xp.read_chars("comm_obj_name", aid.comm_obj_name, sizeof aid.comm_obj_name))
        return true;
    if (xp.read_int("slot", aid.slot))
        return true;
    if (xp.read_int("client_pid", aid.client_pid))
        return true;
    if (xp.read_double("user_total_credit", aid.user_total_credit))
        return true;
    if (xp.read_double("user_expavg_credit", aid.user_expavg_credit))
        return true;
    if (xp.read_double("host_total_credit", aid.host_total_credit))
        return true;
    if (xp.read_double("host_expavg_credit", aid.host_expavg_credit))
        return true;
    if (xp.read_double("resource_share_fraction", aid.resource_share_fraction))
        return true;
    if (xp.read_double("rsc_fpops_est", aid.rsc_fpops_est))
        return true;
    if (xp.read_double("rsc_fpops_bound", aid.rsc_fpops_bound))
        return true;
    if (xp.read_double("rsc_memory_bound", aid.rsc_memory_bound))
        return true;
    if (xp.read_double("rsc_disk_bound", aid.rsc_disk_bound))
        return true;
    if (xp.read_double("computation_deadline", aid.computation_deadline))
        return true;
    if (xp.read_double("wu_cpu_time", aid.wu_cpu_time))
        return true;
    if (xp.read_double("starting_elapsed_time", aid.starting_elapsed_time))
        return true;
    if (xp.read_bool("using_sandbox", aid.using_sandbox))
        return true;
    if (xp.read_double("checkpoint_period", aid.checkpoint_period))
        return true;
    if (xp.read_chars("gpu_type", aid.gpu_type, sizeof aid.gpu_type))
        return true;
    if (xp.read_int("gpu_device_num", aid.gpu_device_num))
        return true;
    if (xp.read_int("gpu_opencl_dev_index", aid.gpu_opencl_dev_index))
        return true;
    if (xp.read_double("gpu_usage", aid.gpu_usage))
        return true;
    if (xp.read_double("ncpus", aid.ncpus))
        return true;
    if (xp.read_double("fraction_done_start", aid.fraction_done_start))
        return true;
    if (xp.read_double("fraction_done_end", aid.fraction_done_end))
        return true;
    if (xp.read_bool("vbox_window", aid.vbox_window))
        return true;
    return false;
}

// The escaped text of a "<name>%s</name>\n" line, only when the text is non-empty: every
// text the reader decodes goes out escaped, so that it reads back as it was.
void write_text_line(FILE* f, const char* name, const char* text) {
    if (text[0] != '\0')
        std::fprintf(f, "<%s>%s</%s>\n", name, xml_escaped(text).c_str(), name);
}

}  // namespace

APP_INIT_DATA::APP_INIT_DATA() {
    project_preferences = nullptr;
    init_data_clear(*this);
}

APP_INIT_DATA::APP_INIT_DATA(const APP_INIT_DATA& other) : project_preferences(nullptr) {
    *this = other;
}

APP_INIT_DATA& APP_INIT_DATA::operator=(const APP_INIT_DATA& other) {
    if (this == &other)
        return *this;
    char* own_text = project_preferences;
    // Every member is a plain value or a fixed array apart from the preferences text, so the
    // members are copied one by one and the text is duplicated afterwards.
    major_version = other.major_version;
    minor_version = other.minor_version;
    release = other.release;
    app_version = other.app_version;
    std::memcpy(app_name, other.app_name, sizeof app_name);
    std::memcpy(symstore, other.symstore, sizeof symstore);
    std::memcpy(acct_mgr_url, other.acct_mgr_url, sizeof acct_mgr_url);
    userid = other.userid;
    teamid = other.teamid;
    hostid = other.hostid;
    std::memcpy(user_name, other.user_name, sizeof user_name);
    std::memcpy(team_name, other.team_name, sizeof team_name);
    std::memcpy(project_dir, other.project_dir, sizeof project_dir);
    std::memcpy(zentu_dir, other.zentu_dir, sizeof zentu_dir);
    std::memcpy(wu_name, other.wu_name, sizeof wu_name);
    std::memcpy(result_name, other.result_name, sizeof result_name);
    std::memcpy(authenticator, other.authenticator, sizeof authenticator);
    slot = other.slot;
    client_pid = other.client_pid;
    user_total_credit = other.user_total_credit;
    user_expavg_credit = other.user_expavg_credit;
    host_total_credit = other.host_total_credit;
    host_expavg_credit = other.host_expavg_credit;
    resource_share_fraction = other.resource_share_fraction;
    host_info = other.host_info;
    proxy_info = other.proxy_info;
    global_prefs = other.global_prefs;
    starting_elapsed_time = other.starting_elapsed_time;
    using_sandbox = other.using_sandbox;
    rsc_fpops_est = other.rsc_fpops_est;
    rsc_fpops_bound = other.rsc_fpops_bound;
    rsc_memory_bound = other.rsc_memory_bound;
    rsc_disk_bound = other.rsc_disk_bound;
    computation_deadline = other.computation_deadline;
    fraction_done_start = other.fraction_done_start;
    fraction_done_end = other.fraction_done_end;
    std::memcpy(gpu_type, other.gpu_type, sizeof gpu_type);
    gpu_device_num = other.gpu_device_num;
    gpu_opencl_dev_index = other.gpu_opencl_dev_index;
    gpu_usage = other.gpu_usage;
    ncpus = other.ncpus;
    vbox_window = other.vbox_window;
    checkpoint_period = other.checkpoint_period;
    std::memcpy(comm_obj_name, other.comm_obj_name, sizeof comm_obj_name);
    wu_cpu_time = other.wu_cpu_time;
    std::free(own_text);
    project_preferences = duplicate_text(other.project_preferences);
    return *this;
}

APP_INIT_DATA::~APP_INIT_DATA() {
    std::free(project_preferences);
}

void init_data_clear(APP_INIT_DATA& aid) {
    aid.major_version = 0;
    aid.minor_version = 0;
    aid.release = 0;
    aid.app_version = 0;
    aid.app_name[0] = '\0';
    aid.symstore[0] = '\0';
    aid.acct_mgr_url[0] = '\0';
    aid.project_preferences = nullptr;
    aid.userid = 0;
    aid.teamid = 0;
    aid.hostid = 0;
    aid.user_name[0] = '\0';
    aid.team_name[0] = '\0';
    aid.project_dir[0] = '\0';
    aid.zentu_dir[0] = '\0';
    aid.wu_name[0] = '\0';
    aid.result_name[0] = '\0';
    aid.authenticator[0] = '\0';
    aid.slot = 0;
    aid.client_pid = 0;
    aid.user_total_credit = 0;
    aid.user_expavg_credit = 0;
    aid.host_total_credit = 0;
    aid.host_expavg_credit = 0;
    aid.resource_share_fraction = 0;
    host_info_clear(aid.host_info);
    proxy_info_clear(aid.proxy_info);
    aid.global_prefs.set_defaults();
    aid.starting_elapsed_time = 0;
    aid.using_sandbox = false;
    aid.rsc_fpops_est = 0;
    aid.rsc_fpops_bound = 0;
    aid.rsc_memory_bound = 0;
    aid.rsc_disk_bound = 0;
    aid.computation_deadline = 0;
    aid.fraction_done_start = 0;
    aid.fraction_done_end = 0;
    aid.gpu_type[0] = '\0';
    aid.gpu_device_num = -1;
    aid.gpu_opencl_dev_index = -1;
    aid.gpu_usage = 0;
    aid.ncpus = 0;
    aid.vbox_window = false;
    aid.checkpoint_period = 0;
    aid.comm_obj_name[0] = '\0';
    aid.wu_cpu_time = 0;
}

int parse_init_data_file(FILE* f, APP_INIT_DATA& aid) {
    TEXT_STREAM stream;
    stream.attach_file(f);
    XML_READER xp(&stream);
    if (!xp.expect_start("app_init_data")) {
        std::fprintf(stderr, "no start tag in app init data\n");
        return ERR_XML_PARSE;
    }
    std::free(aid.project_preferences);
    aid.project_preferences = nullptr;
    init_data_clear(aid);
    aid.fraction_done_start = 0;
    aid.fraction_done_end = 1.0;

    while (!xp.read_tag()) {
        if (!xp.got_tag) {
            std::fprintf(stderr, "unexpected text in init_data.xml: %s\n", xp.current_tag);
            continue;
        }
        const char* tag = xp.current_tag;
        if (std::strcmp(tag, "/app_init_data") == 0)
            return 0;
        if (std::strcmp(tag, "project_preferences") == 0) {
            char* text = nullptr;
            int retval = read_element_as_text(f, "project_preferences", &text);
            if (retval != 0)
                return retval;
            std::free(aid.project_preferences);
            aid.project_preferences = text;
            continue;
        }
        if (std::strcmp(tag, "global_preferences") == 0) {
            PREFS_SEEN seen;
            bool found_venue = false;
            int retval = aid.global_prefs.parse_from(xp, "", found_venue, seen);
            if (retval != 0)
                return retval;
            continue;
        }
        if (std::strcmp(tag, "host_info") == 0) {
            host_info_parse(aid.host_info, xp, false);
            continue;
        }
        if (std::strcmp(tag, "proxy_info") == 0) {
            proxy_info_parse(aid.proxy_info, xp);
            continue;
        }
        if (read_field(xp, aid))
            continue;
        xp.skip_element(tag, false, "parse_init_data_file");
    }
    std::fprintf(stderr, "parse_init_data_file: no end tag\n");
    return ERR_XML_PARSE;
}

int init_data_write(FILE* f, const APP_INIT_DATA& aid) {
    std::fprintf(f,
                 "<app_init_data>\n"
                 "<major_version>%d</major_version>\n"
                 "<minor_version>%d</minor_version>\n"
                 "<release>%d</release>\n"
                 "<app_version>%d</app_version>\n"
                 "<userid>%d</userid>\n"
                 "<teamid>%d</teamid>\n"
                 "<hostid>%d</hostid>\n",
                 aid.major_version, aid.minor_version, aid.release, aid.app_version, aid.userid,
                 aid.teamid, aid.hostid);
    write_text_line(f, "app_name", aid.app_name);
    write_text_line(f, "symstore", aid.symstore);
    write_text_line(f, "acct_mgr_url", aid.acct_mgr_url);
    const char* prefs = aid.project_preferences;
    if (prefs != nullptr && prefs[0] != '\0') {
        // The reader keeps the wrapping tags and puts a newline after the start tag, before the
        // rest of the start tag's own line. Such a text is written without that newline, so that
        // reading the file gives the same text again instead of an element nested in itself.
        // A text that only starts like that form is wrapped like any other, so that the file
        // always reads back.
        if (has_reader_form(prefs)) {
            std::fprintf(f, "%s%s", PREFS_START_TAG, prefs + sizeof PREFS_START_TAG_LINE - 1);
        } else {
            std::fprintf(f, "<project_preferences>\n%s</project_preferences>\n", prefs);
        }
    }
    write_text_line(f, "team_name", aid.team_name);
    write_text_line(f, "user_name", aid.user_name);
    write_text_line(f, "project_dir", aid.project_dir);
    write_text_line(f, "zentu_dir", aid.zentu_dir);
    write_text_line(f, "authenticator", aid.authenticator);
    write_text_line(f, "wu_name", aid.wu_name);
    write_text_line(f, "result_name", aid.result_name);
    write_text_line(f, "comm_obj_name", aid.comm_obj_name);
    std::fprintf(f,
                 "<slot>%d</slot>\n"
                 "<client_pid>%d</client_pid>\n"
                 "<wu_cpu_time>%f</wu_cpu_time>\n"
                 "<starting_elapsed_time>%f</starting_elapsed_time>\n"
                 "<using_sandbox>%d</using_sandbox>\n"
                 "<user_total_credit>%f</user_total_credit>\n"
                 "<user_expavg_credit>%f</user_expavg_credit>\n"
                 "<host_total_credit>%f</host_total_credit>\n"
                 "<host_expavg_credit>%f</host_expavg_credit>\n"
                 "<resource_share_fraction>%f</resource_share_fraction>\n"
                 "<checkpoint_period>%f</checkpoint_period>\n"
                 "<fraction_done_start>%f</fraction_done_start>\n"
                 "<fraction_done_end>%f</fraction_done_end>\n"
                 "<gpu_type>%s</gpu_type>\n"
                 "<gpu_device_num>%d</gpu_device_num>\n"
                 "<gpu_opencl_dev_index>%d</gpu_opencl_dev_index>\n"
                 "<gpu_usage>%f</gpu_usage>\n"
                 "<ncpus>%f</ncpus>\n"
                 "<rsc_fpops_est>%f</rsc_fpops_est>\n"
                 "<rsc_fpops_bound>%f</rsc_fpops_bound>\n"
                 "<rsc_memory_bound>%f</rsc_memory_bound>\n"
                 "<rsc_disk_bound>%f</rsc_disk_bound>\n"
                 "<computation_deadline>%f</computation_deadline>\n"
                 "<vbox_window>%d</vbox_window>\n",
                 aid.slot, aid.client_pid, aid.wu_cpu_time, aid.starting_elapsed_time,
                 aid.using_sandbox ? 1 : 0, aid.user_total_credit, aid.user_expavg_credit,
                 aid.host_total_credit, aid.host_expavg_credit, aid.resource_share_fraction,
                 aid.checkpoint_period, aid.fraction_done_start, aid.fraction_done_end,
                 xml_escaped(aid.gpu_type).c_str(), aid.gpu_device_num, aid.gpu_opencl_dev_index,
                 aid.gpu_usage, aid.ncpus, aid.rsc_fpops_est, aid.rsc_fpops_bound,
                 aid.rsc_memory_bound, aid.rsc_disk_bound, aid.computation_deadline,
                 aid.vbox_window ? 1 : 0);
    TEXT_STREAM out;
    out.attach_file(f);
    host_info_write(aid.host_info, out, true, true);
    proxy_info_write(aid.proxy_info, out);
    aid.global_prefs.write_for_app(out);
    std::fprintf(f, "</app_init_data>\n");
    return 0;
}

int zentu_follow_soft_link(const char* logical, char* physical, int physical_size) {
    if (logical == nullptr)
        return ERR_NULL;
    if (physical_size <= 0)
        return ERR_BUFFER_OVERFLOW;
    bounded_copy(physical, logical, static_cast<std::size_t>(physical_size));
    FILE* f = open_with_retry(logical, "r");
    if (f == nullptr)
        return 0;
    char line[512];
    char* got = std::fgets(line, sizeof line, f);
    std::fclose(f);
    if (got == nullptr)
        return 0;
    char target[512];
    if (find_tag_text(line, "<soft_link>", target, physical_size < 512 ? physical_size : 512)) {
        bounded_copy(physical, target, static_cast<std::size_t>(physical_size));
    }
    return 0;
}

int zentu_follow_soft_link(const char* logical, std::string& physical) {
    if (logical == nullptr)
        return ERR_NULL;
    char buf[512];
    int retval = zentu_follow_soft_link(logical, buf, sizeof buf);
    physical = buf;
    return retval;
}

void zentu_project_dir_path(const char* master_url, char* out, int len) {
    char dir_name[1024];
    url_to_dir_name(master_url, dir_name, sizeof dir_name);
    std::snprintf(out, static_cast<std::size_t>(len), "%s/%s", "projects", dir_name);
}
