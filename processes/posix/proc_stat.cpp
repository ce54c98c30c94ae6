// Reading /proc stat lines (Linux). The command name sits in parentheses and may itself hold
// blanks and parentheses, so the fields are counted from the last closing parenthesis.
#include "processes/posix/proc_stat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

long read_proc_file(const char* path, char* buf, unsigned long size) {
    // No room even for the terminator, and size - 1 below would wrap around to a huge count.
    if (size == 0)
        return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    unsigned long used = 0;
    // One read may give less than the whole file, so it goes on until the end or until one byte is
    // left for the terminator. Longer text is cut without notice: a 256-byte buffer returns at
    // most 255.
    while (used + 1 < size) {
        ssize_t n = read(fd, buf + used, size - 1 - used);
        // A process can end between open and read; what was read so far is then dropped.
        if (n < 0) {
            close(fd);
            return -1;
        }
        if (n == 0)
            break;
        used += static_cast<unsigned long>(n);
    }
    close(fd);
    buf[used] = '\0';
    return static_cast<long>(used);
}

bool read_proc_stat(const char* path, PROC_STAT& out) {
    char buf[1024];
    // An empty file is refused as well, since it holds no line to parse.
    if (read_proc_file(path, buf, sizeof(buf)) <= 0)
        return false;
    return parse_proc_stat(buf, out);
}

bool parse_proc_stat(char* buf, PROC_STAT& out) {
    // Fields that the line does not reach stay 0, and nothing is left from an earlier use of out.
    out = PROC_STAT{};
    char* open_paren = std::strchr(buf, '(');
    // For "12 (a) b) S 1" the first '(' and the last ')' give the name "a) b", and the fields go
    // on at " S 1".
    char* close_paren = std::strrchr(buf, ')');
    if (!open_paren || !close_paren || close_paren < open_paren)
        return false;
    out.pid = static_cast<int32_t>(std::strtol(buf, nullptr, 10));
    size_t name_len = static_cast<size_t>(close_paren - open_paren - 1);
    // A longer name is cut to 63 characters plus the terminator.
    if (name_len >= sizeof(out.comm))
        name_len = sizeof(out.comm) - 1;
    std::memcpy(out.comm, open_paren + 1, name_len);
    out.comm[name_len] = '\0';

    // Fields from the third (state) on, numbered as in proc(5).
    char* p = close_paren + 1;
    // Field 41 is the last one kept. A line that ends sooner still counts as parsed.
    for (int field = 3; field <= 41 && *p; field++) {
        while (*p == ' ')
            p++;
        if (!*p)
            break;
        char* end = nullptr;
        if (field == 3) {
            out.state = *p;
            end = p + 1;
        } else {
            // Converted even for fields that are not kept, because end has to move past each one
            // to keep the count right.
            long long v = std::strtoll(p, &end, 10);
            switch (field) {
                case 4:
                    out.ppid = static_cast<int32_t>(v);
                    break;
                case 5:
                    out.pgrp = static_cast<int32_t>(v);
                    break;
                case 10:
                    out.minflt = static_cast<uint64_t>(v);
                    break;
                case 12:
                    out.majflt = static_cast<uint64_t>(v);
                    break;
                case 14:
                    out.utime_ticks = static_cast<uint64_t>(v);
                    break;
                case 15:
                    out.stime_ticks = static_cast<uint64_t>(v);
                    break;
                case 16:
                    out.cutime_ticks = static_cast<uint64_t>(v);
                    break;
                case 17:
                    out.cstime_ticks = static_cast<uint64_t>(v);
                    break;
                case 18:
                    out.priority = v;
                    break;
                case 19:
                    out.nice = v;
                    break;
                case 20:
                    out.num_threads = v;
                    break;
                case 22:
                    out.start_ticks = static_cast<uint64_t>(v);
                    break;
                case 24:
                    out.rss_pages = v;
                    break;
                case 41:
                    out.policy = static_cast<uint32_t>(v);
                    break;
                default:
                    break;
            }
        }
        // No number was found, as at a closing newline; without this stop p would stay in place
        // while field went on counting.
        if (end == p)
            break;
        p = end;
    }
    return true;
}

double proc_ticks_per_second() {
    // Worked out once, on the first call. The fallback of 100 keeps the divisor in fill_record
    // above zero; at that rate 250 ticks are 2.5 seconds.
    static const double ticks = [] {
        long t = sysconf(_SC_CLK_TCK);
        return t > 0 ? static_cast<double>(t) : 100.0;
    }();
    return ticks;
}
