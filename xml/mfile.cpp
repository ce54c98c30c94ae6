// The memory-buffered file. Growth rule of every append: without a buffer, allocate 65536 bytes
// (or more when the text needs it); otherwise, when the block is smaller than the length after
// the append plus 1 (for _putchar the old length plus 2), reallocate it to twice that size.
#include "xml/mfile.h"

#include <cstdlib>
#include <cstring>

#include "files/file_system.h"
#include "support/error_codes.h"

namespace {

// Collects appended text in one heap block and hands it to a stdio file in a single write at flush
// or close. Every append first has grow make room for the new bytes and the terminator, then
// append copies them and moves length on. Buffer, length and capacity change together, and a null
// buffer with zero capacity is a valid state that the next append repairs.
constexpr size_t FIRST_BUFFER_SIZE = 65536;
constexpr int FORMAT_BUFFER_SIZE = 100000;

// True when the buffer holds at least needed bytes afterwards.
bool grow(MFILE& m, size_t needed) {
    if (!m.buffer) {
        size_t size = needed > FIRST_BUFFER_SIZE ? needed : FIRST_BUFFER_SIZE;
        m.buffer = static_cast<char*>(std::malloc(size));
        if (!m.buffer)
            return false;
        m.buffer[0] = 0;
        m.capacity = size;
        m.length = 0;
        return true;
    }
    // needed counts the terminator: with 65530 bytes held, 10 more need 65541, so a 65536-byte
    // block becomes 131082.
    if (m.capacity >= needed)
        return true;
    // The result goes to a separate pointer because a failed realloc leaves the old block
    // allocated and still owned by m.
    char* bigger = static_cast<char*>(std::realloc(m.buffer, needed * 2));
    if (!bigger)
        return false;
    m.buffer = bigger;
    m.capacity = needed * 2;
    return true;
}

// Needs a preceding grow for length + n + 1 bytes. data must not point into m.buffer, since that
// grow may have moved the block.
void append(MFILE& m, const void* data, size_t n) {
    std::memcpy(m.buffer + m.length, data, n);
    m.length += static_cast<int32_t>(n);
    m.buffer[m.length] = 0;
}

}  // namespace

// A failed malloc is not reported here: buffer stays null, and open or the next append tries
// again.
MFILE::MFILE() {
    buffer = static_cast<char*>(std::malloc(FIRST_BUFFER_SIZE));
    if (buffer) {
        buffer[0] = 0;
        capacity = FIRST_BUFFER_SIZE;
    }
}

MFILE::~MFILE() {
    std::free(buffer);
}

int MFILE::open(const char* name, const char* mode) {
    file = open_with_retry(name, mode);
    if (!file)
        return ERR_FOPEN;
    if (!buffer && !grow(*this, 1)) {
        std::fprintf(stderr, "ERROR: malloc() failed in MFILE::open()\n");
        std::exit(1);
    }
    return 0;
}

int MFILE::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vprintf(format, args);
    va_end(args);
    return n;
}

int MFILE::vprintf(const char* format, va_list args) {
    // Static to keep 100000 bytes off the stack, and per thread so that objects used on different
    // threads don't share it.
    static thread_local char text[FORMAT_BUFFER_SIZE];
    int k = std::vsnprintf(text, sizeof text, format, args);
    // vsnprintf returns the full length even when it cuts, so 99999 still fits with its terminator
    // and 100000 does not.
    if (k < 0 || k > FORMAT_BUFFER_SIZE - 1) {
        std::fprintf(stderr, "ERROR: buffer too small in MFILE::vprintf()\n");
        std::fprintf(stderr, "ERROR: format: %s\n", format);
        std::fprintf(stderr, "ERROR: k=%d, BUFSIZE=%d\n", k, FORMAT_BUFFER_SIZE);
        return -1;
    }
    size_t n = static_cast<size_t>(k);
    if (!grow(*this, static_cast<size_t>(length) + n + 1)) {
        std::fprintf(stderr, "ERROR: realloc() failed in MFILE::vprintf(); len %d n %d\n", length,
                     k);
        std::exit(1);
    }
    append(*this, text, n);
    return k;
}

size_t MFILE::write(const void* data, size_t size, size_t count) {
    size_t n = size * count;
    if (!grow(*this, static_cast<size_t>(length) + n + 1)) {
        std::fprintf(stderr,
                     "ERROR: realloc() failed in MFILE::write(); len %d size %lu nitems %lu\n",
                     length, static_cast<unsigned long>(size), static_cast<unsigned long>(count));
        std::exit(1);
    }
    append(*this, data, n);
    return count;
}

int MFILE::_putchar(char c) {
    if (!grow(*this, static_cast<size_t>(length) + 2)) {
        std::fprintf(stderr, "ERROR: realloc() failed in MFILE::_putchar(); len %d\n", length);
        std::exit(1);
    }
    append(*this, &c, 1);
    // The cast keeps a byte such as 0xFF at 255, distinct from a negative error value.
    return static_cast<unsigned char>(c);
}

int MFILE::puts(const char* text) {
    size_t n = std::strlen(text);
    if (!grow(*this, static_cast<size_t>(length) + n + 1)) {
        std::fprintf(stderr, "ERROR: realloc() failed in MFILE::puts() len %d n %d\n", length,
                     static_cast<int>(n));
        std::exit(1);
    }
    append(*this, text, n);
    return static_cast<int>(n);
}

int MFILE::flush() {
    size_t n = static_cast<size_t>(length);
    // With no file, written equals n and the call succeeds; with no text, fwrite is skipped, as
    // buffer may be null after detach_buffer.
    size_t written = file && n ? std::fwrite(buffer, 1, n, file) : n;
    // Emptied before the result is checked, so text from a failed write is dropped and not written
    // again by a later flush.
    length = 0;
    if (buffer)
        buffer[0] = 0;
    if (written < n)
        return ERR_FWRITE;
    if (file && std::fflush(file) != 0)
        return ERR_FFLUSH;
    return 0;
}

long MFILE::tell() {
    return file ? std::ftell(file) : -1;
}

int MFILE::detach_buffer(char*& text, int& text_length) {
    text = buffer;
    text_length = length;
    buffer = nullptr;
    length = 0;
    // Zero capacity matches the null buffer; a later append allocates a fresh block and leaves the
    // caller's alone.
    capacity = 0;
    return 0;
}

int MFILE::close() {
    if (file) {
        size_t n = static_cast<size_t>(length);
        if (!n || std::fwrite(buffer, 1, n, file) == n)
            std::fflush(file);
        std::fclose(file);
        file = nullptr;
    }
    std::free(buffer);
    // Nulling the pointer keeps the destructor or a second close from freeing the block twice.
    buffer = nullptr;
    length = 0;
    capacity = 0;
    return 0;
}
