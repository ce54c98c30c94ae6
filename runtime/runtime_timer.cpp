// The runtime's timer thread: every 100 ms it polls the client's slots (heartbeat, control,
// trickle-down), once a second it counts the checkpoint down, tests whether the client still
// lives, sends the status report and the pending notices and graphics texts, and calls the
// application's callback. Also the suspension of the application threads and the network and
// graphics settings that the reports carry.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/crash_monitor.h"
#include "diagnostics/crt_hooks.h"
#include "diagnostics/diagnostics.h"
#include "processes/process_table.h"
#include "runtime/runtime_state.h"
#include "support/bounded_string.h"
#include "support/system_helpers.h"
#include "xml/xml_text.h"

namespace {

constexpr double TICK_SECONDS = 0.1;
constexpr int TICKS_PER_SECOND = 10;

// The report of the timer: CPU times, the network wish, the mapped fraction done and the byte
// counters. Appends are cut to the buffer. True when it is in the slot.
bool send_status_report(double cpu, double checkpoint_cpu) {
    RUNTIME_STATE& s = runtime_state();
    if (s.standalone)
        return false;
    char text[RUNTIME_MESSAGE_SIZE];
    char part[256];
    std::snprintf(text, sizeof text,
                  "<current_cpu_time>%e</current_cpu_time>\n"
                  "<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n",
                  cpu, checkpoint_cpu);
    if (s.want_network)
        bounded_append(text, "<want_network>1</want_network>\n", sizeof text);
    const double fraction = s.fraction_done;
    if (fraction >= 0) {
        const double start = s.init_data.fraction_done_start;
        const double end = s.init_data.fraction_done_end;
        std::snprintf(part, sizeof part, "<fraction_done>%e</fraction_done>\n",
                      start + fraction * (end - start));
        bounded_append(text, part, sizeof text);
    }
    append_byte_counters(text, sizeof text, s.bytes_sent, s.bytes_received);
    return runtime_send_status_text(text, false);
}

void report_own_cpu() {
    RUNTIME_STATE& s = runtime_state();
    const double cpu = s.initial_cpu + runtime_process_cpu_seconds();
    s.last_reported_cpu = cpu;
    send_status_report(cpu, s.last_checkpoint_cpu);
}

// The final report replaces a report that waits; it is tried on every tick until the client
// has emptied the slot. True once it is in the slot (or there is no client to send it to).
bool send_final_report() {
    RUNTIME_STATE& s = runtime_state();
    const bool given = s.final_cpu_given != 0;
    const double cpu = given ? s.final_cpu.load() : s.initial_cpu + runtime_process_cpu_seconds();
    const double checkpoint_cpu =
        given ? s.final_checkpoint_cpu.load() : s.last_checkpoint_cpu.load();
    s.last_reported_cpu = cpu;
    return s.standalone || send_status_report(cpu, checkpoint_cpu);
}

// The number right after tag, when the message holds the tag and the number is finite.
bool number_after(const char* message, const char* tag, double& out) {
    const char* p = std::strstr(message, tag);
    if (!p)
        return false;
    p += std::strlen(tag);
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(p, &end);
    if (end == p || errno != 0 || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

void read_heartbeat_channel() {
    RUNTIME_STATE& s = runtime_state();
    char message[RUNTIME_MESSAGE_SIZE];
    if (!channel_receive(&s.link.segment->heartbeat_in, message))
        return;
    int suspend_network = 0;
    if (std::strstr(message, "<heartbeat/>"))
        s.heartbeat_giveup = s.ticks.load() + RUNTIME_HEARTBEAT_TICKS;
    double value = 0;
    if (number_after(message, "<wss>", value))
        s.wss = value;
    if (number_after(message, "<max_wss>", value))
        s.max_wss = value;
    bool flag = false;
    if (find_tag_bool(message, "suspend_network", flag))
        suspend_network = flag ? 1 : 0;
    s.suspend_network = suspend_network;
}

// Runs with the suspension mutex held; may end the process.
void handle_control_message(RUNTIME_STATE& s, const char* message,
                            std::unique_lock<std::mutex>& lock) {
    const bool act = s.options.act_on_control != 0;
    if (std::strstr(message, "<suspend/>")) {
        if (!act) {
            s.suspended = 1;
        } else if (s.critical_depth > 0) {
            s.deferred_suspend = 1;
        } else {
            // Suspensions are counted and one resume message resumes once: a repeated suspend
            // message must not stop the threads a second time, or they would never run again.
            const bool already = s.suspended != 0;
            s.suspended = 1;
            s.deferred_suspend = 0;
            if (!already)
                suspend_app_threads();
        }
    }
    if (std::strstr(message, "<resume/>")) {
        if (act) {
            if (s.suspended)
                resume_app_threads();
            else
                s.deferred_suspend = 0;
        }
        s.suspended = 0;
    }
    if (s.quit_requested || std::strstr(message, "<quit/>")) {
        s.quit_requested = 1;
        if (s.critical_depth == 0 && act) {
            if (s.suspended)
                resume_app_threads();
            runtime_exit(0);
        }
    }
    if (s.abort_requested || std::strstr(message, "<abort/>")) {
        s.abort_requested = 1;
        if (s.critical_depth == 0 && act) {
            diagnostics_mark_aborted();
            // The crash monitor reports the abort from this breakpoint and ends the process
            // with -197. Without a monitor nothing would handle it and the trap's code would
            // replace 194, so then none is raised.
            if (diagnostics_crash_monitor_running())
                raise_breakpoint();
            // Resumed before the mutex is released: a main thread that suspended itself waits
            // for the mutex's condition.
            if (s.suspended)
                resume_app_threads();
            lock.unlock();
            runtime_exit(EXIT_ABORTED_BY_CLIENT);
        }
    }
    if (std::strstr(message, "<suspend/>") || std::strstr(message, "<resume/>") ||
        s.quit_requested || s.abort_requested)
        os_set_event(s.request_event);
    if (std::strstr(message, "<reread_app_info/>"))
        s.reread_requested = 1;
    if (std::strstr(message, "<network_available/>"))
        s.network_available = 1;
}

void act_on_app_threads(bool resume);

// With suspend_all_threads, the other threads of a main thread that has suspended itself.
void suspend_other_threads() {
    RUNTIME_STATE& s = runtime_state();
    if (!s.others_to_suspend)
        return;
    std::lock_guard<std::mutex> lock(s.suspension_mutex);
    if (!s.others_to_suspend)
        return;
    s.others_to_suspend = false;
    act_on_app_threads(false);
    s.others_suspended = true;
}

void read_control_channel() {
    RUNTIME_STATE& s = runtime_state();
    char message[RUNTIME_MESSAGE_SIZE];
    if (!channel_receive(&s.link.segment->control_in, message))
        return;
    std::unique_lock<std::mutex> lock(s.suspension_mutex);
    handle_control_message(s, message, lock);
}

// Once a second; true when the client is gone (and then its line is printed).
bool client_is_gone() {
    RUNTIME_STATE& s = runtime_state();
    const long long tick = s.ticks;
    if (s.init_data.client_pid != 0) {
        if (tick % RUNTIME_CLIENT_PID_TICKS != 0 || os_process_alive(s.init_data.client_pid))
            return false;
        runtime_log("ZENTU client no longer exists - exiting\n");
        return true;
    }
    if (tick <= s.heartbeat_giveup)
        return false;
    runtime_log("No heartbeat from client for 30 sec - exiting\n");
    return true;
}

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A loss recorded for an application that acts on it itself: once its grace has run out and it
// has not begun to end, the hook ends its work and the process.
void end_unanswered_loss() {
    RUNTIME_STATE& s = runtime_state();
    const ZENTU_LOST_CLIENT_HOOK hook = s.lost_client_hook;
    if (!hook || s.leaving || steady_seconds() < s.client_lost_at + ZENTU_LOST_CLIENT_GRACE_SECONDS)
        return;
    runtime_log("timer handler: not ended %g s after the client's loss, ending now\n",
                ZENTU_LOST_CLIENT_GRACE_SECONDS);
    runtime_exit(hook());
}

// The loss is told once. The runtime that acts itself waits for a critical section to end
// before it gives the client up; one that only records the loss records it at once, and the
// application decides.
void check_client() {
    RUNTIME_STATE& s = runtime_state();
    if (s.client_lost) {
        end_unanswered_loss();
        return;
    }
    if ((s.critical_depth != 0 && s.options.act_on_control) || !s.options.watch_client ||
        !client_is_gone())
        return;
    char prefix[512];
    runtime_write_line(zentu_time_prefix(prefix, sizeof prefix),
                       "timer handler: client dead, exiting\n");
    if (s.options.act_on_control) {
        {
            std::lock_guard<std::mutex> lock(s.suspension_mutex);
            if (s.suspended)
                resume_app_threads();
        }
        runtime_exit(0);
    }
    s.client_lost_at = steady_seconds();
    s.client_lost = 1;
    os_set_event(s.request_event);
}

// The URL first; the address waits until the client has emptied the slot again.
void send_graphics_texts() {
    RUNTIME_STATE& s = runtime_state();
    std::unique_lock<std::mutex> lock(s.graphics_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    SHM_CHANNEL* slot = &s.link.segment->graphics_out;
    char message[RUNTIME_MESSAGE_SIZE];
    if (s.web_graphics_url_pending && channel_is_empty(slot)) {
        std::snprintf(message, sizeof message, "<web_graphics_url>%s</web_graphics_url>",
                      s.web_graphics_url);
        channel_send(slot, message);
        s.web_graphics_url_pending = false;
    }
    if (s.remote_desktop_addr_pending && channel_is_empty(slot)) {
        std::snprintf(message, sizeof message, "<remote_desktop_addr>%s</remote_desktop_addr>",
                      s.remote_desktop_addr);
        channel_send(slot, message);
        s.remote_desktop_addr_pending = false;
    }
}

void timer_handler() {
    RUNTIME_STATE& s = runtime_state();
    if (s.final_status_sent)
        return;
    if (s.finishing) {
        if (send_final_report()) {
            s.final_report_placed = true;
            s.final_status_sent = 1;
        }
        return;
    }
    const long long tick = ++s.ticks;
    if (!s.suspended)
        s.running_ticks++;
    const bool linked = s.link.segment != nullptr;
    if (linked) {
        if (s.options.watch_client)
            read_heartbeat_channel();
        if (s.options.trickle_down_enabled)
            read_trickle_down_channel();
        if (s.options.control_enabled)
            read_control_channel();
        send_waiting_report();
    }
    suspend_other_threads();
    if (tick % TICKS_PER_SECOND != 0)
        return;

    if (!s.checkpoint_due) {
        if (--s.checkpoint_countdown <= 0)
            s.checkpoint_due = 1;
    }
    check_client();
    if (s.options.auto_status && !s.suspended)
        report_own_cpu();
    if (s.options.trickle_up_enabled)
        send_trickle_notices();
    if (ZENTU_TIMER_CALLBACK callback = s.timer_callback)
        callback();
    if (linked)
        send_graphics_texts();
}

void timer_thread_main() {
    RUNTIME_STATE& s = runtime_state();
    diagnostics_setup_thread();
    const intptr_t clock = os_create_tick_timer(TICK_SECONDS);
    for (;;) {
        os_wait_tick(clock, TICK_SECONDS);
        timer_handler();
        if (!s.suspended)
            s.loop_ticks++;
    }
}

// With suspend_all_threads: every thread of the own process but the timer and the exempt
// diagnostics threads.
void act_on_app_threads(bool resume) {
    RUNTIME_STATE& s = runtime_state();
    if (!s.options.suspend_all_threads) {
        if (resume)
            os_resume_thread(s.main_thread);
        else
            os_suspend_thread(s.main_thread);
        return;
    }
    static const PROCESS_ID_LIST own_process{current_process_id()};
    suspend_resume_process_threads(own_process, s.timer_thread_id, resume, true);
}

int set_graphics_text(char* text, bool& pending, const char* value) {
    RUNTIME_STATE& s = runtime_state();
    if (s.standalone)
        return 0;
    std::lock_guard<std::mutex> lock(s.graphics_mutex);
    bounded_copy(text, value ? value : "", RUNTIME_GRAPHICS_TEXT_SIZE);
    pending = true;
    return 0;
}

}  // namespace

int start_timer_thread() {
    RUNTIME_STATE& s = runtime_state();
    s.main_thread = os_current_thread();
    int32_t id = 0;
    int rc = runtime_test_step_fails("timer") ? system_shortage_error()
                                              : os_start_thread(timer_thread_main, &id);
    if (rc != 0) {
        runtime_log("start_timer_thread(): CreateThread() failed, errno %d\n", rc);
        return rc;
    }
    s.timer_thread_id = id;
    if (!s.options.keep_main_priority)
        os_set_thread_idle_priority(s.main_thread);
    return 0;
}

void suspend_app_threads() {
    act_on_app_threads(false);
}

void resume_app_threads() {
    RUNTIME_STATE& s = runtime_state();
    if (!s.self_suspended) {
        act_on_app_threads(true);
        return;
    }
    s.self_suspended = false;
    s.others_to_suspend = false;
    if (s.others_suspended)
        act_on_app_threads(true);
    s.others_suspended = false;
    s.self_suspension.notify_all();
}

void suspend_self(std::unique_lock<std::mutex>& lock) {
    RUNTIME_STATE& s = runtime_state();
    s.self_suspended = true;
    s.others_to_suspend = s.options.suspend_all_threads != 0;
    s.self_suspension.wait(lock, [&] { return !s.self_suspended; });
}

int zentu_set_timer_callback(ZENTU_TIMER_CALLBACK callback) {
    runtime_state().timer_callback = callback;
    return 0;
}

int zentu_set_lost_client_hook(ZENTU_LOST_CLIENT_HOOK hook) {
    runtime_state().lost_client_hook = hook;
    return 0;
}

int zentu_want_network() {
    RUNTIME_STATE& s = runtime_state();
    s.want_network = 1;
    s.network_available = 0;
    return 0;
}

int zentu_network_poll() {
    return runtime_state().network_available ? 0 : 1;
}

int zentu_release_network() {
    runtime_state().want_network = 0;
    return 0;
}

int zentu_set_network_bytes(double bytes_sent, double bytes_received) {
    RUNTIME_STATE& s = runtime_state();
    s.bytes_sent = bytes_sent;
    s.bytes_received = bytes_received;
    return 0;
}

int zentu_set_web_graphics_url(const char* url) {
    RUNTIME_STATE& s = runtime_state();
    return set_graphics_text(s.web_graphics_url, s.web_graphics_url_pending, url);
}

int zentu_set_remote_desktop_addr(const char* address) {
    RUNTIME_STATE& s = runtime_state();
    return set_graphics_text(s.remote_desktop_addr, s.remote_desktop_addr_pending, address);
}
