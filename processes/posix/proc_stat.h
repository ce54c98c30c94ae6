// Reading one /proc/<pid>/stat or /proc/<pid>/task/<tid>/stat line (Linux), shared by the
// process snapshot and the diagnostics thread list.
#pragma once

#include <cstdint>

struct PROC_STAT {
    int32_t pid = 0;            // process or thread id
    char comm[64] = {};         // command name (at most 15 characters on Linux), terminated
    char state = 0;             // R, S, D, T, t, Z, X, I ...
    int32_t ppid = 0;           // current parent (re-parented when the parent exits)
    int32_t pgrp = 0;           // process group
    uint64_t minflt = 0;        // minor faults
    uint64_t majflt = 0;        // major faults
    uint64_t utime_ticks = 0;   // user time, clock ticks
    uint64_t stime_ticks = 0;   // system time, clock ticks
    uint64_t cutime_ticks = 0;  // user time of the ended children it has collected, clock ticks
    uint64_t cstime_ticks = 0;  // system time of the ended children it has collected, clock ticks
    int64_t priority = 0;       // kernel scheduling priority
    int64_t nice = 0;           // nice value, -20..19
    int64_t num_threads = 0;    // threads of the process (of a thread's line: its process's)
    uint64_t start_ticks = 0;   // start after boot, clock ticks: with pid, names one process
    int64_t rss_pages = 0;      // resident set, pages
    uint32_t policy = 0;        // scheduling policy (5: SCHED_IDLE)
};

// Parses the stat file at path; false when it cannot be read (the process has gone).
bool read_proc_stat(const char* path, PROC_STAT& out);

// Parses the text of a stat file (terminated); false when it is not one.
bool parse_proc_stat(char* text, PROC_STAT& out);

// Reads a small /proc file into buf (terminated); the byte count, or -1.
long read_proc_file(const char* path, char* buf, unsigned long size);

// Clock ticks per second of the stat times.
double proc_ticks_per_second();
