// Archive staging (wrapper/archive_staging.h): the ZIP work is zentu_zip's; this file decides
// which archives are unpacked, which files count as the job's output, and where the output
// archive ends up.
#include "wrapper/archive_staging.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "archive/zentu_zip.h"
#include "archive/zip_fs.h"
#include "archive/zip_kit.h"
#include "files/file_system.h"
#include "runtime/init_data.h"
#include "runtime/runtime.h"
#include "wrapper/test_stop.h"
#include "wrapper/waiting_file.h"
#include "xml/xml_text.h"

namespace {

// Ends the process through the runtime's exit, which flushes the streams and, once the
// runtime has started, releases the slot lock without writing the finish marker.
[[noreturn]] void staging_failed() {
    runtime_exit(EXIT_STAGING_FAILED);
}

// Every entry of the slot directory but "." and "..", in scan order, under the names the ZIP
// kit opens them by (on Windows UTF-8 from the wide-character calls, so that no name is lost
// to the ANSI code page).
std::vector<std::string> slot_entries() {
    std::vector<std::string> names;
    zf_list_dir(".", names);
    return names;
}

// Writes the names, one a line, into a new file at path: true when all of it reached the disk.
// A file written in part is deleted.
bool write_name_list(const char* path, const std::vector<std::string>& names) {
    FILE* f = open_with_retry(path, "w");
    if (!f)
        return false;
    bool ok = true;
    for (const std::string& name : names)
        ok = ok && std::fprintf(f, "%s\n", name.c_str()) >= 0;
    ok = sync_file(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        zentu_delete_file(path);
    return ok;
}

// Reads one line of any length without its line end; false at the end of the file.
bool read_line(FILE* f, std::string& line) {
    line.clear();
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n')
        line += static_cast<char>(c);
    return c != EOF || !line.empty();
}

bool matches_a_pattern(const JOB_DESC& job, const std::string& name) {
    for (size_t i = 0; i < job.output_patterns.size(); i++) {
        REGEXP_MATCH match[1];
        int rc = regexec(job.output_patterns[i].get(), name.c_str(), 1, match);
        if (rc == 1)
            return true;
        // A match that ran out of steps (or any other failure) counts as none; the project is
        // told which pattern and which file, as the name was made by the task.
        if (rc < 0) {
            const char* pattern =
                i < job.output_pattern_texts.size() ? job.output_pattern_texts[i].c_str() : "?";
            std::fprintf(stderr, "zip_output: pattern %s failed (%d) on file %s; not packed\n",
                         pattern, rc, name.c_str());
        }
    }
    return false;
}

// Why the kit had nothing to pack: no file of the slot matched a pattern of zip_output.
void report_unmatched_patterns(const JOB_DESC& job) {
    std::string patterns;
    for (const std::string& text : job.output_pattern_texts)
        patterns += (patterns.empty() ? "\"" : ", \"") + text + "\"";
    std::fprintf(stderr,
                 "zip_output: no file of the slot matches %s %s (files there at the job's "
                 "first start do not count)\n",
                 job.output_pattern_texts.size() == 1 ? "the pattern" : "any of the patterns",
                 patterns.empty() ? "(none given)" : patterns.c_str());
}

}  // namespace

void remove_kit_leftovers() {
    for (const std::string& name : slot_entries()) {
        if (zip_kit_temporary_name(name) && zf_remove(name) == 0)
            std::fprintf(stderr, "removed %s, left by an interrupted archive run\n", name.c_str());
    }
}

void extract_input_archives(const JOB_DESC& job) {
    remove_kit_leftovers();
    for (const std::string& name : job.input_archives) {
        // Gone at a restart: the archive was deleted after its first extraction.
        if (!file_exists(name.c_str()))
            continue;
        std::string path;
        zentu_follow_soft_link(name.c_str(), path);
        if (refuse_waiting_file("input archive", path.c_str()))
            staging_failed();
        if (int rc = zentu_zip(ZIP_EXTRACT, path, nullptr)) {
            std::fprintf(stderr, "zentu_unzip() error: %d\n", rc);
            staging_failed();
        }
        test_stop_point("unzipped");
        // The file of the logical name: a soft-link file, never the archive it leads to.
        if (int rc = zentu_delete_file(name.c_str()))
            std::fprintf(stderr, "zentu_delete_file() error: %d\n", rc);
    }
}

void record_initial_files(const std::vector<std::string>& also) {
    std::vector<std::string> names = slot_entries();
    for (const std::string& name : also) {
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    if (!write_name_list(INITIAL_FILE_LIST_TEMP, names)) {
        // A short list would let files of the first start into the output archive.
        std::fprintf(stderr, "failed to write %s\n", INITIAL_FILE_LIST_TEMP);
        staging_failed();
    }
    if (int rc = zentu_rename(INITIAL_FILE_LIST_TEMP, INITIAL_FILE_LIST)) {
        std::fprintf(stderr, "zentu_rename() error: %d\n", rc);
        staging_failed();
    }
}

void load_initial_files(std::vector<std::string>& names) {
    names.clear();
    FILE* f = open_with_retry(INITIAL_FILE_LIST, "r");
    if (!f)
        return;
    std::string line;
    while (read_line(f, line)) {
        trim_whitespace(line);
        names.push_back(line);
    }
    std::fclose(f);
}

void collect_output_files(const JOB_DESC& job, std::vector<std::string>& names) {
    names.clear();
    std::vector<std::string> initial;
    load_initial_files(initial);
    const std::set<std::string> skip(initial.begin(), initial.end());
    for (const std::string& name : slot_entries()) {
        // A temp.zip left by an interrupted run would be deleted before the kit reads it, and
        // the kit's own temporary files are parts of archives, never output.
        if (skip.count(name) || name == OUTPUT_ARCHIVE_TEMP || zip_kit_temporary_name(name))
            continue;
        if (matches_a_pattern(job, name))
            names.push_back(name);
    }
}

void pack_output_archive(const JOB_DESC& job) {
    if (job.output_archive.empty())
        return;
    // The client may have put a soft-link file of the archive's name into the slot: the
    // archive exists when the file it leads to does, not when the link file does.
    std::string path;
    zentu_follow_soft_link(job.output_archive.c_str(), path);
    if (refuse_waiting_file("output archive", path.c_str()))
        staging_failed();
    if (file_exists(path.c_str()))
        return;
    std::vector<std::string> files;
    collect_output_files(job, files);
    if (int rc = zentu_zip(ZIP_CREATE, OUTPUT_ARCHIVE_TEMP, &files)) {
        std::fprintf(stderr, "zentu_zip() failed: %d\n", rc);
        if (files.empty())
            report_unmatched_patterns(job);
        staging_failed();
    }
    test_stop_point("packed");
    if (int rc = zentu_rename(OUTPUT_ARCHIVE_TEMP, path.c_str())) {
        std::fprintf(stderr, "failed to rename temp.zip: %d\n", rc);
        staging_failed();
    }
}
