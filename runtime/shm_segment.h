// The shared-memory segment through which the client and the application exchange their
// run-time messages: eight one-message slots of 1024 bytes, each carrying text in one direction,
// with the slot operations and the create, attach and detach of the named segment.
#pragma once

#include <cstddef>

constexpr int SHM_SEGMENT_SIZE = 8192;  // bytes of the whole segment
constexpr int SHM_CHANNEL_SIZE = 1024;  // bytes of one slot
constexpr int SHM_NUM_CHANNELS = 8;
constexpr int SHM_MESSAGE_MAX = 1022;  // characters of text a slot stores; longer text is cut
constexpr int SHM_NAME_MAX = 512;      // bytes of a segment name with its NUL

// One slot. Invariants of the hand-over, with no lock between the two processes:
// - exactly one side writes a slot and the other reads it;
// - the sender writes only into an empty slot, stores the whole text, then sets `full`;
// - the receiver reads only a full slot, copies the whole text, then clears `full`.
// `full` is stored with release order and loaded with acquire order, so the text is complete
// when the other side sees the flag change, on any processor.
struct SHM_CHANNEL {
    unsigned char full;               // 0 empty; written as 1, any non-zero value is full
    char text[SHM_CHANNEL_SIZE - 1];  // message text, NUL-terminated, at most 1022 chars
};

// The whole segment, laid end to end from offset 0, with no header. The comment of each slot
// gives its direction as the application sees it.
struct SHM_SEGMENT {
    SHM_CHANNEL control_in;       // client to application: suspend, resume, quit, abort, ...
    SHM_CHANNEL reserved_1;       // the client's; the application never touches it
    SHM_CHANNEL reserved_2;       // the client's; the application never touches it
    SHM_CHANNEL graphics_out;     // application to client: graphics URL, remote desktop address
    SHM_CHANNEL heartbeat_in;     // client to application: heartbeat, working-set sizes
    SHM_CHANNEL status_out;       // application to client: status reports
    SHM_CHANNEL trickle_up_out;   // application to client: trickle-up and upload notices
    SHM_CHANNEL trickle_down_in;  // client to application: trickle-down and upload results
};

static_assert(sizeof(SHM_CHANNEL) == SHM_CHANNEL_SIZE);
static_assert(offsetof(SHM_CHANNEL, full) == 0);
static_assert(offsetof(SHM_CHANNEL, text) == 1);
static_assert(sizeof(SHM_SEGMENT) == SHM_SEGMENT_SIZE);
static_assert(sizeof(SHM_SEGMENT) == SHM_NUM_CHANNELS * SHM_CHANNEL_SIZE);
static_assert(offsetof(SHM_SEGMENT, control_in) == 0);
static_assert(offsetof(SHM_SEGMENT, reserved_1) == 1024);
static_assert(offsetof(SHM_SEGMENT, reserved_2) == 2048);
static_assert(offsetof(SHM_SEGMENT, graphics_out) == 3072);
static_assert(offsetof(SHM_SEGMENT, heartbeat_in) == 4096);
static_assert(offsetof(SHM_SEGMENT, status_out) == 5120);
static_assert(offsetof(SHM_SEGMENT, trickle_up_out) == 6144);
static_assert(offsetof(SHM_SEGMENT, trickle_down_in) == 7168);

// Slot operations. `buffer` of channel_receive holds SHM_CHANNEL_SIZE bytes.

// Puts the text (cut to 1022 characters) into an empty slot and marks it full. A full slot is
// left as it is and the call returns false: the message is not kept anywhere.
bool channel_send(SHM_CHANNEL* slot, const char* text);

// Like channel_send, but also over a full slot, whose unread message is lost.
void channel_force_send(SHM_CHANNEL* slot, const char* text);

// Copies the message of a full slot into buffer (at most 1022 characters and the NUL, even when
// the sender left no NUL) and empties the slot. An empty slot gives false and buffer is untouched.
bool channel_receive(SHM_CHANNEL* slot, char* buffer);

// Whether the slot holds no message.
bool channel_is_empty(const SHM_CHANNEL* slot);

// Sets all 8192 bytes to 0, so that every slot is empty. For the creating side.
void segment_clear(SHM_SEGMENT* segment);

// Segment operations.

// The native mapping behind an attached or created segment; opaque outside the platform layer.
struct SHM_MAPPING;

// Opens the segment of this name and, when address is not null, maps all of it there. On Windows
// "Global\\" + name is tried first, then the plain name; on POSIX the shared-memory object is "/"
// + name. A mapping whose view cannot be mapped counts as a failed attach (null, address null),
// and on POSIX so does an object smaller than a segment, which its creator has not sized yet.
SHM_MAPPING* shm_attach(const char* name, void** address);

// The system error code of the calling thread's last failed shm_attach (errno on POSIX, the
// Win32 error code on Windows), so that a caller can tell a segment that is not there from a
// shortage of memory or handles; 0 when no system call failed (a name too long, an object not
// sized yet).
int shm_attach_error();

// Creates a new segment of size bytes, zero-filled, and maps it at *address (when address is not
// null). Never joins an existing segment: when the name is taken the result is null. With
// try_global set, Windows first tries the "Global\\" name and falls back to the plain name when
// that is refused; POSIX has one namespace and ignores it. Only the creating user may open the
// segment.
SHM_MAPPING* shm_create(const char* name, size_t size, void** address, bool try_global);

// Unmaps the view when address is not null and closes the mapping; returns 0. The name goes
// away with the creator's mapping (on Windows once no process holds it any more).
int shm_detach(SHM_MAPPING* mapping, void* address);

// The segment name the runtime uses: "shm_" + comm_obj_name of the init data. Returns 0, or -1
// when the name does not fit in size bytes (then out holds an empty string).
int shm_segment_name(const char* comm_obj_name, char* out, size_t size);

// The runtime's record of its attachment, kept for the life of the process. Both fields are
// null in standalone mode, in which no slot is ever touched.
struct CLIENT_LINK {
    SHM_SEGMENT* segment = nullptr;  // base address of the mapped segment
    SHM_MAPPING* mapping = nullptr;  // the opened mapping; never closed before the process ends
};

// Attaches to the segment "shm_" + comm_obj_name. Returns 0, or -1 with link left empty.
int client_link_attach(const char* comm_obj_name, CLIENT_LINK& link);
