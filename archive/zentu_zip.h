// The archive interface of the job runner: one entry that packs a list of files into an
// archive or unpacks an archive, by handing the ZIP kit an argument vector as a command line.
#pragma once

#include <string>
#include <vector>

constexpr int ZIP_CREATE = 1;
constexpr int ZIP_EXTRACT = 0;  // any mode other than ZIP_CREATE extracts

// ZIP_CREATE: deletes an existing file at archive_path, then runs
//   zip -j9q ARCHIVE FILE...
// Other modes: when no file archive_path exists the result is 2 and nothing is run; otherwise
//   unzip -oq ARCHIVE            (files absent or not exactly one name: the current directory)
//   unzip -oq ARCHIVE -dDIR      (files holds exactly one name, DIR)
// Returns 0 on success, else the kit's exit code (or 2 for a missing archive to extract).
int zentu_zip(int mode, const std::string& archive_path, const std::vector<std::string>* files);

// The argument vector zentu_zip hands to the kit (entry 0 the program name), for inspection.
std::vector<std::string> zentu_zip_arguments(int mode, const std::string& archive_path,
                                             const std::vector<std::string>* files);
