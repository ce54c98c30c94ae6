// The thin text stream that the XML reader reads from and the records print to. It reads from a
// stdio file or from a 0-terminated text in memory, and prints to a memory-buffered file, a
// stdio file or a fixed character buffer. It never opens or closes anything and owns nothing.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

struct MFILE;  // the memory-buffered file (xml/mfile.h)

struct TEXT_STREAM {
    MFILE* target = nullptr;       // print goes here when set
    char* out_buf = nullptr;       // fixed output buffer; print appends to it
    int32_t out_len = 0;           // size of out_buf in bytes
    const char* cursor = nullptr;  // read position in an in-memory text (0-terminated)
    FILE* file = nullptr;          // file read from or printed to

    // Read from and print to this open file.
    void attach_file(FILE* f);
    // Read from this 0-terminated text (it must outlive the stream).
    void attach_text(const char* text);
    // Print to this memory-buffered file.
    void attach_mfile(MFILE* m);
    // Print into this buffer of len bytes; it is emptied.
    void attach_buffer(char* buf, int32_t len);

    // The next character as an unsigned byte value, or -1 at the end. In memory the cursor
    // stays on the terminating 0.
    int read_char();
    // Pushes back the character last read (-1 is ignored).
    void unread_char(int c);
    // From a file: fgets. From memory: the next line with its newline, cut to len-1 characters
    // (the rest of a long line is lost); null when no newline remains, so a last line without
    // a newline is never returned.
    char* read_line(char* buf, int len);

    // printf-style output to the memory-buffered file if set, else to the file if set, else
    // appended to out_buf, never beyond out_len bytes in total and always 0-terminated there.
    // Returns what the C library's printf family returns for the target (for the buffer: the
    // length of the whole formatted text, so a result >= the free space means it was cut),
    // or a negative code when there is nowhere to print.
    int print(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
    int vprint(const char* format, va_list args);
};
