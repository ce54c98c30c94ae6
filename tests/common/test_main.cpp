// The main function of every test program: run as a helper process when asked to, otherwise
// run the tests with the suite's own result printer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/common/result_printer.h"
#include "tests/common/test_support.h"
#include "tests/common/test_task_priority.h"

int main(int argc, char** argv) {
    set_test_program_path(argv[0]);
    use_normal_task_priority_in_tests();
    if (argc >= 3 && std::strcmp(argv[1], "--zentu-helper") == 0) {
        const TestHelperFn helper = find_test_helper(argv[2]);
        if (!helper) {
            std::fprintf(stderr, "no test helper named %s\n", argv[2]);
            return 125;
        }
        return helper(argc - 2, argv + 2);
    }
    testing::InitGoogleTest(&argc, argv);
    use_result_printer_without_debug_channel();
    return RUN_ALL_TESTS();
}
