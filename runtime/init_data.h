// The init data file "init_data.xml" that the client writes into the slot directory before it
// starts the application: who and where the application is, the job's names and bounds, the
// name of the shared-memory segment, and nested copies of the host description, the proxy
// settings and the global preferences. Also the soft-link files through which logical file
// names resolve, and the project directory path rule.
#pragma once

#include <cstdio>
#include <string>

#include "records/global_prefs.h"
#include "records/host_info.h"
#include "records/proxy_info.h"

// Text fields hold at most size-1 characters and are always terminated. Defaults are those of
// init_data_clear; the reader sets fraction_done_end to 1.0 before it reads.
struct APP_INIT_DATA {
    int major_version;  // client version
    int minor_version;
    int release;
    int app_version;  // version number of the application
    char app_name[256];
    char symstore[256];  // symbol store location
    char acct_mgr_url[256];
    char* project_preferences;  // owned heap text or null; the reader keeps the wrapping tags
    int userid;
    int teamid;
    int hostid;
    char user_name[256];  // entities decoded on reading, encoded on writing
    char team_name[256];  // as user_name
    char project_dir[256];
    char zentu_dir[256];  // the client's data directory
    char wu_name[256];
    char result_name[256];
    char authenticator[256];  // passed through as text; never printed
    int slot;                 // number of the slot directory
    int client_pid;           // 0: not given
    double user_total_credit;
    double user_expavg_credit;
    double host_total_credit;
    double host_expavg_credit;
    double resource_share_fraction;
    HOST_INFO host_info;
    PROXY_INFO proxy_info;
    GLOBAL_PREFS global_prefs;
    double starting_elapsed_time;  // seconds
    bool using_sandbox;
    double rsc_fpops_est;
    double rsc_fpops_bound;
    double rsc_memory_bound;  // bytes
    double rsc_disk_bound;    // bytes
    double computation_deadline;
    double fraction_done_start;  // range onto which the runtime maps fraction done
    double fraction_done_end;
    char gpu_type[64];
    int gpu_device_num;        // -1: none assigned
    int gpu_opencl_dev_index;  // -1: none assigned
    double gpu_usage;
    double ncpus;
    bool vbox_window;
    double checkpoint_period;  // seconds
    char comm_obj_name[256];   // base of the shared-memory segment name
    double wu_cpu_time;        // CPU seconds of earlier runs

    APP_INIT_DATA();
    APP_INIT_DATA(const APP_INIT_DATA& other);
    APP_INIT_DATA& operator=(const APP_INIT_DATA& other);
    ~APP_INIT_DATA();
};

// Stores the defaults; releases nothing (a caller that clears a record holding
// project_preferences frees that text first).
void init_data_clear(APP_INIT_DATA& aid);

// Reads an open init data file. 0, ERR_XML_PARSE, ERR_MALLOC, or what the global-preferences
// reader returns. A wrong first tag leaves the record as it was.
int parse_init_data_file(FILE* f, APP_INIT_DATA& aid);

// Writes the record in the file's form; returns 0.
int init_data_write(FILE* f, const APP_INIT_DATA& aid);

// Resolves a logical file name of the slot directory: when its file's first line holds a
// "<soft_link>" element, the physical name is that element's text, else the logical name
// itself. 0, or ERR_NULL when logical is null.
int zentu_follow_soft_link(const char* logical, char* physical, int physical_size);
int zentu_follow_soft_link(const char* logical, std::string& physical);

// "projects/" + the directory name of the master URL, into out (len bytes).
void zentu_project_dir_path(const char* master_url, char* out, int len);
