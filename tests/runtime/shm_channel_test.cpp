// The slot convention of the segment, on a segment in the test's own memory: what a sender may
// put into a slot, what the receiver gets, and what stays untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/shm_segment.h"

namespace {

// Each test gets its own fixture, so no message carries over from one test to the next. The braces
// zero seg, which leaves every slot empty, while buffer starts uninitialised: a test that checks
// for untouched bytes has to fill it first.
struct ChannelTest : testing::Test {
    SHM_SEGMENT seg{};
    char buffer[SHM_CHANNEL_SIZE];
};

// Lengths in characters without the NUL; arrives is smaller than sent only when the text is cut.
struct LengthCase {
    size_t sent;
    size_t arrives;
};

std::string length_case_name(const LengthCase& c) {
    return "Sent" + std::to_string(c.sent) + "Arrives" + std::to_string(c.arrives);
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LengthCase; otherwise a failure may print the parameter as raw bytes.
void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << length_case_name(c);
}

// WithParamInterface adds GetParam() to the existing fixture without bringing in a second
// testing::Test base, as TestWithParam would.
class ChannelLength : public ChannelTest, public testing::WithParamInterface<LengthCase> {};

}  // namespace

TEST_P(ChannelLength, TextArrivesWholeOrCutTo1022) {
    std::string text;
    // The repeating alphabet makes lost or shifted characters visible, which a run of one letter
    // would hide.
    for (size_t i = 0; i < GetParam().sent; i++)
        text += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(channel_send(&seg.control_in, text.c_str()));
    EXPECT_EQ(seg.control_in.full, 1);
    ASSERT_TRUE(channel_receive(&seg.control_in, buffer));
    // With 1023 sent, substr keeps indices 0 to 1021, so the expected text ends in 'h' (1021 % 26
    // is 7).
    EXPECT_EQ(std::string(buffer), text.substr(0, GetParam().arrives));
    EXPECT_TRUE(channel_is_empty(&seg.control_in));
}

INSTANTIATE_TEST_SUITE_P(Lengths, ChannelLength,
                         testing::Values(LengthCase{0, 0}, LengthCase{1, 1}, LengthCase{1021, 1021},
                                         LengthCase{1022, 1022}, LengthCase{1023, 1022},
                                         LengthCase{1024, 1022}, LengthCase{5000, 1022}),
                         [](const auto& info) { return length_case_name(info.param); });

TEST_F(ChannelTest, SecondSendOnFullSlotIsRefusedAndLost) {
    ASSERT_TRUE(channel_send(&seg.status_out, "<first/>"));
    EXPECT_FALSE(channel_send(&seg.status_out, "<second/>"));
    ASSERT_TRUE(channel_receive(&seg.status_out, buffer));
    EXPECT_STREQ(buffer, "<first/>");
    // The slot is empty after one receive, so the refused message was not queued behind the first.
    EXPECT_FALSE(channel_receive(&seg.status_out, buffer));
    // Once emptied the slot takes the next message.
    EXPECT_TRUE(channel_send(&seg.status_out, "<third/>"));
}

TEST_F(ChannelTest, ForceSendReplacesUnreadMessage) {
    // The old text is longer than the new one, so a missing terminator would show its tail after
    // "<new/>".
    ASSERT_TRUE(channel_send(&seg.heartbeat_in, "<old message that is longer/>"));
    channel_force_send(&seg.heartbeat_in, "<new/>");
    ASSERT_TRUE(channel_receive(&seg.heartbeat_in, buffer));
    EXPECT_STREQ(buffer, "<new/>");
    EXPECT_FALSE(channel_receive(&seg.heartbeat_in, buffer));
}

TEST_F(ChannelTest, ReceiveOnEmptySlotLeavesBufferAlone) {
    std::memset(buffer, 'Q', sizeof buffer);
    EXPECT_FALSE(channel_receive(&seg.trickle_down_in, buffer));
    for (char c : buffer)
        ASSERT_EQ(c, 'Q');
}

TEST_F(ChannelTest, AnyNonZeroFlagIsFullAndUnterminatedTextIsCut) {
    // A peer may set the flag to any non-zero value and leave no NUL in the text.
    seg.control_in.full = 0x7f;
    // This overwrites the last byte of text too, leaving no NUL for the receiver to stop at.
    std::memset(seg.control_in.text, 'x', sizeof seg.control_in.text);
    EXPECT_FALSE(channel_is_empty(&seg.control_in));
    EXPECT_FALSE(channel_send(&seg.control_in, "<mine/>"));
    std::memset(buffer, 'Q', sizeof buffer);
    ASSERT_TRUE(channel_receive(&seg.control_in, buffer));
    EXPECT_EQ(std::string(buffer), std::string(SHM_MESSAGE_MAX, 'x'));
    EXPECT_EQ(buffer[SHM_CHANNEL_SIZE - 1], 'Q');  // nothing written past text and NUL
    EXPECT_EQ(seg.control_in.full, 0);
}

TEST_F(ChannelTest, SlotsAreIndependentAndClearEmptiesEverySlot) {
    ASSERT_TRUE(channel_send(&seg.graphics_out, "<web_graphics_url>u</web_graphics_url>"));
    EXPECT_TRUE(channel_is_empty(&seg.reserved_2));
    EXPECT_TRUE(channel_is_empty(&seg.heartbeat_in));
    EXPECT_TRUE(channel_send(&seg.heartbeat_in, "<heartbeat/>"));
    // Dirties a slot that no send here has touched, so the byte check also covers it.
    std::memset(&seg.reserved_1, 0x55, sizeof seg.reserved_1);
    segment_clear(&seg);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&seg);
    for (int i = 0; i < SHM_SEGMENT_SIZE; i++)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    EXPECT_TRUE(channel_is_empty(&seg.graphics_out));
}

TEST(ClientLink, SegmentNameIsShmPlusCommObjName) {
    char name[SHM_NAME_MAX];
    ASSERT_EQ(shm_segment_name("abc_123", name, sizeof name), 0);
    EXPECT_STREQ(name, "shm_abc_123");
    // Eight bytes hold "shm_", three more characters and the NUL, so "abc" below just fits.
    char small[8];
    EXPECT_EQ(shm_segment_name("abcd", small, sizeof small), -1);  // "shm_abcd" needs 9
    // The array was never initialised, so the empty string shows that the failed call wrote a
    // terminator.
    EXPECT_STREQ(small, "");
    ASSERT_EQ(shm_segment_name("abc", small, sizeof small), 0);
    EXPECT_STREQ(small, "shm_abc");
}

TEST(ClientLink, NoSegmentMeansStandalone) {
    CLIENT_LINK link;
    link.segment = reinterpret_cast<SHM_SEGMENT*>(&link);  // stale value must be cleared
    EXPECT_EQ(client_link_attach("zentu_no_such_segment_anywhere", link), -1);
    EXPECT_EQ(link.segment, nullptr);
    EXPECT_EQ(link.mapping, nullptr);
}
