// The client's side of a slot for the runtime's tests: a fresh slot directory, the segment
// created as the client creates it, "init_data.xml" written with the system's writer, the test
// application started there, heartbeats, and reading and filling the slots.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "processes/process_table.h"
#include "runtime/init_data.h"
#include "runtime/shm_segment.h"
#include "support/system_helpers.h"
#include "tests/common/scratch_dir.h"
#include "tests/common/spawn.h"
#include "tests/common/test_support.h"
#include "tests/common/wait_until.h"

using SLOT_MEMBER = SHM_CHANNEL SHM_SEGMENT::*;

// Lines of text with CR LF read as LF, for files that Windows text streams wrote.
inline std::string without_cr(std::string text) {
    std::string out;
    for (char c : text) {
        if (c != '\r')
            out += c;
    }
    return out;
}

// The slot's directory goes last, after the application has been ended.
class RUNTIME_SLOT {
    const SCRATCH_DIR scratch_;

  public:
    explicit RUNTIME_SLOT(const std::string& tag) : scratch_("runtime_" + tag) {
        static std::atomic<int> counter{0};
        comm_obj_name = "zrt_" + std::to_string(current_process_id()) + "_" +
                        std::to_string(counter++) + "_" + tag;
    }

    ~RUNTIME_SLOT() {
        stop_heartbeat();
        if (app.pid && !app.reaped)
            kill_process(app);
        if (mapping)
            shm_detach(mapping, segment);
    }

    RUNTIME_SLOT(const RUNTIME_SLOT&) = delete;
    RUNTIME_SLOT& operator=(const RUNTIME_SLOT&) = delete;

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // The segment "shm_" + comm_obj_name, as the client creates it.
    bool create_segment() {
        void* address = nullptr;
        mapping = shm_create(("shm_" + comm_obj_name).c_str(), SHM_SEGMENT_SIZE, &address, false);
        segment = static_cast<SHM_SEGMENT*>(address);
        return mapping && segment;
    }

    // Writes init_data.xml with the test's fields and this slot's segment name.
    bool write_init_data(APP_INIT_DATA& aid) {
        snprintf(aid.comm_obj_name, sizeof aid.comm_obj_name, "%s", comm_obj_name.c_str());
        FILE* f = std::fopen(path("init_data.xml").c_str(), "w");
        if (!f)
            return false;
        init_data_write(f, aid);
        return std::fclose(f) == 0;
    }

    // The client's side before the start: the segment and init_data.xml, and heartbeats when
    // asked for.
    bool prepare_client(APP_INIT_DATA& aid, bool heartbeats) {
        if (!create_segment() || !write_init_data(aid))
            return false;
        if (heartbeats)
            start_heartbeat();
        return true;
    }

    // Starts the test application in the slot with the steps; its stdout goes to app_out.txt,
    // its standard error (before the runtime redirects it) to stderr_path when one is given.
    bool start(const std::vector<std::string>& steps, const std::string& stderr_path = "") {
        std::vector<std::string> argv{built_program("runtime_app")};
        argv.insert(argv.end(), steps.begin(), steps.end());
        SPAWN_OPTIONS options;
        options.working_dir = dir;
        options.stdout_path = path("app_out.txt");
        options.stderr_path = stderr_path;
        return spawn_process(argv, app, options) == 0;
    }

    std::string output() const { return without_cr(read_file_text(path("app_out.txt"))); }
    std::string stderr_text() const { return without_cr(read_file_text(path("stderr.txt"))); }

    bool wait_output(const std::string& text, double timeout = 60) const {
        return wait_until([&] { return output().find(text) != std::string::npos; }, timeout);
    }

    // The exit code, or -1000 when the application has not ended within the timeout.
    int wait_exit(double timeout = 60) {
        return wait_process(app, timeout) ? app.exit_code : -1000;
    }

    // The next message of an outgoing slot that contains part (others are taken and dropped);
    // empty when none comes within the timeout.
    std::string wait_message(SLOT_MEMBER slot, const std::string& part, double timeout = 30) {
        std::string found;
        wait_until(
            [&] {
                char buffer[SHM_CHANNEL_SIZE];
                if (!channel_receive(&(segment->*slot), buffer))
                    return false;
                if (std::string(buffer).find(part) == std::string::npos)
                    return false;
                found = buffer;
                return true;
            },
            timeout);
        return found;
    }

    // Puts a message into an incoming slot once the application has emptied it.
    bool send(SLOT_MEMBER slot, const std::string& text, double timeout = 30) {
        return wait_until([&] { return channel_send(&(segment->*slot), text.c_str()); }, timeout);
    }

    // Waits until the application has taken the message out of an incoming slot.
    bool taken(SLOT_MEMBER slot, double timeout = 30) {
        return wait_until([&] { return channel_is_empty(&(segment->*slot)); }, timeout);
    }

    // "<heartbeat/>" twice a second until stopped.
    void start_heartbeat() {
        beating = true;
        heartbeat = std::thread([this] {
            while (beating) {
                channel_send(&segment->heartbeat_in, "<heartbeat/>");
                sleep_ms(500);
            }
        });
    }

    void stop_heartbeat() {
        beating = false;
        if (heartbeat.joinable())
            heartbeat.join();
    }

    const std::string& dir = scratch_.dir;
    std::string comm_obj_name;
    SHM_MAPPING* mapping = nullptr;
    SHM_SEGMENT* segment = nullptr;
    SPAWNED_PROCESS app;

  private:
    std::atomic<bool> beating{false};
    std::thread heartbeat;
};

// How often part occurs in text.
inline size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// The last whole "tick N CPU ELAPSED LOST SUSPENDED" line of the application's progress report:
// main-thread work units, process CPU seconds and whether the runtime counted the application
// as suspended. False when there is none yet.
inline bool last_tick(const std::string& output, long long& progress, double& cpu, int& suspended) {
    const auto at = output.rfind("tick ");
    if (at == std::string::npos || output.find('\n', at) == std::string::npos)
        return false;
    double elapsed = 0;
    int lost = 0;
    return std::sscanf(output.c_str() + at, "tick %lld %lf %lf %d %d", &progress, &cpu, &elapsed,
                       &lost, &suspended) == 5;
}
