// The client settings that crash reports and the stack walker need, as the diagnostics collect
// them at setup from the init data file of the slot directory.
#pragma once

#include <cstdio>

constexpr int DIAG_PATH_SIZE = 4096;  // client data and install directory
constexpr int DIAG_SHORT_SIZE = 256;  // symbol store, proxy address, proxy server name
constexpr int DIAG_LINE_SIZE = 256;   // one read of init_data.xml: at most 255 characters

struct DIAG_CLIENT_SETTINGS {
    char client_dir[DIAG_PATH_SIZE];      // <zentu_dir>
    char symbol_store[DIAG_SHORT_SIZE];   // <symstore>
    bool proxy_enabled;                   // <use_http_proxy/> present
    char proxy_address[DIAG_SHORT_SIZE];  // "server:port", only when proxy_enabled
};

// Empties every field.
void clear_client_settings(DIAG_CLIENT_SETTINGS& settings);

// Reads init_data.xml from f line by line (at most 255 characters a read) up to end of file or
// the line holding "</app_init_data>", filling the fields found. The port is converted with
// automatic base (0x hexadecimal, leading 0 octal) and kept only when it converts; it is 0
// otherwise. Fields not found are left as they were.
void read_client_settings(FILE* f, DIAG_CLIENT_SETTINGS& settings);
