// Trickle messages and upload files between the test application and a client played by the
// test: the trickle-up file and its notice, upload requests sharing one notice, upload status
// files and their results, and trickle-down files found after the client's notice.
#include <gtest/gtest.h>

#include "files/file_system.h"
#include "tests/runtime/runtime_slot.h"

namespace {

// The messages of trickle_up_out over the given seconds, one after the other.
std::string notices_during(RUNTIME_SLOT& slot, double seconds) {
    std::string all;
    const double end = wall_clock_seconds() + seconds;
    wait_until(
        [&] {
            char buffer[SHM_CHANNEL_SIZE];
            if (channel_receive(&slot.segment->trickle_up_out, buffer))
                all += buffer;
            return wall_clock_seconds() > end;
        },
        seconds + 5);
    return all;
}

TEST(RuntimeTrickle, TrickleUpFileAndOneNoticeForTwoUploads) {
    RUNTIME_SLOT slot("trickle_up");
    APP_INIT_DATA aid;
    ASSERT_TRUE(slot.prepare_client(aid, true));
    // A notice that the client has not taken keeps the slot full: the new ones wait.
    ASSERT_TRUE(channel_send(&slot.segment->trickle_up_out, "unread"));
    ASSERT_TRUE(slot.start({"opt",        "auto_status=0",
                            "init",       "trickle_up",
                            "empty",      "",
                            "mark",       "empty_sent",
                            "wait_file",  "go",
                            "trickle_up", "progress",
                            "abc",        "request_upload",
                            "out.dat",    "request_upload",
                            "log.txt",    "mark",
                            "sent",       "wait_file",
                            "done",       "finish",
                            "0"}));
    ASSERT_TRUE(slot.wait_output("mark empty_sent"));
    EXPECT_NE(slot.output().find("trickle_up -103\n"), std::string::npos) << slot.output();
    EXPECT_EQ(read_file_text(slot.path("trickle_up.xml")), "<variety>empty</variety>\n");
    ASSERT_TRUE(write_file_text(slot.path("go"), ""));

    ASSERT_TRUE(slot.wait_output("mark sent"));
    EXPECT_NE(slot.output().find("trickle_up 0\nrequest_upload 0\nrequest_upload 0\n"),
              std::string::npos)
        << slot.output();
    EXPECT_EQ(read_file_text(slot.path("trickle_up.xml")), "<variety>progress</variety>\nabc");
    EXPECT_EQ(file_exists(slot.path("zentu_ufr_out.dat").c_str()), 1);
    EXPECT_EQ(read_file_text(slot.path("zentu_ufr_log.txt")), "");

    char buffer[SHM_CHANNEL_SIZE];
    ASSERT_TRUE(channel_receive(&slot.segment->trickle_up_out, buffer));
    EXPECT_STREQ(buffer, "unread");
    // One notice for the trickle-up file and both requests, and nothing after it.
    EXPECT_EQ(notices_during(slot, 3), "<have_new_trickle_up/>\n<have_new_upload_file/>\n");
    ASSERT_TRUE(write_file_text(slot.path("done"), ""));
    EXPECT_EQ(slot.wait_exit(), 0);
}

TEST(RuntimeTrickle, TrickleUpRefusedWhenOff) {
    RUNTIME_SLOT slot("trickle_off");
    ASSERT_TRUE(slot.start({"opt", "trickle_up_enabled=0", "init", "trickle_up", "v", "t"}));
    EXPECT_EQ(slot.wait_exit(), 0);
    EXPECT_NE(slot.output().find("trickle_up -191\n"), std::string::npos) << slot.output();
    EXPECT_EQ(file_exists(slot.path("trickle_up.xml").c_str()), 0);
}

TEST(RuntimeTrickle, UploadResultsAndTrickleDownAfterNotices) {
    RUNTIME_SLOT slot("trickle_down");
    APP_INIT_DATA aid;
    ASSERT_TRUE(slot.prepare_client(aid, true));
    ASSERT_TRUE(slot.start({"opt",
                            "auto_status=0",
                            "init",
                            "trickle_down",
                            "wait_file",
                            "msg_trickle_down_1",
                            "trickle_down",
                            "mark",
                            "looked",
                            "wait_trickle_down",
                            "trickle_down",
                            "wait_upload",
                            "out.dat",
                            "wait_upload",
                            "hex.dat",
                            "upload_result",
                            "other.dat",
                            "upload_result",
                            "bad.dat",
                            "upload_result",
                            "big.dat",
                            "finish",
                            "0"}));
    // The first receive scans and finds nothing; later ones do not look until a notice.
    ASSERT_TRUE(slot.wait_output("trickle_down 0"));
    ASSERT_TRUE(write_file_text(slot.path("msg_trickle_down_1"), "<msg/>"));
    ASSERT_TRUE(slot.wait_output("mark looked"));
    EXPECT_NE(slot.output().find("trickle_down 0 \ntrickle_down 0 \nmark looked"),
              std::string::npos)
        << slot.output();
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::trickle_down_in, "<have_trickle_down/>"));
    // The flag stays set: the same file is found again.
    ASSERT_TRUE(
        slot.wait_output("trickle_down 1 msg_trickle_down_1\n"
                         "trickle_down 1 msg_trickle_down_1\n"))
        << slot.output();

    ASSERT_TRUE(write_file_text(slot.path("zentu_ufs_out.dat"), "<status>0</status>\n"));
    ASSERT_TRUE(write_file_text(slot.path("zentu_ufs_hex.dat"), "<status>0x1F</status>\n"));
    ASSERT_TRUE(write_file_text(slot.path("zentu_ufs_bad.dat"), "no status here\n"));
    // Beyond the 32 bits of a status: not a result, least of all 0 (success).
    ASSERT_TRUE(write_file_text(slot.path("zentu_ufs_big.dat"), "<status>4294967296</status>\n"));
    ASSERT_TRUE(slot.send(&SHM_SEGMENT::trickle_down_in, "<upload_file_status/>"));
    EXPECT_EQ(slot.wait_exit(), 0);
    EXPECT_NE(slot.output().find("upload out.dat 0\nupload hex.dat 31\nupload other.dat -161\n"
                                 "upload bad.dat -161\nupload big.dat -161\n"),
              std::string::npos)
        << slot.output();
    EXPECT_NE(slot.stderr_text().find(" handle_upload_file_status: can't parse no status here\n"),
              std::string::npos)
        << slot.stderr_text();
    EXPECT_NE(slot.stderr_text().find(" handle_upload_file_status: can't parse "
                                      "<status>4294967296</status>\n"),
              std::string::npos)
        << slot.stderr_text();
    // The runtime deletes none of the exchange's files.
    EXPECT_EQ(file_exists(slot.path("zentu_ufs_out.dat").c_str()), 1);
    EXPECT_EQ(file_exists(slot.path("msg_trickle_down_1").c_str()), 1);
}

}  // namespace
