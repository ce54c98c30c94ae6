// Shared pieces of the fuzz targets: the input as a text, a check that ends the run with a
// message naming what broke, and a scratch directory per fuzzing process for the targets that
// need files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// A broken rule is a crash for libFuzzer, which then keeps the input.
#define FUZZ_CHECK(cond, ...)                                                                    \
    do {                                                                                         \
        if (!(cond)) {                                                                           \
            std::fprintf(stderr, "FUZZ_CHECK failed at %s:%d: %s: ", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, __VA_ARGS__);                                                   \
            std::fprintf(stderr, "\n");                                                          \
            std::abort();                                                                        \
        }                                                                                        \
    } while (0)

// The input as a text; the readers stop at a 0 byte, so the text stops there as well.
inline std::string fuzz_text(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(text.find('\0') == std::string::npos ? size : text.find('\0'));
    return text;
}

// A fresh directory under the temporary directory, made on first use and removed with its
// contents when the process exits normally.
const std::string& fuzz_scratch_dir();

// Removes everything inside dir (not dir itself).
void fuzz_empty_dir(const std::string& dir);

// Writes text to path; false when it cannot.
bool fuzz_write_file(const std::string& path, const std::string& text);
