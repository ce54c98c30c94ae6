// Checking a job file before a run (zentu_mini_client --check): the file is walked with the
// wrapper's own XML reader and table of elements, each value read as the wrapper's job-file
// reader reads it, and every place where the wrapper would pass something over, or where the
// run would fail, is reported with its line and the value it refuses; so are names of files that
// either platform cannot open, and a task too big for this machine's launch limit (arguments and
// environment together). The lines are counted here from the reader's position in the text; the
// reader itself knows no lines.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "wrapper/task.h"

// What the slot of the run will hold, as far as the client's options tell it.
struct CHECK_SLOT {
    bool known = false;           // --file, --link or --job given: the names below are complete
    std::set<std::string> names;  // the files of the slot, by their names there
    std::string project_dir;      // --project-dir; empty: not given
    const char* executable_suffix = "";  // ".exe" on Windows
};

struct JOB_FINDING {
    int line = 0;        // 1 for the first line
    bool error = false;  // the wrapper refuses the file or the run fails; else a warning
    std::string text;
};

// One task as the wrapper reads it, for the checks against the slot and for a failed run's
// tails.
struct CHECKED_TASK {
    int line = 0;    // of its <task>
    TASK_SPEC spec;  // what the wrapper takes from it
};

struct JOB_CHECK {
    std::vector<JOB_FINDING> findings;  // in file order, slot checks after the walk
    std::vector<CHECKED_TASK> tasks;    // tasks and daemons in file order
    bool readable = false;  // the wrapper reads it: a job_desc root, closed before the end,
                            // no NUL byte, no value that refuses the file
    bool has_input_archives = false;
    int errors() const;
    int warnings() const;
};

// Checks the text of a job file. A UTF-8 byte-order mark at its start is passed over, as the
// wrapper does.
JOB_CHECK check_job_text(const std::string& text, const CHECK_SLOT& slot);

// The report: one "NAME:LINE: error|warning: TEXT" line per finding, then a verdict line.
std::string job_check_report(const std::string& name, const JOB_CHECK& check);

// The known name nearest to a misspelled one (a prefix of it or it of the known name, or at
// most two edits apart); empty when none is near.
std::string nearest_name(const std::string& name, const std::vector<std::string>& known);
