// An application of the client runtime for the runtime's tests. Its arguments are a script of
// steps run in order (initialise with chosen options, burn CPU, enter and leave critical
// sections, wait for the client's requests, write a marker file for the client to wait for,
// send reports, trickle messages and upload requests, finish...). Each step that learns something
// prints one line to standard output, which the tests read; the runtime's own lines go to
// stderr.txt in the slot.
//
//   runtime_app [opt NAME=0|1]... init|init_default|init_threaded STEP...
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/file_system.h"
#include "runtime/init_data.h"
#include "runtime/runtime.h"
#include "support/system_helpers.h"
#include "tests/tasks/task_os.h"

namespace {

constexpr double WAIT_LIMIT_SECONDS = 90;  // a wait step that sees nothing gives up

std::atomic<long long> g_progress{0};  // work units of the main thread

void say(const char* name, long long n) {
    std::printf("%s %lld\n", name, n);
    std::fflush(stdout);
}

void say(const char* name, const char* text) {
    std::printf("%s %s\n", name, text);
    std::fflush(stdout);
}

void print_status(const char* tag) {
    RUNTIME_STATUS st;
    zentu_read_status(st);
    std::printf(
        "%s client_lost=%d suspended=%d quit=%d reread=%d abort=%d wss=%g max_wss=%g "
        "suspend_network=%d\n",
        tag, st.client_lost, st.suspended, st.quit_requested, st.reread_requested,
        st.abort_requested, st.wss, st.max_wss, st.suspend_network);
    std::fflush(stdout);
}

int status_field(const RUNTIME_STATUS& st, const std::string& name) {
    if (name == "client_lost")
        return st.client_lost;
    if (name == "suspended")
        return st.suspended;
    if (name == "quit")
        return st.quit_requested;
    if (name == "reread")
        return st.reread_requested;
    if (name == "abort")
        return st.abort_requested;
    if (name == "suspend_network")
        return st.suspend_network;
    if (name == "wss")
        return st.wss != 0;
    return -1;
}

// Waits until the field has the value; prints the status either way.
void wait_status(const std::string& name, int value) {
    const double deadline = wall_clock_seconds() + WAIT_LIMIT_SECONDS;
    RUNTIME_STATUS st;
    do {
        zentu_read_status(st);
        if ((status_field(st, name) != 0) == (value != 0))
            break;
        sleep_seconds(0.05);
    } while (wall_clock_seconds() < deadline);
    print_status("status");
}

// Burns CPU for the seconds (forever when negative), or until the file exists.
void burn(double seconds, const char* until_file = nullptr) {
    const double end = wall_clock_seconds() + seconds;
    volatile double x = 1;
    // The clock is read on every pass, also when burning forever: a call into the C library
    // is where instrumented builds deliver the runtime's suspension signal.
    while (until_file ? !file_exists(until_file) : wall_clock_seconds() < end || seconds < 0) {
        for (int i = 0; i < 100000; i++)
            x = x * 1.0000001 + 1e-9;
        g_progress++;
    }
}

// From the timer thread, once a second: the main thread's progress, the process's CPU, the
// runtime's own count of running time (its ticks, in seconds), whether it has taken the
// client for lost and whether it counts the application as suspended. The progress is read
// after the status: a line that shows the suspension shows the main thread's last unit.
void report_progress() {
    double cpu = 0;
    process_cpu_time(current_process_handle(), cpu);
    RUNTIME_STATUS st;
    zentu_read_status(st);
    const long long progress = g_progress.load();
    std::printf("tick %lld %.3f %.1f %d %d\n", progress, cpu, zentu_elapsed_seconds(),
                st.client_lost, st.suspended);
    std::fflush(stdout);
}

// Burns CPU for ever, holding the lock of stderr nearly all the time, as a program that writes
// much to it does: a suspension almost surely stops the main thread inside the lock.
[[noreturn]] void burn_in_stderr_lock() {
    for (;;) {
        task_lock_stream(stderr);
        burn(0.02);
        task_unlock_stream(stderr);
    }
}

bool set_option(RUNTIME_OPTIONS& o, const std::string& assignment) {
    const auto eq = assignment.find('=');
    if (eq == std::string::npos)
        return false;
    const std::string name = assignment.substr(0, eq);
    const int32_t value = std::atoi(assignment.c_str() + eq + 1);
    struct {
        const char* name;
        int32_t* field;
    } fields[] = {
        {"keep_main_priority", &o.keep_main_priority},
        {"owns_slot", &o.owns_slot},
        {"watch_client", &o.watch_client},
        {"trickle_up_enabled", &o.trickle_up_enabled},
        {"trickle_down_enabled", &o.trickle_down_enabled},
        {"control_enabled", &o.control_enabled},
        {"auto_status", &o.auto_status},
        {"act_on_control", &o.act_on_control},
        {"suspend_all_threads", &o.suspend_all_threads},
        {"kill_children_on_exit", &o.kill_children_on_exit},
    };
    for (auto& f : fields) {
        if (name == f.name) {
            *f.field = value;
            return true;
        }
    }
    return false;
}

std::atomic<int> g_lost_hook_code{0};  // the exit code that the lost-client hook gives

// The runtime's lost-client hook: leaves a marker file, which the test reads, and gives the code
// of the step that set it.
int lost_client_hook() {
    task_write_file("lost_hook_ran", "");
    return g_lost_hook_code;
}

void wait_for_file(const char* name) {
    const double deadline = wall_clock_seconds() + WAIT_LIMIT_SECONDS;
    while (!file_exists(name) && wall_clock_seconds() < deadline)
        sleep_seconds(0.05);
}

}  // namespace

int main(int argc, char** argv) {
    RUNTIME_OPTIONS options;
    zentu_default_options(options);
    int i = 1;
    // Each step takes its fixed number of arguments; arg(k) is the k-th of them.
    auto arg = [&](int k) -> const char* { return i + k < argc ? argv[i + k] : ""; };
    for (; i < argc; i++) {
        const std::string step = argv[i];
        if (step == "opt") {
            if (!set_option(options, arg(1))) {
                std::fprintf(stderr, "runtime_app: unknown option %s\n", arg(1));
                runtime_exit(2);
            }
            i += 1;
        } else if (step == "init" || step == "init_default" || step == "init_threaded") {
            int rc = step == "init"           ? zentu_runtime_init(options)
                     : step == "init_default" ? zentu_runtime_init_default()
                                              : zentu_runtime_init_threaded();
            say("init", rc);
            say("standalone", zentu_standalone_mode());
        } else if (step == "interval") {
            say("interval", zentu_checkpoint_interval());
        } else if (step == "min_period") {
            zentu_set_min_checkpoint_period(std::atoi(arg(1)));
            i += 1;
        } else if (step == "fraction") {
            zentu_set_fraction_done(std::atof(arg(1)));
            i += 1;
        } else if (step == "send_status") {
            int rc = zentu_send_app_status(std::atof(arg(1)), std::atof(arg(2)), std::atof(arg(3)));
            say("send_status", rc);
            i += 3;
        } else if (step == "send_status_ex") {
            int rc =
                zentu_send_app_status_ex(std::atof(arg(1)), std::atof(arg(2)), std::atof(arg(3)),
                                         std::atoi(arg(4)), std::atof(arg(5)), std::atof(arg(6)));
            say("send_status_ex", rc);
            i += 6;
        } else if (step == "enter") {
            zentu_critical_enter();
        } else if (step == "leave") {
            zentu_critical_leave();
            say("left", 1);
        } else if (step == "due_within") {
            const double deadline = wall_clock_seconds() + std::atof(arg(1));
            int due = 0;
            while (!(due = zentu_checkpoint_due()) && wall_clock_seconds() < deadline)
                sleep_seconds(0.05);
            say("due", due);
            if (due)
                zentu_checkpoint_done();
            i += 1;
        } else if (step == "wait_status") {
            wait_status(arg(1), 1);
            i += 1;
        } else if (step == "wait_clear") {
            wait_status(arg(1), 0);
            i += 1;
        } else if (step == "print_status") {
            print_status("status");
        } else if (step == "wait_file") {
            wait_for_file(arg(1));
            i += 1;
        } else if (step == "touch") {
            task_write_file(arg(1), "");
            i += 1;
        } else if (step == "mark") {
            say("mark", arg(1));
            i += 1;
        } else if (step == "sleep") {
            sleep_seconds(std::atof(arg(1)));
            i += 1;
        } else if (step == "burn") {
            burn(std::atof(arg(1)));
            i += 1;
        } else if (step == "burn_in_stderr_lock") {
            burn_in_stderr_lock();
        } else if (step == "hold_stderr_lock") {
            // As a thread blocked writing to a pipe that nobody reads: the lock is never let go.
            task_lock_stream(stderr);
            for (;;)
                sleep_seconds(1);
        } else if (step == "burn_until") {
            burn(0, arg(1));
            i += 1;
        } else if (step == "lost_hook") {
            g_lost_hook_code = std::atoi(arg(1));
            zentu_set_lost_client_hook(lost_client_hook);
            i += 1;
        } else if (step == "progress") {
            zentu_set_timer_callback(report_progress);
        } else if (step == "finish") {
            zentu_finish(std::atoi(arg(1)));
        } else if (step == "exit_temp") {
            int rc = zentu_exit_temporarily(std::atoi(arg(1)), arg(2));
            say("exit_temp", rc);
            i += 2;
        } else if (step == "trickle_up") {
            say("trickle_up", zentu_trickle_up_send(arg(1), arg(2)));
            i += 2;
        } else if (step == "trickle_down") {
            char name[256] = {};
            int rc = zentu_trickle_down_receive(name, sizeof name);
            std::printf("trickle_down %d %s\n", rc, name);
            std::fflush(stdout);
        } else if (step == "wait_trickle_down") {
            const double deadline = wall_clock_seconds() + WAIT_LIMIT_SECONDS;
            char name[256] = {};
            int rc;
            while ((rc = zentu_trickle_down_receive(name, sizeof name)) == 0 &&
                   wall_clock_seconds() < deadline)
                sleep_seconds(0.05);
            std::printf("trickle_down %d %s\n", rc, name);
            std::fflush(stdout);
        } else if (step == "request_upload") {
            say("request_upload", zentu_request_upload(arg(1)));
            i += 1;
        } else if (step == "wait_upload") {
            const double deadline = wall_clock_seconds() + WAIT_LIMIT_SECONDS;
            int rc;
            while ((rc = zentu_upload_result(arg(1))) == -161 && wall_clock_seconds() < deadline)
                sleep_seconds(0.05);
            std::printf("upload %s %d\n", arg(1), rc);
            std::fflush(stdout);
            i += 1;
        } else if (step == "upload_result") {
            std::printf("upload %s %d\n", arg(1), zentu_upload_result(arg(1)));
            std::fflush(stdout);
            i += 1;
        } else if (step == "network_bytes") {
            say("network_bytes", zentu_set_network_bytes(std::atof(arg(1)), std::atof(arg(2))));
            i += 2;
        } else if (step == "release_network") {
            say("release_network", zentu_release_network());
        } else if (step == "values") {
            double reported = -1;
            const int rc = zentu_reported_cpu_time(reported);
            double own = 0;
            process_cpu_time(current_process_handle(), own);
            std::printf("values fraction=%g reported_cpu=%.3f (%d) own_cpu=%.3f elapsed=%.1f\n",
                        zentu_get_fraction_done(), reported, rc, own, zentu_elapsed_seconds());
            std::fflush(stdout);
        } else if (step == "checkpoint_done") {
            say("checkpoint_done", zentu_checkpoint_done());
        } else if (step == "want_network") {
            zentu_want_network();
        } else if (step == "network_poll") {
            say("network_poll", zentu_network_poll());
        } else if (step == "wait_network") {
            const double deadline = wall_clock_seconds() + WAIT_LIMIT_SECONDS;
            while (zentu_network_poll() != 0 && wall_clock_seconds() < deadline)
                sleep_seconds(0.05);
            say("network_poll", zentu_network_poll());
        } else if (step == "graphics") {
            zentu_set_web_graphics_url(arg(1));
            zentu_set_remote_desktop_addr(arg(2));
            i += 2;
        } else if (step == "init_data") {
            APP_INIT_DATA aid;
            zentu_copy_init_data(aid);
            std::printf("init_data wu_name=%s checkpoint_period=%g\n", aid.wu_name,
                        aid.checkpoint_period);
            std::fflush(stdout);
        } else if (step == "exit") {
            runtime_exit(std::atoi(arg(1)));
        } else {
            std::fprintf(stderr, "runtime_app: unknown step %s\n", step.c_str());
            runtime_exit(2);
        }
    }
    // Through the runtime's exit path: the timer thread must not meet the static destructors.
    runtime_exit(0);
}
