// The ZIP kit's two command entries. Each takes an argument vector as a command line gives it
// (argv[0] the program name, argv[argc] null) and returns the exit code of the command-line
// program of that name: 0 success, 1 warnings only, and the error codes documented below.
#pragma once

#include <string>

// The kit's temporary files, each beside what it becomes: PREFIX, a process number, '_', an
// attempt number, ".tmp". The archive being written, and each file being unpacked.
inline constexpr const char* ZIP_KIT_PACK_TEMP_PREFIX = "zentu_zip_";
inline constexpr const char* ZIP_KIT_UNPACK_TEMP_PREFIX = ".zentu_unzip_";

// Whether a file name is one the kit gives its temporary files. Such a file that outlives the
// kit's run is a leftover of a run that was killed: never an input, an output or a result.
bool zip_kit_temporary_name(const std::string& name);

// zip [-0..-9] [-j] [-q] ARCHIVE FILE...
// Creates ARCHIVE (".zip" is added when the name has no suffix) or updates it: entries of the
// same name are replaced, others kept. -j stores names without their directory part, -0 to -9
// set the deflate level (6 by default; 0 stores), -q is quiet.
// Results: 0 done, 3 the existing archive is damaged, 11 a file could not be read completely,
// 12 nothing to do, 14 the archive could not be written, 15 the archive could not be created,
// 16 bad arguments (unknown option, repeated entry name), 18 a named file could not be opened.
int zip_main(int argc, char** argv);

// unzip [-o|-n] [-q[q]] [-t|-l] ARCHIVE [MEMBER...] [-d DIR | -dDIR]
// Extracts ARCHIVE (also ARCHIVE.zip, ARCHIVE.ZIP) into the current directory or DIR (created as
// needed), only members matching the MEMBER patterns (* and ?) when given. -o overwrites
// existing files, -n never does (otherwise unzip asks on standard input), -t tests, -l lists.
// Entry names lose absolute and drive parts and ".." components, with a warning; symbolic-link
// entries are skipped with a warning; nothing is written outside the target or through a link.
// Results: 0 done, 1 warnings, 2 damaged data (bad CRC, invalid compressed data), 3 damaged
// archive structure, 9 archive not found or not a ZIP file, 10 bad options, 11 no matching
// members, 50 the disk is full or a file cannot be written.
int unzip_main(int argc, char** argv);
