// Preparing the slot directory as the client does before it starts the application: the
// directory itself (given or temporary), the job's files copied or soft-linked into it, the
// init data record built from the options, the shared-memory segment under a fresh name, and
// init_data.xml written last, when the segment it names exists.
#pragma once

#include <string>
#include <vector>

#include "runtime/init_data.h"
#include "runtime/shm_segment.h"
#include "tools/zentu_mini_client/client_options.h"

struct SLOT {
    std::string dir;                 // absolute path of the slot directory
    bool temporary = false;          // made by the client below the temporary directory
    std::string comm_obj_name;       // base of the segment name, fresh every run
    SHM_MAPPING* mapping = nullptr;  // the created segment; null once removed
    SHM_SEGMENT* segment = nullptr;  // its mapped address
};

// The init data of the options: the --init-data file or an empty record, with the options'
// values over it. 0, or 2 with error set.
int build_init_data(const CLIENT_OPTIONS& options, APP_INIT_DATA& aid, std::string& error);

// Makes or opens the slot directory and copies and links the job's files into it (--job as
// job.xml). A given directory that another run's wrapper holds is refused; with --fresh an
// earlier run's slot is emptied first, without it an earlier checkpoint gets a note. 0, or 2
// when an input file is missing, two files would get the same name or a file of the slot would
// be lost, 3 when the directory is held or a copy fails; error says which. notes gets lines for
// the user.
int prepare_slot_dir(const CLIENT_OPTIONS& options, SLOT& slot, std::vector<std::string>& notes,
                     std::string& error);

// A comm_obj_name no other run uses: the client's process id, the time and a random number.
std::string fresh_comm_obj_name();

// Creates the segment "shm_" + a fresh comm_obj_name (a new name when one is taken) and writes
// init_data.xml with that name into the slot. 0, or 3 with error set.
int create_segment_and_init_data(SLOT& slot, APP_INIT_DATA& aid, std::string& error);

// Removes the segment (also safe when it is gone already).
void remove_segment(SLOT& slot);

// Removes a temporary slot directory with everything in it; a given one is left alone.
void remove_slot_dir(const SLOT& slot);
