// The text stream under the XML reader and the record writers: stdio file, in-memory text or
// fixed output buffer.
#include "xml/text_stream.h"

#include <cstring>

#include "support/error_codes.h"
#include "xml/mfile.h"

void TEXT_STREAM::attach_file(FILE* f) {
    file = f;
}

void TEXT_STREAM::attach_text(const char* text) {
    cursor = text;
}

void TEXT_STREAM::attach_mfile(MFILE* m) {
    target = m;
}

void TEXT_STREAM::attach_buffer(char* buf, int32_t len) {
    out_buf = buf;
    out_len = len;
    if (buf && len > 0)
        buf[0] = 0;
}

int TEXT_STREAM::read_char() {
    if (file)
        return fgetc(file);
    if (!cursor || *cursor == 0)
        return -1;
    return static_cast<unsigned char>(*cursor++);
}

void TEXT_STREAM::unread_char(int c) {
    // Only a character actually read may be pushed back; at the end the cursor did not move.
    if (c == -1)
        return;
    if (file)
        ungetc(c, file);
    else if (cursor)
        cursor--;
}

char* TEXT_STREAM::read_line(char* buf, int len) {
    if (file)
        return fgets(buf, len, file);
    if (!cursor || !buf || len <= 0)
        return nullptr;
    const char* nl = strchr(cursor, '\n');
    if (!nl)
        return nullptr;
    size_t n = static_cast<size_t>(nl - cursor) + 1;
    if (n > static_cast<size_t>(len - 1))
        n = static_cast<size_t>(len - 1);
    memcpy(buf, cursor, n);
    buf[n] = 0;
    cursor = nl + 1;
    return buf;
}

int TEXT_STREAM::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vprint(format, args);
    va_end(args);
    return n;
}

int TEXT_STREAM::vprint(const char* format, va_list args) {
    if (target)
        return target->vprintf(format, args);
    if (file)
        return vfprintf(file, format, args);
    if (!out_buf || out_len <= 0)
        return ERR_NULL;
    size_t used = strnlen(out_buf, static_cast<size_t>(out_len));
    if (used >= static_cast<size_t>(out_len)) {
        // Not terminated inside its size: the last byte becomes the terminator.
        out_buf[out_len - 1] = 0;
        used = static_cast<size_t>(out_len) - 1;
    }
    return vsnprintf(out_buf + used, static_cast<size_t>(out_len) - used, format, args);
}
