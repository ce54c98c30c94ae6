// The runtime's attachment to the client's segment: the segment name formed from the init data
// and the CLIENT_LINK record kept for the life of the process.
#include <cstdio>

#include "runtime/shm_segment.h"

int shm_segment_name(const char* comm_obj_name, char* out, size_t size) {
    if (!out || size == 0)
        return -1;
    int n = std::snprintf(out, size, "%s%s", "shm_", comm_obj_name ? comm_obj_name : "");
    if (n < 0 || static_cast<size_t>(n) >= size) {
        // A cut name would name some other segment.
        out[0] = 0;
        return -1;
    }
    return 0;
}

int client_link_attach(const char* comm_obj_name, CLIENT_LINK& link) {
    link = CLIENT_LINK{};
    char name[SHM_NAME_MAX];
    if (shm_segment_name(comm_obj_name, name, sizeof name) != 0)
        return -1;
    void* address = nullptr;
    SHM_MAPPING* mapping = shm_attach(name, &address);
    if (!mapping)
        return -1;
    link.mapping = mapping;
    link.segment = static_cast<SHM_SEGMENT*>(address);
    return 0;
}
