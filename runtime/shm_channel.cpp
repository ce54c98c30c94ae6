// The slot convention of the shared-memory segment: a one-message mailbox per slot whose full
// flag is the only hand-over between the two processes.
#include <atomic>
#include <cstring>

#include "runtime/shm_segment.h"

namespace {

// The flag byte is shared with another process; atomic_ref gives its loads and stores the
// ordering that the text copies rely on.
unsigned char load_full(const SHM_CHANNEL* slot) {
    return std::atomic_ref<unsigned char>(const_cast<SHM_CHANNEL*>(slot)->full)
        .load(std::memory_order_acquire);
}

void store_full(SHM_CHANNEL* slot, unsigned char value) {
    std::atomic_ref<unsigned char>(slot->full).store(value, std::memory_order_release);
}

void put_text(SHM_CHANNEL* slot, const char* text) {
    size_t n = text ? strnlen(text, SHM_MESSAGE_MAX) : 0;
    if (n)
        std::memcpy(slot->text, text, n);
    slot->text[n] = 0;
}

static_assert(std::atomic_ref<unsigned char>::required_alignment == 1);
static_assert(std::atomic_ref<unsigned char>::is_always_lock_free,
              "a lock would not be shared with the other process");

}  // namespace

bool channel_send(SHM_CHANNEL* slot, const char* text) {
    if (load_full(slot))
        return false;
    put_text(slot, text);
    store_full(slot, 1);
    return true;
}

void channel_force_send(SHM_CHANNEL* slot, const char* text) {
    put_text(slot, text);
    store_full(slot, 1);
}

bool channel_receive(SHM_CHANNEL* slot, char* buffer) {
    if (!load_full(slot))
        return false;
    // The peer may have left the text without a NUL; never read past the stored maximum.
    size_t n = strnlen(slot->text, SHM_MESSAGE_MAX);
    std::memcpy(buffer, slot->text, n);
    buffer[n] = 0;
    store_full(slot, 0);
    return true;
}

bool channel_is_empty(const SHM_CHANNEL* slot) {
    return load_full(slot) == 0;
}

void segment_clear(SHM_SEGMENT* segment) {
    std::memset(static_cast<void*>(segment), 0, sizeof(SHM_SEGMENT));
}
