// Reading, writing, copying and clearing the init data record; soft links; project directory.
#include "runtime/init_data.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "files/file_system.h"
#include "records/field_table.h"
#include "records/url.h"
#include "support/bounded_string.h"
#include "support/error_codes.h"
#include "xml/text_stream.h"
#include "xml/xml_reader.h"
#include "xml/xml_text.h"

namespace {

// A table of rows ties tag names to members of the init data record, and both the reader and the
// writer walk it for the simple fields. Preferences, host and proxy sections have code of their
// own. Parsing empties the record first, then fills it tag by tag until the closing tag; writing
// emits a head part, the project preferences text, a tail part and the sections. That preferences
// text is the one heap block the record owns, so construction, assignment, parsing and clearing
// must agree on who frees it. The soft link and project directory functions at the end work only
// on their arguments.
const char PREFS_START_TAG[] = "<project_preferences>";
// The two line forms are arrays, not pointers, because their lengths are taken with sizeof, which
// counts the terminating zero and so needs the minus one.
const char PREFS_START_TAG_LINE[] = "<project_preferences>\n";
const char PREFS_END_TAG_LINE[] = "</project_preferences>\n";

// True for a text in the form the reader stores: the start tag and a newline, ..., the end tag
// and a newline.
bool has_reader_form(const char* prefs) {
    std::size_t n = std::strlen(prefs);
    std::size_t start = sizeof PREFS_START_TAG_LINE - 1;
    std::size_t end = sizeof PREFS_END_TAG_LINE - 1;
    // The length test comes first: with a text of only the 22-character start line, going back 23
    // characters for the end line would point before the text. The shortest text accepted has 45
    // characters, both lines with nothing between them.
    return n >= start + end && std::strncmp(prefs, PREFS_START_TAG_LINE, start) == 0 &&
           std::strcmp(prefs + n - end, PREFS_END_TAG_LINE) == 0;
}

// Returns a malloc block that the caller must free. Null means either that there was no text or
// that the allocation failed.
char* duplicate_text(const char* text) {
    if (text == nullptr)
        return nullptr;
    std::size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy != nullptr)
        std::memcpy(copy, text, n);
    return copy;
}

// Where init_data_write puts a field: before or after the project preferences text, always or
// only when it is given (a text not empty).
enum INIT_WRITE : int {
    HEAD_ALWAYS,
    HEAD_WHEN_GIVEN,
    TAIL_WHEN_GIVEN,
    TAIL_ALWAYS,
};

// Only the writer looks at the write member; reading depends on the field alone.
struct INIT_ROW {
    FIELD field;
    INIT_WRITE write;
};

#define AT(member) FIELD_PLACE(APP_INIT_DATA, member)

// In the order written; the reader takes every row. Every text the reader decodes goes out
// escaped, so that it reads back as it was.
// clang-format off
constexpr INIT_ROW INIT_ROWS[] = {
    {{"major_version", FIELD_INT, AT(major_version)}, HEAD_ALWAYS},
    {{"minor_version", FIELD_INT, AT(minor_version)}, HEAD_ALWAYS},
    {{"release", FIELD_INT, AT(release)}, HEAD_ALWAYS},
    {{"app_version", FIELD_INT, AT(app_version)}, HEAD_ALWAYS},
    {{"userid", FIELD_INT, AT(userid)}, HEAD_ALWAYS},
    {{"teamid", FIELD_INT, AT(teamid)}, HEAD_ALWAYS},
    {{"hostid", FIELD_INT, AT(hostid)}, HEAD_ALWAYS},
    {{"app_name", FIELD_TEXT, AT(app_name)}, HEAD_WHEN_GIVEN},
    {{"symstore", FIELD_TEXT, AT(symstore)}, HEAD_WHEN_GIVEN},
    {{"acct_mgr_url", FIELD_TEXT, AT(acct_mgr_url)}, HEAD_WHEN_GIVEN},
    // The client escapes these two texts once more than the reader decodes.
    {{"team_name", FIELD_TEXT_TWICE, AT(team_name)}, TAIL_WHEN_GIVEN},
    {{"user_name", FIELD_TEXT_TWICE, AT(user_name)}, TAIL_WHEN_GIVEN},
    {{"project_dir", FIELD_TEXT, AT(project_dir)}, TAIL_WHEN_GIVEN},
    {{"zentu_dir", FIELD_TEXT, AT(zentu_dir)}, TAIL_WHEN_GIVEN},
    {{"authenticator", FIELD_TEXT, AT(authenticator)}, TAIL_WHEN_GIVEN},
    {{"wu_name", FIELD_TEXT, AT(wu_name)}, TAIL_WHEN_GIVEN},
    {{"result_name", FIELD_TEXT, AT(result_name)}, TAIL_WHEN_GIVEN},
    {{"comm_obj_name", FIELD_TEXT, AT(comm_obj_name)}, TAIL_WHEN_GIVEN},
    {{"slot", FIELD_INT, AT(slot)}, TAIL_ALWAYS},
    {{"client_pid", FIELD_INT, AT(client_pid)}, TAIL_ALWAYS},
    {{"wu_cpu_time", FIELD_DOUBLE, AT(wu_cpu_time)}, TAIL_ALWAYS},
    {{"starting_elapsed_time", FIELD_DOUBLE, AT(starting_elapsed_time)}, TAIL_ALWAYS},
    {{"using_sandbox", FIELD_BOOL, AT(using_sandbox)}, TAIL_ALWAYS},
    {{"user_total_credit", FIELD_DOUBLE, AT(user_total_credit)}, TAIL_ALWAYS},
    {{"user_expavg_credit", FIELD_DOUBLE, AT(user_expavg_credit)}, TAIL_ALWAYS},
    {{"host_total_credit", FIELD_DOUBLE, AT(host_total_credit)}, TAIL_ALWAYS},
    {{"host_expavg_credit", FIELD_DOUBLE, AT(host_expavg_credit)}, TAIL_ALWAYS},
    {{"resource_share_fraction", FIELD_DOUBLE, AT(resource_share_fraction)}, TAIL_ALWAYS},
    {{"checkpoint_period", FIELD_DOUBLE, AT(checkpoint_period)}, TAIL_ALWAYS},
    {{"fraction_done_start", FIELD_DOUBLE, AT(fraction_done_start)}, TAIL_ALWAYS},
    {{"fraction_done_end", FIELD_DOUBLE, AT(fraction_done_end)}, TAIL_ALWAYS},
    {{"gpu_type", FIELD_TEXT, AT(gpu_type)}, TAIL_ALWAYS},
    {{"gpu_device_num", FIELD_INT, AT(gpu_device_num)}, TAIL_ALWAYS},
    {{"gpu_opencl_dev_index", FIELD_INT, AT(gpu_opencl_dev_index)}, TAIL_ALWAYS},
    {{"gpu_usage", FIELD_DOUBLE, AT(gpu_usage)}, TAIL_ALWAYS},
    {{"ncpus", FIELD_DOUBLE, AT(ncpus)}, TAIL_ALWAYS},
    {{"rsc_fpops_est", FIELD_DOUBLE, AT(rsc_fpops_est)}, TAIL_ALWAYS},
    {{"rsc_fpops_bound", FIELD_DOUBLE, AT(rsc_fpops_bound)}, TAIL_ALWAYS},
    {{"rsc_memory_bound", FIELD_DOUBLE, AT(rsc_memory_bound)}, TAIL_ALWAYS},
    {{"rsc_disk_bound", FIELD_DOUBLE, AT(rsc_disk_bound)}, TAIL_ALWAYS},
    {{"computation_deadline", FIELD_DOUBLE, AT(computation_deadline)}, TAIL_ALWAYS},
    {{"vbox_window", FIELD_BOOL, AT(vbox_window)}, TAIL_ALWAYS},
};
// clang-format on

#undef AT

// The rows reach members through the record's address, which needs a predictable layout. A virtual
// function or members of mixed access in the record would stop the build here.
static_assert(std::is_standard_layout_v<APP_INIT_DATA>);
static_assert(rows_fit(INIT_ROWS));

bool read_field(XML_READER& xp, APP_INIT_DATA& aid) {
    for (const INIT_ROW& row : INIT_ROWS) {
        // The first row that takes the tag ends the search. When none does, the caller still has
        // to dispose of the element.
        if (field_read(xp, row.field, &aid))
            return true;
    }
    return false;
}

// The rows of one part: the always-written ones and those given.
void write_fields(TEXT_STREAM& out, const APP_INIT_DATA& aid, INIT_WRITE always,
                  INIT_WRITE when_given) {
    for (const INIT_ROW& row : INIT_ROWS) {
        // A slot of 0 is still written in the tail, because its row is TAIL_ALWAYS and the second
        // test is not reached. An empty app_name is left out of the head.
        if (row.write == always || (row.write == when_given && field_is_set(row.field, &aid)))
            field_write(out, row.field, &aid, "");
    }
}

}  // namespace

APP_INIT_DATA::APP_INIT_DATA() {
    project_preferences = nullptr;
    // Clearing overwrites the preferences pointer without freeing it, which suits a record that
    // owns nothing yet.
    init_data_clear(*this);
}

// The pointer has to be null before the assignment runs, since the assignment frees whatever it
// finds there.
APP_INIT_DATA::APP_INIT_DATA(const APP_INIT_DATA& other) : project_preferences(nullptr) {
    *this = other;
}

// Members are listed by hand, so a member added to the record must be added here and in
// init_data_clear too, or copies will miss it.
APP_INIT_DATA& APP_INIT_DATA::operator=(const APP_INIT_DATA& other) {
    // Without this test, assigning a record to itself would free the preferences text and then
    // duplicate the freed block.
    if (this == &other)
        return *this;
    char* own_text = project_preferences;
    // Every member is a plain value or a fixed array apart from the preferences text, so the
    // members are copied one by one and the text is duplicated afterwards.
    major_version = other.major_version;
    minor_version = other.minor_version;
    release = other.release;
    app_version = other.app_version;
    // Copies the whole array, including bytes behind the terminator; both sides have the same size
    // because they are the same member.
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
    // If the allocation fails, the copy ends up with null preferences, which init_data_write
    // treats as no preferences.
    project_preferences = duplicate_text(other.project_preferences);
    return *this;
}

APP_INIT_DATA::~APP_INIT_DATA() {
    std::free(project_preferences);
}

// Does not free project_preferences, only forgets it. A caller whose record may own a text must
// free it first, as parse_init_data_file does.
void init_data_clear(APP_INIT_DATA& aid) {
    aid.major_version = 0;
    aid.minor_version = 0;
    aid.release = 0;
    aid.app_version = 0;
    // Only the first byte of each text is reset, so the rest of the array keeps its former content
    // and must not be compared or used as raw bytes.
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
    // The two device numbers start at -1 rather than 0. Their rows are TAIL_ALWAYS, so a cleared
    // record writes -1 for both.
    aid.gpu_device_num = -1;
    aid.gpu_opencl_dev_index = -1;
    aid.gpu_usage = 0;
    aid.ncpus = 0;
    aid.vbox_window = false;
    aid.checkpoint_period = 0;
    aid.comm_obj_name[0] = '\0';
    aid.wu_cpu_time = 0;
}

// Returns 0 only on reaching the closing tag. The record must already be constructed, because its
// preferences pointer is freed here. After a later failure it keeps the fields read so far.
int parse_init_data_file(FILE* f, APP_INIT_DATA& aid) {
    TEXT_STREAM stream;
    stream.attach_file(f);
    XML_READER xp(&stream);
    // Checked before the record is touched, so a file without the start tag leaves the old content
    // in place.
    if (!xp.expect_start("app_init_data")) {
        std::fprintf(stderr, "no start tag in app init data\n");
        return ERR_XML_PARSE;
    }
    // Must come before the clear, which would otherwise drop the only pointer to the block.
    std::free(aid.project_preferences);
    aid.project_preferences = nullptr;
    init_data_clear(aid);
    aid.fraction_done_start = 0;
    // Differs from the cleared value of 0: a file that names neither fraction yields the full
    // range from 0 to 1, and one that gives an end of 0.5 overrides this.
    aid.fraction_done_end = 1.0;

    while (!xp.read_tag()) {
        if (!xp.got_tag) {
            std::fprintf(stderr, "unexpected text in init_data.xml: %s\n", xp.current_tag);
            // Stray text between elements is reported but does not fail the parse.
            continue;
        }
        const char* tag = xp.current_tag;
        if (std::strcmp(tag, "/app_init_data") == 0)
            return 0;
        if (std::strcmp(tag, "project_preferences") == 0) {
            char* text = nullptr;
            // Takes the element's body straight from the file rather than through xp, so this
            // relies on the stream not having read ahead past the start tag.
            int retval = read_element_as_text(f, "project_preferences", &text);
            if (retval != 0)
                return retval;
            // When the element occurs twice the last one wins, and the earlier text is released
            // here.
            std::free(aid.project_preferences);
            aid.project_preferences = text;
            continue;
        }
        if (std::strcmp(tag, "global_preferences") == 0) {
            PREFS_SEEN seen;
            bool found_venue = false;
            int retval = aid.global_prefs.parse_from(xp, "", found_venue, seen);
            // An error inside the global preferences ends the whole parse.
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
        // An element no branch knows is passed over, so a file with additional elements still
        // parses.
        xp.skip_element(tag, false, "parse_init_data_file");
    }
    std::fprintf(stderr, "parse_init_data_file: no end tag\n");
    return ERR_XML_PARSE;
}

int init_data_write(FILE* f, const APP_INIT_DATA& aid) {
    TEXT_STREAM out;
    out.attach_file(f);
    out.print("<app_init_data>\n");
    write_fields(out, aid, HEAD_ALWAYS, HEAD_WHEN_GIVEN);
    const char* prefs = aid.project_preferences;
    // Null and empty texts both produce no element at all.
    if (prefs != nullptr && prefs[0] != '\0') {
        // The reader keeps the wrapping tags and puts a newline after the start tag, before the
        // rest of the start tag's own line. Such a text is written without that newline, so that
        // reading the file gives the same text again instead of an element nested in itself.
        // A text that only starts like that form is wrapped like any other, so that the file
        // always reads back.
        if (has_reader_form(prefs)) {
            // Skips the 22 characters of the stored start line and prints the tag without its
            // newline; the end line is already part of the stored text. The text goes through a
            // format argument, so percent signs in it stay literal.
            out.print("%s%s", PREFS_START_TAG, prefs + sizeof PREFS_START_TAG_LINE - 1);
        } else {
            out.print("<project_preferences>\n%s</project_preferences>\n", prefs);
        }
    }
    write_fields(out, aid, TAIL_ALWAYS, TAIL_WHEN_GIVEN);
    host_info_write(aid.host_info, out, true, true);
    proxy_info_write(aid.proxy_info, out);
    aid.global_prefs.write_for_app(out);
    out.print("</app_init_data>\n");
    return 0;
}

// Returns 0 whether or not the file is a link; the caller finds the outcome in physical, which
// must not be null.
int zentu_follow_soft_link(const char* logical, char* physical, int physical_size) {
    if (logical == nullptr)
        return ERR_NULL;
    if (physical_size <= 0)
        return ERR_BUFFER_OVERFLOW;
    // Filled in first, so that every later return of 0 leaves the logical name as the answer
    // unless a link target replaces it.
    bounded_copy(physical, logical, static_cast<std::size_t>(physical_size));
    FILE* f = open_with_retry(logical, "r");
    if (f == nullptr)
        return 0;
    char line[512];
    // Only the first line counts, and of it at most 511 characters.
    char* got = std::fgets(line, sizeof line, f);
    std::fclose(f);
    if (got == nullptr)
        return 0;
    char target[512];
    // The limit is the smaller of the two buffers: 256 for a physical_size of 256, but 512 for one
    // of 4096.
    if (find_tag_text(line, "<soft_link>", target, physical_size < 512 ? physical_size : 512)) {
        bounded_copy(physical, target, static_cast<std::size_t>(physical_size));
    }
    return 0;
}

int zentu_follow_soft_link(const char* logical, std::string& physical) {
    if (logical == nullptr)
        return ERR_NULL;
    char buf[512];
    // The size is positive and logical is not null here, so buf is filled before any return and
    // can be copied whatever the result. Paths are limited by its 512 bytes.
    int retval = zentu_follow_soft_link(logical, buf, sizeof buf);
    physical = buf;
    return retval;
}

void zentu_project_dir_path(const char* master_url, char* out, int len) {
    char dir_name[1024];
    url_to_dir_name(master_url, dir_name, sizeof dir_name);
    // Gives a relative path. snprintf cuts a result that does not fit and still terminates it:
    // with a len of 10, only "projects/" remains.
    std::snprintf(out, static_cast<std::size_t>(len), "%s/%s", "projects", dir_name);
}
