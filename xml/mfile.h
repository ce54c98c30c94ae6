// The memory-buffered file: text collected in a growing heap buffer and written to its file
// only by flush or close, so that the file is written in one piece. One object belongs to one
// thread at a time; it has no lock.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct MFILE {
    char* buffer = nullptr;  // collected text, NUL-terminated after the last append; may be null
    int32_t length = 0;      // collected bytes, without the NUL
    FILE* file = nullptr;    // where flush and close write the text
    size_t capacity = 0;     // bytes allocated for buffer

    // Allocates the first 65536-byte buffer; the file is set by open.
    MFILE();
    // Frees the buffer; neither writes nor closes the file.
    ~MFILE();
    MFILE(const MFILE&) = delete;
    MFILE& operator=(const MFILE&) = delete;

    // Opens the file with the slot's retry rule. 0, or -108 when it cannot be opened.
    int open(const char* name, const char* mode);

    // Appended text: its length, or -1 (after three lines on stderr) when the formatted text is
    // 100000 characters or more, when nothing is appended. A failed allocation ends the process
    // with exit code 1 after its message, here and in the appends below.
    int printf(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
    int vprintf(const char* format, va_list args);
    // size * count bytes as they are (NULs included); returns count.
    size_t write(const void* data, size_t size, size_t count);
    // One byte; returns c.
    int _putchar(char c);
    // The text without a newline; returns its length.
    int puts(const char* text);

    // Writes the collected text to the file in one write and empties the buffer. 0, -105 when
    // fewer bytes were written, -216 when the stream's flush failed. Without a file the buffer
    // is only emptied.
    int flush();
    // The file's position (text not yet flushed is not counted), or -1 without a file.
    long tell();
    // Hands the buffer and its length to the caller, who frees it with free(); the MFILE is left
    // with no buffer. Returns 0.
    int detach_buffer(char*& text, int& text_length);
    // Writes the collected text (flushing the stream only when that was complete), closes the
    // file and frees the buffer. Returns 0; write errors are not reported.
    int close();
};
