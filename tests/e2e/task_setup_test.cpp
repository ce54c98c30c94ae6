// End-to-end task set-up: what a task receives from the wrapper when the client starts the job
// with a project directory, soft-link files and wrapper arguments: its command line with macros
// and appended arguments, exactly the environment of its setenv list, its working directory,
// an application and standard streams reached through soft links or $PROJECT_DIR.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/job_slot.h"
#include "tests/common/test_support.h"

namespace {

std::vector<std::string> with_prefix(const std::vector<std::string>& lines,
                                     const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line.substr(prefix.size()));
    }
    return out;
}

std::vector<std::string> file_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::string line;
    for (char ch : read_file_text(path) + "\n") {
        if (ch == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += ch;
        }
    }
    return lines;
}

struct TaskSetup : ::testing::Test {
    JOB_SLOT slot{"e2e_setup"};
    std::string project = slot.dir + "/project";
    std::string task_env = job_program("task_env");
    std::string linked_app = base_name(task_env);  // a soft-link file of the slot
    JOB_CLIENT client;

    void SetUp() override {
        std::filesystem::create_directories(project + "/work");
        std::filesystem::copy_file(task_env, project + "/" + base_name(task_env));
        write_file_text(slot.dir + "/in.txt", "hello");
        write_file_text(slot.dir + "/out.txt", "");
        write_file_text(slot.dir + "/err.txt", "");
        // task_env echoes its standard input; each task gets a file for it, as a child
        // without one may block reading under Wine.
        slot.write("empty.txt", "");
        const std::string no_input = xml_element("stdin_filename", "empty.txt");
        const std::string streams = xml_element("stdin_filename", "in.txt") +
                                    xml_element("stdout_filename", "out.txt") +
                                    xml_element("stderr_filename", "err.txt");
        slot.write(
            "job.xml",
            job_xml(
                {task_element(linked_app, "args.txt -n $NTHREADS -d $PROJECT_DIR",
                              "<append_cmdline_args/>" + streams),
                 task_element(task_env, "env.txt",
                              xml_element("setenv", "ZENTU_A=1") +
                                  xml_element("setenv", "ZENTU_THREADS=$NTHREADS")),
                 task_element(task_env, "cwd.txt", xml_element("exec_dir", "$PROJECT_DIR/work")),
                 task_element("$PROJECT_DIR/" + base_name(task_env), "project.txt", no_input)}));
        client = run_job_client(
            slot, "run",
            {"--project-dir", project, "--link", task_env, "--link", slot.dir + "/in.txt", "--link",
             slot.dir + "/out.txt", "--link", slot.dir + "/err.txt"},
            {"--nthreads", "2", "--nthreads", "3", "-x"});
        ASSERT_TRUE(client.ended);
        ASSERT_EQ(client.exit_code, 0) << slot.read("stderr.txt");
    }
};

TEST_F(TaskSetup, CommandLineHasMacrosAndTheWrapperArgumentsAppended) {
    const auto args = with_prefix(slot.lines("args.txt"), "arg ");
    const std::vector<std::string> expected = {
        "1 args.txt",   "2 -n", "3 3",          "4 -d", "5 " + project,
        "6 --nthreads", "7 2",  "8 --nthreads", "9 3",  "10 -x"};
    ASSERT_EQ(args.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()), expected);
}

TEST_F(TaskSetup, SoftLinkedApplicationAndStreams) {
    // The application and all three streams were reached through the slot's link files.
    EXPECT_EQ(read_file_text(slot.dir + "/out.txt").substr(0, 8), "in:hello");
    EXPECT_NE(read_file_text(slot.dir + "/err.txt").find("err:task_env"), std::string::npos);
    EXPECT_NE(slot.read("stderr.txt").find("wrapper: running " + task_env + " (args.txt"),
              std::string::npos)
        << slot.read("stderr.txt");
}

TEST_F(TaskSetup, SetenvIsTheWholeEnvironment) {
    std::vector<std::string> env;
    for (const auto& entry : with_prefix(slot.lines("env.txt"), "env ")) {
        if (!job_platform().loader_env_entry(entry))
            env.push_back(entry);
    }
    std::sort(env.begin(), env.end());
    EXPECT_EQ(env, (std::vector<std::string>{"ZENTU_A=1", "ZENTU_THREADS=3"}));
}

TEST_F(TaskSetup, ExecDirIsTheWorkingDirectory) {
    const auto cwd = with_prefix(file_lines(project + "/work/cwd.txt"), "cwd ");
    ASSERT_EQ(cwd.size(), 1u);
    EXPECT_EQ(std::filesystem::path(cwd[0]).filename(), "work");
}

TEST_F(TaskSetup, ApplicationInTheProjectDirectory) {
    EXPECT_TRUE(slot.exists("project.txt"));
    EXPECT_NE(slot.read("stderr.txt").find("wrapper: running " + project + "/"), std::string::npos)
        << slot.read("stderr.txt");
}

}  // namespace
