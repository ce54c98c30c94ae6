// The job's own progress, wrapper_checkpoint.txt in the slot directory: one line "%d %f\n" with
// the number of tasks finished, counted from the first, and the CPU seconds of all work up to
// the last checkpoint. The file is replaced as a whole, through a temporary file beside it that
// is synced before the rename, so a crash leaves either the old line or the new one.
#pragma once

inline constexpr const char* CHECKPOINT_FILE_NAME = "wrapper_checkpoint.txt";
// Suffix of the temporary file beside the checkpoint file while it is written.
inline constexpr const char* CHECKPOINT_TEMP_SUFFIX = ".temp";

// Reads the line with "%d %lf". Both outputs are set to 0 first and keep it unless both fields
// convert. 0, or -108 (ERR_FOPEN) when the file cannot be opened.
int load_checkpoint_file(const char* path, int& ntasks_completed, double& cpu_seconds);
int load_checkpoint(int& ntasks_completed, double& cpu_seconds);

// Replaces the file with one line, with one attempt at the rename (another process may hold
// the file open on Windows; the driver's loop must not wait for it). 0; otherwise the file is
// left as it was and the result is -108 (ERR_FOPEN), -105 (ERR_FWRITE), -216 (ERR_FFLUSH) or
// -217 (ERR_FSYNC), with no temporary file left, or the positive system error code of the
// rename, with the new line waiting whole in the temporary file. Never written in place.
int write_checkpoint_file(const char* path, int ntasks_completed, double cpu_seconds);

// One more attempt to move a waiting temporary file into place: 0, or the positive system
// error code of the rename (the line keeps waiting).
int replace_checkpoint_file(const char* path);
