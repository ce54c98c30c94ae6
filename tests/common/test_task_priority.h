// The wrapper's test-only switch ZENTU_TEST_TASK_PRIORITY=normal, which makes it start its tasks
// and daemons at the normal priority instead of the lowest: beside normal-priority load (the
// suite's own CPU-heavy tests, other builds) an idle-priority task gets next to no CPU, and a
// test that needs a task to make progress would wait for the load to end. Every test program
// sets it for itself and everything it starts; the tests of the priority itself clear it and
// read the priority of the started process directly, never its progress.
#pragma once

// Sets ZENTU_TEST_TASK_PRIORITY=normal unless the environment already names a priority (so a
// developer can run the suite with the real one). Called once by the tests' main.
void use_normal_task_priority_in_tests();

// Within its scope the wrapper's tasks start at the real, lowest priority.
class REAL_TASK_PRIORITY {
  public:
    REAL_TASK_PRIORITY();
    ~REAL_TASK_PRIORITY();
    REAL_TASK_PRIORITY(const REAL_TASK_PRIORITY&) = delete;
    REAL_TASK_PRIORITY& operator=(const REAL_TASK_PRIORITY&) = delete;

  private:
    bool had_value_;
    char value_[32];
};

// A process's CPU priority as the system keeps it: idle is Linux's SCHED_IDLE policy or nice 19
// (Windows: the idle priority class), normal the normal policy at the calling process's own nice
// value, which a task at the normal priority inherits (Windows: the normal class).
enum class PRIORITY_SEEN { unknown, idle, normal, other };
PRIORITY_SEEN priority_of_process(int pid);
const char* priority_seen_text(PRIORITY_SEEN p);
