// Archive staging of a job in the slot directory (the working directory): the input archives
// of unzip_input are unpacked before the checkpoint is read, the names present at the first
// start are kept in "initial_file_list", and after the last task every new file whose name
// matches a zip_output pattern is packed into the output archive. The operations that end the
// process on failure write their message to the standard error stream (no time-stamp prefix)
// and exit with code 1 without finishing the runtime.
#pragma once

#include <string>
#include <vector>

#include "wrapper/task.h"

// The names present at the first start, one a line, and the file it is written to first.
inline constexpr const char* INITIAL_FILE_LIST = "initial_file_list";
inline constexpr const char* INITIAL_FILE_LIST_TEMP = "initial_file_list_temp";
// The output archive while it is built; then moved to the archive's path.
inline constexpr const char* OUTPUT_ARCHIVE_TEMP = "temp.zip";
// The exit code of every staging failure.
inline constexpr int EXIT_STAGING_FAILED = 1;

// Removes the ZIP kit's temporary files that a killed run left in the slot, each with a line on
// the standard error stream.
void remove_kit_leftovers();

// Removes the kit's leftovers (remove_kit_leftovers), then unpacks each input archive that is
// present in the slot (by its logical name, resolved
// through a soft-link file) into the slot, then deletes the file of the logical name, so a
// later start skips it. Absent names are skipped silently. Exits on a failed extraction.
void extract_input_archives(const JOB_DESC& job);

// Writes the names of the slot's entries, in scan order, and then each name of also that is not
// among them (a file that the start is about to write), to INITIAL_FILE_LIST through
// INITIAL_FILE_LIST_TEMP. Exits when the list cannot be written or put in place.
void record_initial_files(const std::vector<std::string>& also = {});

// The names of INITIAL_FILE_LIST, trimmed; empty when the file cannot be opened.
void load_initial_files(std::vector<std::string>& names);

// The slot's entries, in scan order, that are not initial files and that one of the job's
// patterns matches anywhere in the name. OUTPUT_ARCHIVE_TEMP is never one of them: it is the
// archive being built.
void collect_output_files(const JOB_DESC& job, std::vector<std::string>& names);

// Builds the output archive (names without directory part) when the job has one and it does
// not exist yet. Exits when the archive cannot be built or moved to its path.
void pack_output_archive(const JOB_DESC& job);
