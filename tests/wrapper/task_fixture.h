// A fixture for the tests of the launch layer: a scratch directory that is the working
// directory while a test runs (the wrapper's slot directory), tasks built from the programs of
// tests/tasks, and an end that leaves no process of the test behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "processes/process_table.h"
#include "tests/common/test_support.h"
#include "tests/common/wait_until.h"
#include "tests/wrapper/wrapper_test_support.h"
#include "wrapper/task.h"
#include "wrapper/task_os.h"
#include "wrapper/task_process.h"

class TaskFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        slot_ = std::make_unique<SLOT_DIR>("task");
        dir = slot_->dir;
        ASSERT_FALSE(dir.empty());
    }

    void TearDown() override {
        end_leftover_processes();
        PROCESS_ID_LIST left;
        wait_until(
            [&] {
                get_process_descendants(current_process_id(), left);
                return left.empty();
            },
            60);
        slot_.reset();
    }

    // The full path of a program of the build, valid whatever the working directory (under
    // Wine the build's paths have no drive letter of their own).
    std::string program(const std::string& name) const {
        return slot_->previous.root_name().string() + built_program(name);
    }

    TASK make_task(const std::string& name, const std::string& command_line) const {
        TASK task;
        task.spec.application = program(name);
        task.spec.command_line = command_line;
        return task;
    }

    // The wrapper's own argument table with the program name alone.
    static char** wrapper_argv() {
        static char name[] = "zentu_wrapper";
        static char* argv[] = {name, nullptr};
        return argv;
    }

    static int launch(TASK& task) { return task.launch(1, wrapper_argv(), ""); }

    // Waits for the task's end the way the driver does; its exit status, or -1 on timeout.
    static int finish(TASK& task, double timeout_seconds = 120) {
        int status = -1;
        wait_until(
            [&] {
                os_wait_task_exit(task, 1);
                return task.check_exit(status);
            },
            timeout_seconds);
        return status;
    }

    // The id that task_tree's process of the given role wrote into the directory; 0 when it
    // has not appeared within a minute.
    int tree_pid(const std::string& tree_dir, const std::string& role) const {
        const std::string path = tree_dir + "/" + role + ".pid";
        int pid = 0;
        wait_until(
            [&] {
                pid = std::atoi(read_file_text(path).c_str());
                return pid > 0;
            },
            60);
        return pid;
    }

    std::string dir;

  private:
    std::unique_ptr<SLOT_DIR> slot_;
};
