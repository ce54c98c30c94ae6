// Slot directory, init data and segment creation of the mini client.
#include "tools/zentu_mini_client/slot_setup.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <vector>

#include "files/file_system.h"
#include "runtime/slot_names.h"
#include "support/bounded_string.h"
#include "support/system_helpers.h"
#include "tools/zentu_mini_client/client_os.h"
#include "wrapper/checkpoint_file.h"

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
        case CLIENT_PID_MODE::KEEP:
            break;
        case CLIENT_PID_MODE::NONE:
            aid.client_pid = 0;
            break;
        case CLIENT_PID_MODE::SELF:
            aid.client_pid = os_own_pid();
            break;
        case CLIENT_PID_MODE::NUMBER:
            aid.client_pid = options.client_pid;
            break;
    }
    return 0;
}

namespace {

// One file that goes into the slot: from where, under which name, copied or linked.
struct SLOT_INPUT {
    const char* option;  // "--file", "--link" or "--job"
    std::string path;    // as given
    std::string name;    // its name in the slot
    bool link;           // a soft-link file instead of a copy
};

std::vector<SLOT_INPUT> slot_inputs(const CLIENT_OPTIONS& options) {
    std::vector<SLOT_INPUT> inputs;
    if (!options.job_file.empty())
        inputs.push_back({"--job", options.job_file, "job.xml", false});
    for (const auto& path : options.files)
        inputs.push_back({"--file", path, os_base_name(path), false});
    for (const auto& path : options.links)
        inputs.push_back({"--link", path, os_base_name(path), true});
    return inputs;
}

// Whether a wrapper (of this client or any other) holds the slot's lock file now. The probe
// takes the lock for a moment and gives it back, so a wrapper that starts later is not kept out.
bool slot_lock_held(const std::string& dir) {
    std::string path = dir + "/" + RUNTIME_LOCK_FILE;
    if (file_exists(path.c_str()) != 1)
        return false;
    FILE_LOCKER probe;
    int rc = probe.acquire(path.c_str());
    if (rc == FILE_LOCK_HELD_ERROR)
        return true;
    if (rc == 0)
        probe.release(path.c_str());
    return false;
}

// A directory that an earlier run of a job left: the client's and the wrapper's own files.
bool looks_like_slot(const std::string& dir) {
    for (const char* name : {"init_data.xml", CHECKPOINT_FILE_NAME, "job.xml"})
        if (file_exists((dir + "/" + name).c_str()) == 1)
            return true;
    return false;
}

bool directory_empty(const std::string& dir) {
    DIR_LISTER lister(dir.c_str());
    std::string name;
    return !lister.next_entry(name);
}

// The given slot directory as this run needs it: refused while another run holds it, emptied
// with --fresh, and a checkpoint of an earlier run pointed out, since the wrapper goes on from
// it. 0, or 3 with error set.
int claim_given_slot(const CLIENT_OPTIONS& options, SLOT& slot, std::vector<std::string>& notes,
                     std::string& error) {
    if (!is_directory(slot.dir.c_str()))
        return 0;
    if (slot_lock_held(slot.dir)) {
        error = "--slot " + options.slot_dir +
                ": another run holds this slot (its wrapper has the lock file " +
                RUNTIME_LOCK_FILE + "); wait for it to end or give another --slot";
        return 3;
    }
    std::string checkpoint = slot.dir + "/" + CHECKPOINT_FILE_NAME;
    if (options.fresh) {
        if (directory_empty(slot.dir))
            return 0;
        if (!looks_like_slot(slot.dir)) {
            error = "--slot " + options.slot_dir +
                    ": --fresh empties a slot of an earlier run, and this directory holds none "
                    "of its files (init_data.xml, job.xml, " +
                    CHECKPOINT_FILE_NAME + "); it is left alone";
            return 3;
        }
        empty_directory(slot.dir.c_str());
        notes.push_back("--fresh: emptied the slot " + slot.dir);
        return 0;
    }
    int done = 0;
    double cpu = 0;
    if (load_checkpoint_file(checkpoint.c_str(), done, cpu) == 0) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "the slot holds %s of an earlier run (%d task%s done, %.1f CPU seconds): "
                      "the wrapper goes on from there; --fresh starts the job afresh",
                      CHECKPOINT_FILE_NAME, done, done == 1 ? "" : "s", cpu);
        notes.push_back(text);
    }
    return 0;
}

}  // namespace

int prepare_slot_dir(const CLIENT_OPTIONS& options, SLOT& slot, std::vector<std::string>& notes,
                     std::string& error) {
    // Inputs are checked before anything is made, so a bad one leaves nothing behind.
    std::vector<SLOT_INPUT> inputs = slot_inputs(options);
    std::set<std::string> names;
    for (const auto& in : inputs) {
        std::string what = std::string(in.option) + " " + in.path;
        if (!is_regular_file(in.path.c_str())) {
            error = what + ": no such file";
            return 2;
        }
        if (!names.insert(in.name).second) {
            error = what + ": another file of the slot is already named " + in.name;
            return 2;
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
        // A file of the slot given as its own input stays as it is: a copy onto itself would
        // empty it, a link in its place would lose it. Found before --fresh empties anything.
        for (const auto& in : inputs) {
            std::string target = slot.dir + "/" + in.name;
            if (!os_same_file(in.path, target))
                continue;
            if (in.link || options.fresh) {
                error = std::string(in.option) + " " + in.path + ": the file is in the slot " +
                        "itself; " +
                        (in.link ? "a link would take its place"
                                 : "--fresh would empty the slot before the copy") +
                        "; give a file from outside the slot";
                return 2;
            }
        }
        int rc = claim_given_slot(options, slot, notes, error);
        if (rc != 0)
            return rc;
        rc = make_dir(slot.dir.c_str());
        if (rc != 0) {
            error =
                "--slot " + options.slot_dir + ": cannot make the directory: " + system_text(rc);
            return 3;
        }
    }
    for (const auto& in : inputs) {
        std::string what = std::string(in.option) + " " + in.path;
        std::string target = slot.dir + "/" + in.name;
        if (in.link) {
            if (!write_link_file(target, os_absolute_path(in.path))) {
                error = what + ": cannot write " + target;
                return 3;
            }
            continue;
        }
        if (os_same_file(in.path, target)) {
            notes.push_back(what + ": the file is in the slot already; it is used as it is");
            continue;
        }
        int rc = copy_file_over(in.path.c_str(), target.c_str());
        if (rc != 0) {
            error = what + ": cannot copy it into the slot: " + system_text(rc);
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
