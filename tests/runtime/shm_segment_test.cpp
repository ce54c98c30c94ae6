// The named segment between two processes: this test program plays the creating client and
// starts itself again as the attaching application.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "runtime/shm_segment.h"
#include "tests/common/spawn.h"
#include "tests/common/test_support.h"
#include "tests/common/wait_until.h"

namespace {

constexpr int ATTACH_FAILED = 3;
constexpr int TIMED_OUT = 4;
constexpr int SEND_REFUSED = 5;

// A name no other test run on the machine uses at the same time.
std::string unique_name() {
    static std::mt19937_64 rng(std::random_device{}());
    return "zentu_test_" + std::to_string(rng() % 1000000000000ULL);
}

// The creating side's segment, detached at the end of the test.
struct CreatedSegment {
    SHM_MAPPING* mapping = nullptr;
    SHM_SEGMENT* seg = nullptr;
    std::string name = unique_name();

    bool create(bool try_global) {
        void* address = nullptr;
        mapping = shm_create(name.c_str(), SHM_SEGMENT_SIZE, &address, try_global);
        seg = static_cast<SHM_SEGMENT*>(address);
        return mapping && seg;
    }
    void detach() {
        if (mapping)
            shm_detach(mapping, seg);
        mapping = nullptr;
        seg = nullptr;
    }
    ~CreatedSegment() { detach(); }
};

std::string received(SHM_CHANNEL* slot, double seconds) {
    char buffer[SHM_CHANNEL_SIZE];
    if (!wait_until([&] { return channel_receive(slot, buffer); }, seconds))
        return "(nothing arrived)";
    return buffer;
}

}  // namespace

static int echo_messages(SHM_SEGMENT* seg) {
    char buffer[SHM_CHANNEL_SIZE];
    for (;;) {
        if (!wait_until([&] { return channel_receive(&seg->control_in, buffer); }, 120))
            return TIMED_OUT;
        if (std::strcmp(buffer, "<quit/>") == 0)
            return 0;
        if (!wait_until([&] { return channel_is_empty(&seg->status_out); }, 120))
            return TIMED_OUT;
        if (!channel_send(&seg->status_out, buffer))
            return SEND_REFUSED;
    }
}

// The application side: echoes every control_in message into status_out until "<quit/>".
ZENTU_TEST_HELPER(echo) {
    void* address = nullptr;
    SHM_MAPPING* mapping = shm_attach(argv[1], &address);
    if (!mapping || !address)
        return ATTACH_FAILED;
    int rc = echo_messages(static_cast<SHM_SEGMENT*>(address));
    shm_detach(mapping, address);
    return rc;
}

// Attaches, and for a creator's zeroed segment checks that every byte is 0.
ZENTU_TEST_HELPER(probe) {
    void* address = nullptr;
    SHM_MAPPING* mapping = shm_attach(argv[1], &address);
    if (!mapping || !address)
        return ATTACH_FAILED;
    const unsigned char* bytes = static_cast<const unsigned char*>(address);
    for (int i = 0; i < SHM_SEGMENT_SIZE; i++)
        if (bytes[i] != 0)
            return 6;
    return shm_detach(mapping, address);
}

namespace {

int run_probe(const std::string& name) {
    SPAWNED_PROCESS p;
    if (spawn_helper("probe", {name}, p) != 0)
        return -1;
    if (!wait_process(p, 120)) {
        kill_process(p);
        return -2;
    }
    return p.exit_code;
}

class SegmentBetweenProcesses : public testing::TestWithParam<bool> {};

}  // namespace

TEST_P(SegmentBetweenProcesses, MessagesTravelBothWaysUnderTheSlotRules) {
    CreatedSegment s;
    ASSERT_TRUE(s.create(GetParam()));

    // Before the application runs: the second send finds the slot full and is lost, a forced
    // send replaces the unread message.
    ASSERT_TRUE(channel_send(&s.seg->control_in, "<first/>"));
    EXPECT_FALSE(channel_send(&s.seg->control_in, "<second/>"));
    channel_force_send(&s.seg->control_in, "<third/>");

    SPAWNED_PROCESS app;
    ASSERT_EQ(spawn_helper("echo", {s.name}, app), 0);
    EXPECT_EQ(received(&s.seg->status_out, 120), "<third/>");

    std::string exact(SHM_MESSAGE_MAX, 'e');
    exact.back() = 'Z';
    ASSERT_TRUE(wait_until([&] { return channel_send(&s.seg->control_in, exact.c_str()); }, 120));
    EXPECT_EQ(received(&s.seg->status_out, 120), exact);

    std::string over = std::string(SHM_MESSAGE_MAX, 'o') + "X";
    ASSERT_TRUE(wait_until([&] { return channel_send(&s.seg->control_in, over.c_str()); }, 120));
    EXPECT_EQ(received(&s.seg->status_out, 120), over.substr(0, SHM_MESSAGE_MAX));

    ASSERT_TRUE(wait_until([&] { return channel_send(&s.seg->control_in, "<quit/>"); }, 120));
    ASSERT_TRUE(wait_process(app, 120));
    EXPECT_EQ(app.exit_code, 0);
    EXPECT_TRUE(channel_is_empty(&s.seg->status_out));  // nothing else was sent
}

TEST_P(SegmentBetweenProcesses, NewSegmentIsZeroAndGoneAfterDetach) {
    CreatedSegment s;
    ASSERT_TRUE(s.create(GetParam()));
    EXPECT_EQ(run_probe(s.name), 0);
    s.detach();
    EXPECT_EQ(run_probe(s.name), ATTACH_FAILED);
}

TEST_P(SegmentBetweenProcesses, CreateRefusesAnExistingName) {
    // On Windows the plain and the "Global\\" names are two namespaces; a name is refused
    // in the namespace that the same try_global reaches.
    CreatedSegment s;
    ASSERT_TRUE(s.create(GetParam()));
    ASSERT_TRUE(channel_send(&s.seg->trickle_down_in, "<kept/>"));
    void* address = reinterpret_cast<void*>(&s);
    EXPECT_EQ(shm_create(s.name.c_str(), SHM_SEGMENT_SIZE, &address, GetParam()), nullptr);
    EXPECT_EQ(address, nullptr);
    // The existing segment is still attachable and unchanged.
    SHM_MAPPING* other = shm_attach(s.name.c_str(), &address);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(received(&static_cast<SHM_SEGMENT*>(address)->trickle_down_in, 1), "<kept/>");
    EXPECT_EQ(shm_detach(other, address), 0);
}

INSTANTIATE_TEST_SUITE_P(TryGlobal, SegmentBetweenProcesses, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "global_first" : "plain_name";
                         });

TEST(Segment, ClientLinkAttachesUnderShmPrefix) {
    std::string comm_obj_name = unique_name();
    void* address = nullptr;
    SHM_MAPPING* created =
        shm_create(("shm_" + comm_obj_name).c_str(), SHM_SEGMENT_SIZE, &address, false);
    ASSERT_NE(created, nullptr);
    CLIENT_LINK link;
    ASSERT_EQ(client_link_attach(comm_obj_name.c_str(), link), 0);
    ASSERT_NE(link.segment, nullptr);
    ASSERT_TRUE(channel_send(&link.segment->status_out, "<status/>"));
    EXPECT_EQ(received(&static_cast<SHM_SEGMENT*>(address)->status_out, 1), "<status/>");
    shm_detach(link.mapping, link.segment);
    shm_detach(created, address);
}

TEST(Segment, AttachToUnknownNameFails) {
    void* address = reinterpret_cast<void*>(&address);
    EXPECT_EQ(shm_attach(unique_name().c_str(), &address), nullptr);
    EXPECT_EQ(address, nullptr);
}
