// log_progress: a progress daemon for programs that write no fraction-done file of their own.
// It reads the tail of the program's log once a period, takes the number after the last
// occurrence of a marker text ("step 1200 of 5000", "step 1200" with --total 5000) and appends
// the fraction done to a file that the wrapper reads as the task's fraction_done_filename.
//
//   usage: log_progress --log FILE --after TEXT --out FILE [--total N] [--period SECONDS]
//
// It runs until it is ended (as a daemon of the job, the wrapper ends it). A log that does not
// exist yet, or holds no marker yet, gives no line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr long TAIL_BYTES = 8192;

std::string read_tail(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return "";
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fseek(f, size > TAIL_BYTES ? size - TAIL_BYTES : 0, SEEK_SET);
    std::string text(static_cast<size_t>(size > TAIL_BYTES ? TAIL_BYTES : (size > 0 ? size : 0)),
                     '\0');
    size_t n = std::fread(&text[0], 1, text.size(), f);
    std::fclose(f);
    text.resize(n);
    return text;
}

// The fraction after the last marker: "N of M", "N/M", or N over total. Negative when none.
double fraction_in(const std::string& text, const std::string& marker, double total) {
    size_t at = text.rfind(marker);
    if (at == std::string::npos)
        return -1;
    const char* p = text.c_str() + at + marker.size();
    char* end = nullptr;
    double done = std::strtod(p, &end);
    if (end == p)
        return -1;
    if (total <= 0) {
        while (*end == ' ')
            ++end;
        if (std::strncmp(end, "of", 2) == 0)
            end += 2;
        else if (*end == '/')
            ++end;
        else
            return -1;
        char* stop = nullptr;
        total = std::strtod(end, &stop);
        if (stop == end || total <= 0)
            return -1;
    }
    double f = done / total;
    return f < 0 ? 0 : (f > 1 ? 1 : f);
}

}  // namespace

int main(int argc, char** argv) {
    std::string log, marker, out;
    double total = 0, period = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i], value = argv[i + 1];
        if (name == "--log")
            log = value;
        else if (name == "--after")
            marker = value;
        else if (name == "--out")
            out = value;
        else if (name == "--total")
            total = std::atof(value.c_str());
        else if (name == "--period")
            period = std::atof(value.c_str());
        else {
            std::fprintf(stderr, "log_progress: unknown option %s\n", name.c_str());
            return 2;
        }
    }
    if (log.empty() || marker.empty() || out.empty() || period <= 0) {
        std::fputs(
            "usage: log_progress --log FILE --after TEXT --out FILE [--total N] "
            "[--period SECONDS]\n",
            stderr);
        return 2;
    }
    double last = -1;
    for (;;) {
        double f = fraction_in(read_tail(log), marker, total);
        if (f >= 0 && f != last) {
            // One line a change: the wrapper reads the file's last line.
            if (FILE* o = std::fopen(out.c_str(), "ab")) {
                std::fprintf(o, "%.6f\n", f);
                std::fclose(o);
                last = f;
            }
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(period));
    }
}
