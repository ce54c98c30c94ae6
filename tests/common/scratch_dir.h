// Scratch directories of the tests: a fresh, empty directory of its own below the system's
// temporary directory for each test (or fixture, or helper process), removed with everything in
// it when its record goes. Uses std::filesystem only, so the fuzz targets share it.
#pragma once

#include <string>

// A fresh, empty directory below the system's temporary directory, named zentu_TAG_N with a
// random N, unique per call; empty when none could be made.
std::string make_scratch_dir(const std::string& tag);

// Removes a directory tree with everything in it; errors are ignored, an empty path is left
// alone.
void remove_scratch_dir(const std::string& dir);

// A scratch directory for the record's life: made by the constructor (dir is empty when that
// failed), removed with its contents by the destructor. Declared before whatever works in the
// directory (open files, processes, a working-directory change), it is removed after them.
struct SCRATCH_DIR {
    std::string dir;

    explicit SCRATCH_DIR(const std::string& tag);
    ~SCRATCH_DIR();
    SCRATCH_DIR(const SCRATCH_DIR&) = delete;
    SCRATCH_DIR& operator=(const SCRATCH_DIR&) = delete;

    // dir + "/" + name.
    std::string path(const std::string& name) const;
};
