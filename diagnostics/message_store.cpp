// The debug message monitor's store of the last 50 messages of its own process, oldest first,
// and the monitor's portable half: the start rules and the listener's loop over the channel
// (diagnostics/message_channel_os.h), which passes other processes' messages on to any other
// listener and drops one that keeps coming back.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "diagnostics/machine_setting.h"
#include "diagnostics/message_channel_os.h"
#include "diagnostics/message_monitor.h"
#include "processes/thread_list.h"

namespace {

const char* const DIAGNOSTICS_KEY = "SOFTWARE\\Harlowen\\ZENTU Diagnostics";

// hMessageMonitorSync: the crash report takes it after the thread list's lock.
std::recursive_mutex g_store_mutex;
std::deque<DEBUG_MESSAGE> g_store;

std::atomic<bool> g_quit{false};

// The listener thread. A process that ends by returning from main or by exit() destroys it with
// the other statics: a std::thread still joinable then ends the process in std::terminate, so
// the destructor stops and joins it first. Declared after the store, it is destroyed before it.
struct LISTENER {
    std::thread thread;
    void stop();
    ~LISTENER() { stop(); }
};

LISTENER g_listener;

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The last foreign message and how often it came back.
struct FOREIGN {
    int32_t pid = 0;
    std::string text;
    int count = 0;
};

void listen() {
    thread_mark_suspend_exempt();
    const int32_t own = os_message_channel_own_pid();
    FOREIGN last;
    std::this_thread::yield();
    os_message_channel_buffer_ready();
    while (!g_quit.load()) {
        int32_t pid = 0;
        std::string text;
        if (!os_message_channel_wait(pid, text))
            continue;
        if (pid == own) {
            message_store_add(text.c_str());
            os_message_channel_clear();
            std::this_thread::yield();
            os_message_channel_buffer_ready();
            continue;
        }
        if (pid == last.pid && text == last.text) {
            if (++last.count > 4) {
                std::this_thread::yield();
                os_message_channel_buffer_ready();
                last = FOREIGN{};
                continue;
            }
        } else {
            last.pid = pid;
            last.text = text;
            last.count = 0;
        }
        // Another listener may take it.
        std::this_thread::yield();
        os_message_channel_data_ready_again();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void LISTENER::stop() {
    if (!thread.joinable())
        return;
    g_quit.store(true);
    os_message_channel_wake();
    thread.join();
    os_message_channel_close();
}

}  // namespace

void message_store_lock() {
    g_store_mutex.lock();
}

void message_store_unlock() {
    g_store_mutex.unlock();
}

size_t message_store_size() {
    return g_store.size();
}

const DEBUG_MESSAGE& message_store_at(size_t index) {
    return g_store[index];
}

void message_store_add(const char* text) {
    std::lock_guard<std::recursive_mutex> lock(g_store_mutex);
    g_store.push_back(DEBUG_MESSAGE{now_seconds(), text});
    while (g_store.size() > DEBUG_MESSAGE_STORE_SIZE)
        g_store.pop_front();
}

void message_store_clear() {
    std::lock_guard<std::recursive_mutex> lock(g_store_mutex);
    g_store.clear();
}

int diagnostics_init_message_monitor() {
    message_store_clear();
    unsigned long wanted = 0;
    machine_setting_number(DIAGNOSTICS_KEY, "CaptureMessages", "ZENTU_DIAGNOSTICS_CAPTUREMESSAGES",
                           wanted);
    if (!wanted || os_debugger_attached() || g_listener.thread.joinable())
        return 50;
    if (int rc = os_message_channel_open()) {
        (void)rc;
        return 50;
    }
    g_quit.store(false);
    try {
        g_listener.thread = std::thread(listen);
    } catch (...) {
        std::fprintf(stderr, "diagnostics_init_message_monitor(): _beginthreadex, errno %d\n", 0);
        os_message_channel_close();
        return 50;
    }
    return 0;
}

bool diagnostics_message_monitor_running() {
    return g_listener.thread.joinable();
}

int diagnostics_finish_message_monitor() {
    g_listener.stop();
    message_store_clear();
    return 0;
}
