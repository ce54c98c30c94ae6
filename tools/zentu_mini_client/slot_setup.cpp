// Slot directory, init data and segment creation of the mini client.
#include "tools/zentu_mini_client/slot_setup.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <set>

#include "support/bounded_string.h"
#include "support/file_system.h"
#include "support/system_helpers.h"
#include "tools/zentu_mini_client/client_os.h"

namespace {

std::string system_text(int code) {
    char buf[256];
    return system_error_text(code, buf, sizeof buf);
}

// Writes the soft-link file that the runtime resolves: one line with the element.
bool write_link_file(const std::string& slot_path, const std::string& target) {
    FILE* f = open_once(slot_path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fprintf(f, "<soft_link>%s</soft_link>\n", target.c_str()) > 0;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int build_init_data(const CLIENT_OPTIONS& options, APP_INIT_DATA& aid, std::string& error) {
    // The whole range, as a client writes it and as the reader assumes when a file has none:
    // a cleared record's end of 0 would map every fraction done to 0.
    aid.fraction_done_start = 0;
    aid.fraction_done_end = 1;
    if (!options.init_data_file.empty()) {
        FILE* f = open_once(options.init_data_file.c_str(), "rb");
        if (!f) {
            error = "--init-data " + options.init_data_file + ": cannot open it";
            return 2;
        }
        int rc = parse_init_data_file(f, aid);
        std::fclose(f);
        if (rc != 0) {
            error = "--init-data " + options.init_data_file + ": not a readable init data file (" +
                    std::to_string(rc) + ")";
            return 2;
        }
    }
    if (!options.project_dir.empty()) {
        std::string dir = os_absolute_path(options.project_dir);
        if (!is_directory(dir.c_str())) {
            error = "--project-dir " + options.project_dir + ": no such directory";
            return 2;
        }
        if (bounded_copy(aid.project_dir, dir.c_str(), sizeof aid.project_dir) >=
            sizeof aid.project_dir) {
            error = "--project-dir " + options.project_dir + ": path longer than 255 characters";
            return 2;
        }
    }
    if (options.nthreads > 0)
        aid.ncpus = options.nthreads;
    if (options.checkpoint_period >= 0)
        aid.checkpoint_period = options.checkpoint_period;
    if (options.wu_cpu_time >= 0)
        aid.wu_cpu_time = options.wu_cpu_time;
    if (options.fraction_range) {
        aid.fraction_done_start = options.fraction_done_start;
        aid.fraction_done_end = options.fraction_done_end;
    }
    switch (options.client_pid_mode) {
        case CLIENT_PID_MODE::keep:
            break;
        case CLIENT_PID_MODE::none:
            aid.client_pid = 0;
            break;
        case CLIENT_PID_MODE::self:
            aid.client_pid = os_own_pid();
            break;
        case CLIENT_PID_MODE::number:
            aid.client_pid = options.client_pid;
            break;
    }
    return 0;
}

int prepare_slot_dir(const CLIENT_OPTIONS& options, SLOT& slot, std::string& error) {
    // Inputs are checked before anything is made, so a bad one leaves nothing behind.
    std::set<std::string> names;
    for (const auto* list : {&options.files, &options.links}) {
        for (const auto& path : *list) {
            const char* what = list == &options.files ? "--file " : "--link ";
            if (!is_regular_file(path.c_str())) {
                error = what + path + ": no such file";
                return 2;
            }
            std::string name = os_base_name(path);
            if (!names.insert(name).second) {
                error = what + path + ": another file of the slot is already named " + name;
                return 2;
            }
        }
    }
    if (options.slot_dir.empty()) {
        int rc = os_make_temp_dir("zentu_slot_", slot.dir);
        if (rc != 0) {
            error = "cannot make a temporary slot directory: " + system_text(rc);
            return 3;
        }
        slot.temporary = true;
    } else {
        slot.dir = os_absolute_path(options.slot_dir);
        int rc = make_dir(slot.dir.c_str());
        if (rc != 0) {
            error =
                "--slot " + options.slot_dir + ": cannot make the directory: " + system_text(rc);
            return 3;
        }
    }
    for (const auto& path : options.files) {
        std::string target = slot.dir + "/" + os_base_name(path);
        int rc = copy_file_over(path.c_str(), target.c_str());
        if (rc != 0) {
            error = "--file " + path + ": cannot copy it into the slot: " + system_text(rc);
            return 3;
        }
    }
    for (const auto& path : options.links) {
        std::string target = slot.dir + "/" + os_base_name(path);
        if (!write_link_file(target, os_absolute_path(path))) {
            error = "--link " + path + ": cannot write " + target;
            return 3;
        }
    }
    return 0;
}

std::string fresh_comm_obj_name() {
    static std::random_device device;
    static std::mt19937 random(device());
    long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    char name[96];
    std::snprintf(name, sizeof name, "zentu_mc_%d_%llx_%08x", os_own_pid(), now,
                  static_cast<unsigned>(random()));
    return name;
}

int create_segment_and_init_data(SLOT& slot, APP_INIT_DATA& aid, std::string& error) {
    for (int attempt = 0; attempt < 10 && !slot.mapping; ++attempt) {
        std::string name = fresh_comm_obj_name();
        char segment_name[SHM_NAME_MAX];
        if (shm_segment_name(name.c_str(), segment_name, sizeof segment_name) != 0)
            break;
        void* address = nullptr;
        slot.mapping = shm_create(segment_name, SHM_SEGMENT_SIZE, &address, true);
        if (slot.mapping) {
            slot.segment = static_cast<SHM_SEGMENT*>(address);
            slot.comm_obj_name = name;
        }
    }
    if (!slot.mapping) {
        error = "cannot create the shared-memory segment";
        return 3;
    }
    bounded_copy(aid.comm_obj_name, slot.comm_obj_name.c_str(), sizeof aid.comm_obj_name);
    std::string path = slot.dir + "/init_data.xml";
    FILE* f = open_once(path.c_str(), "wb");
    if (!f) {
        error = "cannot write " + path;
        return 3;
    }
    init_data_write(f, aid);
    if (std::fclose(f) != 0) {
        error = "cannot write " + path;
        return 3;
    }
    return 0;
}

void remove_segment(SLOT& slot) {
    if (!slot.mapping)
        return;
    shm_detach(slot.mapping, slot.segment);
    slot.mapping = nullptr;
    slot.segment = nullptr;
}

void remove_slot_dir(const SLOT& slot) {
    if (!slot.temporary || slot.dir.empty())
        return;
    empty_directory(slot.dir.c_str());
    remove_empty_dir(slot.dir.c_str());
}
