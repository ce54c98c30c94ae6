// A stand-in application for the tests of the mini client: it attaches to the segment that
// init_data.xml names, as the runtime does, sends a status report every second, records every
// message it receives, obeys quit and abort, and ends as asked (exit code, marker file, crash).
//
//   slot_peer [--run SECONDS] [--exit CODE] [--echo FILE] [--finish] [--crash]
//             [--temporary-exit DELAY REASON] [--temporary-exit-runs N]
//             [--graphics URL] [--trickle-up] [--upload NAME] [--deaf SECONDS]
//
// --run: seconds before it ends by itself (default: only on quit or abort); --echo: appends
// "SECONDS<TAB>SLOT<TAB>MESSAGE" for every message received; --temporary-exit-runs N: the
// first N starts in the slot end with the temporary exit, later ones run normally; --deaf:
// control_in is not read during the first SECONDS. Like the runtime it ends (code 93) after 30
// seconds without a heartbeat, so it never outlives a client that was killed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "runtime/init_data.h"
#include "runtime/shm_segment.h"

namespace {

using steady = std::chrono::steady_clock;

struct PEER_OPTIONS {
    double run = -1;
    int exit_code = 0;
    std::string echo;
    bool finish = false;
    bool crash = false;
    int temporary_delay = -1;
    std::string temporary_reason;
    int temporary_runs = -1;
    std::string graphics;
    bool trickle_up = false;
    std::string upload;
    double deaf = 0;
};

bool parse(int argc, char** argv, PEER_OPTIONS& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--run" && more)
            o.run = std::atof(argv[++i]);
        else if (a == "--exit" && more)
            o.exit_code = std::atoi(argv[++i]);
        else if (a == "--echo" && more)
            o.echo = argv[++i];
        else if (a == "--finish")
            o.finish = true;
        else if (a == "--crash")
            o.crash = true;
        else if (a == "--temporary-exit" && i + 2 < argc) {
            o.temporary_delay = std::atoi(argv[++i]);
            o.temporary_reason = argv[++i];
        } else if (a == "--temporary-exit-runs" && more)
            o.temporary_runs = std::atoi(argv[++i]);
        else if (a == "--graphics" && more)
            o.graphics = argv[++i];
        else if (a == "--trickle-up")
            o.trickle_up = true;
        else if (a == "--upload" && more)
            o.upload = argv[++i];
        else if (a == "--deaf" && more)
            o.deaf = std::atof(argv[++i]);
        else
            return false;
    }
    return true;
}

void write_file(const char* name, const std::string& text) {
    FILE* f = std::fopen(name, "wb");
    if (f) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
}

// Counts the starts in this slot, this one included.
int count_start() {
    int runs = 0;
    FILE* f = std::fopen("peer_runs.txt", "rb");
    if (f) {
        if (std::fscanf(f, "%d", &runs) != 1)
            runs = 0;
        std::fclose(f);
    }
    write_file("peer_runs.txt", std::to_string(runs + 1) + "\n");
    return runs + 1;
}

struct ECHO {
    FILE* file = nullptr;
    steady::time_point start;
    void record(const char* slot, const char* message) {
        if (!file)
            return;
        std::string text = message;
        for (char& c : text)
            if (c == '\n' || c == '\t')
                c = ' ';
        double t = std::chrono::duration<double>(steady::now() - start).count();
        std::fprintf(file, "%.3f\t%s\t%s\n", t, slot, text.c_str());
        std::fflush(file);
    }
};

}  // namespace

int main(int argc, char** argv) {
    PEER_OPTIONS o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "slot_peer: bad arguments\n");
        return 90;
    }
    const steady::time_point start = steady::now();
    int runs = count_start();
    APP_INIT_DATA aid;
    FILE* f = std::fopen("init_data.xml", "rb");
    if (!f || parse_init_data_file(f, aid) != 0) {
        std::fprintf(stderr, "slot_peer: no readable init_data.xml\n");
        return 91;
    }
    std::fclose(f);
    CLIENT_LINK link;
    if (client_link_attach(aid.comm_obj_name, link) != 0) {
        std::fprintf(stderr, "slot_peer: cannot attach to shm_%s\n", aid.comm_obj_name);
        return 92;
    }
    SHM_SEGMENT* seg = link.segment;
    if (o.temporary_delay >= 0 && (o.temporary_runs < 0 || runs <= o.temporary_runs)) {
        write_file("zentu_temporary_exit",
                   std::to_string(o.temporary_delay) + "\n" + o.temporary_reason + "\n");
        shm_detach(link.mapping, link.segment);
        return 0;
    }

    ECHO echo;
    echo.start = start;
    if (!o.echo.empty())
        echo.file = std::fopen(o.echo.c_str(), "ab");
    if (!o.graphics.empty())
        channel_send(&seg->graphics_out,
                     ("<web_graphics_url>" + o.graphics + "</web_graphics_url>").c_str());
    std::string notice;
    if (o.trickle_up) {
        write_file("trickle_up.xml", "<variety>progress</variety>\nhalfway");
        notice += "<have_new_trickle_up/>\n";
    }
    if (!o.upload.empty()) {
        write_file(("zentu_ufr_" + o.upload).c_str(), "");
        notice += "<have_new_upload_file/>\n";
    }
    if (!notice.empty())
        channel_send(&seg->trickle_up_out, notice.c_str());

    int code = o.exit_code;
    bool told_to_end = false;  // a quit or abort ends the run without finishing
    int tick = 0;
    steady::time_point last_heartbeat = steady::now();
    char buf[SHM_CHANNEL_SIZE];
    for (;; ++tick) {
        double t = std::chrono::duration<double>(steady::now() - start).count();
        if (o.run >= 0 && t >= o.run)
            break;
        if (channel_receive(&seg->heartbeat_in, buf)) {
            echo.record("heartbeat_in", buf);
            last_heartbeat = steady::now();
        } else if (steady::now() - last_heartbeat > std::chrono::seconds(30)) {
            code = 93;
            told_to_end = true;
            break;
        }
        if (channel_receive(&seg->trickle_down_in, buf))
            echo.record("trickle_down_in", buf);
        if (t >= o.deaf && channel_receive(&seg->control_in, buf)) {
            echo.record("control_in", buf);
            told_to_end = std::strstr(buf, "<quit/>") || std::strstr(buf, "<abort/>");
            if (told_to_end) {
                code = std::strstr(buf, "<quit/>") ? 0 : 194;
                break;
            }
        }
        if (tick % 10 == 0) {
            char report[256];
            double fraction = o.run > 0 ? t / o.run : 0.5;
            std::snprintf(report, sizeof report,
                          "<current_cpu_time>%e</current_cpu_time>\n"
                          "<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n"
                          "<fraction_done>%e</fraction_done>\n",
                          t, 0.0, fraction > 1 ? 1.0 : fraction);
            channel_send(&seg->status_out, report);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (echo.file)
        std::fclose(echo.file);
    shm_detach(link.mapping, link.segment);
    if (o.crash && !told_to_end)
        std::abort();
    if (o.finish && code == 0 && !told_to_end)
        write_file("zentu_finish_called", "");
    return code;
}
