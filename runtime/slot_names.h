// The names of the files by which the runtime and its client speak through the slot directory:
// the init data, the slot's lock, the two end markers and the prefixes of the upload requests
// and results. The
// runtime writes or reads them on the application's side; a client (the mini client of tools/)
// on the other.
#pragma once

inline constexpr const char* RUNTIME_INIT_DATA_FILE = "init_data.xml";  // written by the client
inline constexpr const char* RUNTIME_LOCK_FILE = "zentu_lockfile";
inline constexpr const char* RUNTIME_FINISH_MARKER = "zentu_finish_called";
inline constexpr const char* RUNTIME_TEMPORARY_EXIT_MARKER = "zentu_temporary_exit";
// An empty file "zentu_ufr_" + logical name asks the client to upload that file; the client
// answers with "zentu_ufs_" + logical name, which holds "<status>N</status>".
inline constexpr const char* RUNTIME_UPLOAD_REQUEST_PREFIX = "zentu_ufr_";
inline constexpr const char* RUNTIME_UPLOAD_STATUS_PREFIX = "zentu_ufs_";
