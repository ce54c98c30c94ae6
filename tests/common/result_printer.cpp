// The default result printer with the assertions' messages kept off the debug-output channel.
#include "tests/common/result_printer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

// Hands every event to GoogleTest's printer, except an assertion's result, which it prints in
// the same form itself.
class ResultPrinter : public testing::TestEventListener {
  public:
    // Takes ownership of inner, which must not be null, as the handlers call it unchecked.
    explicit ResultPrinter(testing::TestEventListener* inner) : inner_(inner) {}

    // Each event must be passed on by hand: the base class knows nothing of inner, so a handler
    // left out here would silently drop that part of the output.
    void OnTestProgramStart(const testing::UnitTest& u) override { inner_->OnTestProgramStart(u); }
    void OnTestIterationStart(const testing::UnitTest& u, int i) override {
        inner_->OnTestIterationStart(u, i);
    }
    void OnEnvironmentsSetUpStart(const testing::UnitTest& u) override {
        inner_->OnEnvironmentsSetUpStart(u);
    }
    void OnEnvironmentsSetUpEnd(const testing::UnitTest& u) override {
        inner_->OnEnvironmentsSetUpEnd(u);
    }
    void OnTestSuiteStart(const testing::TestSuite& s) override { inner_->OnTestSuiteStart(s); }
    // GoogleTest raises both the suite event and its older test case form. Each goes to its
    // namesake, so the inner printer shows its heading once whichever of the two it implements.
    void OnTestCaseStart(const testing::TestCase& s) override { inner_->OnTestCaseStart(s); }
    void OnTestStart(const testing::TestInfo& t) override { inner_->OnTestStart(t); }
    void OnTestDisabled(const testing::TestInfo& t) override { inner_->OnTestDisabled(t); }
    // Must not forward to inner_, which would print the message a second time and also send it to
    // the debug-output channel on Windows.
    void OnTestPartResult(const testing::TestPartResult& r) override {
        if (r.type() == testing::TestPartResult::kSuccess)
            return;
        // Fatal and non-fatal failures share one label, so an ASSERT and an EXPECT look alike
        // here.
        const char* kind = r.type() == testing::TestPartResult::kSkip ? "Skipped\n" : "Failure\n";
        std::printf("%s %s%s\n",
                    testing::internal::FormatFileLocation(r.file_name(), r.line_number()).c_str(),
                    kind, r.message());
        // Flushed at once so that the message is not lost in the buffer if the test crashes right
        // afterwards.
        std::fflush(stdout);
    }
    void OnTestEnd(const testing::TestInfo& t) override { inner_->OnTestEnd(t); }
    void OnTestSuiteEnd(const testing::TestSuite& s) override { inner_->OnTestSuiteEnd(s); }
    void OnTestCaseEnd(const testing::TestCase& s) override { inner_->OnTestCaseEnd(s); }
    void OnEnvironmentsTearDownStart(const testing::UnitTest& u) override {
        inner_->OnEnvironmentsTearDownStart(u);
    }
    void OnEnvironmentsTearDownEnd(const testing::UnitTest& u) override {
        inner_->OnEnvironmentsTearDownEnd(u);
    }
    void OnTestIterationEnd(const testing::UnitTest& u, int i) override {
        inner_->OnTestIterationEnd(u, i);
    }
    void OnTestProgramEnd(const testing::UnitTest& u) override { inner_->OnTestProgramEnd(u); }

  private:
    std::unique_ptr<testing::TestEventListener> inner_;
};

}  // namespace

// Call before RUN_ALL_TESTS, so that the whole run goes through the wrapper. A second call does
// nothing: after Release GoogleTest has no default printer any more, and the null check returns.
void use_result_printer_without_debug_channel() {
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    testing::TestEventListener* standard = listeners.default_result_printer();
    if (!standard)
        return;
    // Release hands ownership of the printer to the caller and takes it off the list. Without it
    // the printer would get each event twice and be deleted twice, by the list and by the wrapper.
    // Append then gives the wrapper to the list, which deletes it.
    listeners.Release(standard);
    listeners.Append(new ResultPrinter(standard));
}
