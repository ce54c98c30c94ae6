// Trickle messages and upload files: small exchanges with the client carried by files in the
// slot directory ("trickle_up.xml", trickle-down files, "zentu_ufr_" requests and "zentu_ufs_"
// results) and one-line notices in the trickle slots, which the timer thread sends and reads.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/runtime_state.h"
#include "support/bounded_string.h"
#include "support/error_codes.h"

namespace {

constexpr const char* TRICKLE_UP_FILE = "trickle_up.xml";
constexpr size_t UPLOAD_NAME_MAX = 255;  // characters of a logical name from a status file

// Entries read by the timer while the application thread held the list; appended on a later
// notice or tick. Only the timer thread touches this.
std::vector<UPLOAD_STATUS_ENTRY> g_unposted_entries;

void post_upload_entries() {
    if (g_unposted_entries.empty())
        return;
    RUNTIME_STATE& s = runtime_state();
    std::unique_lock<std::mutex> lock(s.upload_status_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    for (auto& entry : g_unposted_entries)
        s.upload_status.push_back(std::move(entry));
    g_unposted_entries.clear();
}

// The status of one "zentu_ufs_" file, or a line on stderr when it has none.
void read_upload_status_file(const std::string& file_name) {
    FILE* f = open_with_retry(file_name.c_str(), "r");
    if (!f) {
        runtime_log("handle_file_upload_status: can't open %s\n", file_name.c_str());
        return;
    }
    char line[256];
    const bool have_line = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (have_line)
        line[std::strcspn(line, "\r\n")] = 0;
    if (have_line) {
        if (const char* tag = std::strstr(line, "<status>")) {
            const char* number = tag + std::strlen("<status>");
            errno = 0;
            char* end = nullptr;
            long value = std::strtol(number, &end, 0);
            // long has 64 bits on Linux: a value past int32 would be cut, 2^32 to 0 (success).
            if (end != number && errno == 0 && value >= INT32_MIN && value <= INT32_MAX) {
                std::string logical =
                    file_name.substr(std::strlen(RUNTIME_UPLOAD_STATUS_PREFIX), UPLOAD_NAME_MAX);
                g_unposted_entries.push_back({logical, static_cast<int32_t>(value)});
                return;
            }
        }
    }
    runtime_log("handle_upload_file_status: can't parse %s\n",
                have_line ? line : file_name.c_str());
}

bool current_directory(char* path) {
    return absolute_path("", path) == 0;
}

}  // namespace

int zentu_trickle_up_send(const char* variety, const char* text) {
    RUNTIME_STATE& s = runtime_state();
    if (!s.options.trickle_up_enabled)
        return ERR_NO_OPTION;
    FILE* f = open_with_retry(TRICKLE_UP_FILE, "wb");
    if (!f)
        return ERR_FOPEN;
    std::fprintf(f, "<variety>%s</variety>\n", variety ? variety : "");
    const size_t length = text ? std::strlen(text) : 0;
    // fwrite of zero bytes reports no block written, so an empty text counts as a failure.
    const size_t blocks = length ? std::fwrite(text, length, 1, f) : 0;
    std::fclose(f);
    if (blocks != 1)
        return ERR_WRITE;
    s.trickle_up_pending = 1;
    return 0;
}

int zentu_trickle_down_receive(char* buffer, int size) {
    RUNTIME_STATE& s = runtime_state();
    if (!s.options.trickle_down_enabled || !s.trickle_down_pending)
        return 0;
    char path[ZENTU_PATH_MAX];
    if (current_directory(path)) {
        DIR_LISTER lister(path);
        std::string name;
        while (lister.next_entry(name)) {
            if (name.find("trickle_down") != std::string::npos) {
                if (buffer && size > 0)
                    bounded_copy(buffer, name.c_str(), static_cast<size_t>(size));
                return 1;
            }
        }
    }
    s.trickle_down_pending = 0;
    return 0;
}

int zentu_request_upload(const char* logical_name) {
    char name[ZENTU_PATH_MAX];
    if (std::snprintf(name, sizeof name, "%s%s", RUNTIME_UPLOAD_REQUEST_PREFIX,
                      logical_name ? logical_name : "") >= static_cast<int>(sizeof name))
        return ERR_FOPEN;
    FILE* f = open_with_retry(name, "w");
    if (!f)
        return ERR_FOPEN;
    runtime_state().upload_pending = 1;
    std::fclose(f);
    return 0;
}

int zentu_upload_result(const char* logical_name) {
    RUNTIME_STATE& s = runtime_state();
    if (!logical_name)
        return ERR_NOT_FOUND;
    std::lock_guard<std::mutex> lock(s.upload_status_mutex);
    for (const auto& entry : s.upload_status) {
        if (entry.logical_name == logical_name)
            return entry.status;
    }
    return ERR_NOT_FOUND;
}

void send_trickle_notices() {
    RUNTIME_STATE& s = runtime_state();
    post_upload_entries();
    if (s.standalone)
        return;
    char text[RUNTIME_MESSAGE_SIZE] = {};
    const bool trickle = s.trickle_up_pending != 0;
    const bool upload = s.upload_pending != 0;
    if (trickle)
        bounded_append(text, "<have_new_trickle_up/>\n", sizeof text);
    if (upload)
        bounded_append(text, "<have_new_upload_file/>\n", sizeof text);
    if (text[0] && channel_send(&s.link.segment->trickle_up_out, text)) {
        // Only what this notice announced: a flag set meanwhile waits for the next one.
        if (trickle)
            s.trickle_up_pending = 0;
        if (upload)
            s.upload_pending = 0;
    }
}

void read_trickle_down_channel() {
    RUNTIME_STATE& s = runtime_state();
    post_upload_entries();
    char message[RUNTIME_MESSAGE_SIZE];
    if (!channel_receive(&s.link.segment->trickle_down_in, message))
        return;
    if (std::strstr(message, "<have_trickle_down/>"))
        s.trickle_down_pending = 1;
    if (std::strstr(message, "<upload_file_status/>"))
        handle_upload_file_status();
}

void handle_upload_file_status() {
    char path[ZENTU_PATH_MAX];
    if (!current_directory(path))
        return;
    DIR_LISTER lister(path);
    std::string name;
    while (lister.next_entry(name)) {
        if (name.compare(0, std::strlen(RUNTIME_UPLOAD_STATUS_PREFIX),
                         RUNTIME_UPLOAD_STATUS_PREFIX) == 0)
            read_upload_status_file(name);
    }
    post_upload_entries();
}
