// job_echo: a small program for trying the job file's features. It writes its arguments, the
// environment variables it is asked about and its working directory to standard output, then
// copies standard input there, and can burn CPU for a while and write a file.
//
//   usage: job_echo [--env NAME]... [--spin SECONDS] [--write FILE TEXT] [--exit CODE]
//                   [--stdin] [ARG...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    double spin = 0;
    int code = 0;
    bool copy_stdin = false;
    std::cout << "job_echo: arguments";
    for (int i = 1; i < argc; ++i)
        std::cout << " [" << argv[i] << "]";
    std::cout << "\n";
    std::error_code ec;
    std::cout << "job_echo: working directory " << std::filesystem::current_path(ec).string()
              << "\n";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--env" && more) {
            const char* v = std::getenv(argv[++i]);
            std::cout << "job_echo: " << argv[i] << "=" << (v ? v : "(not set)") << "\n";
        } else if (a == "--spin" && more) {
            spin = std::atof(argv[++i]);
        } else if (a == "--exit" && more) {
            code = std::atoi(argv[++i]);
        } else if (a == "--stdin") {
            copy_stdin = true;
        } else if (a == "--write" && i + 2 < argc) {
            std::FILE* f = std::fopen(argv[i + 1], "wb");
            if (!f || std::fputs(argv[i + 2], f) < 0 || std::fclose(f) != 0) {
                std::cerr << "job_echo: cannot write " << argv[i + 1] << "\n";
                return 2;
            }
            i += 2;
        }
    }
    if (copy_stdin) {
        std::string line;
        while (std::getline(std::cin, line))
            std::cout << "job_echo: input " << line << "\n";
    }
    // Burning CPU, not sleeping, so that the reports show CPU time.
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(spin);
    volatile double x = 0;
    while (std::chrono::steady_clock::now() < end)
        for (int k = 0; k < 100000; ++k)
            x = x + k * 0.5;
    std::cout << std::flush;
    return code;
}
