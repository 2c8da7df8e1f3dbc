// A failed ASSERT inside a helper only returns from the helper; the test would go on with what
// the helper did not make (a null app, an office that never started). Here a fatal failure on
// the test's own thread ends the whole test, and its fixture's TearDown still cleans up.
#include <gtest/gtest.h>

#include <thread>

namespace tvx::itest {
namespace {

class EndTestOnFatalFailure : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { testThread_ = std::this_thread::get_id(); }
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    // Another thread's exception would end the process, not the test.
    if (result.fatally_failed() && std::this_thread::get_id() == testThread_) {
      throw ::testing::AssertionException(result);
    }
  }

 private:
  std::thread::id testThread_;
};

const bool installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new EndTestOnFatalFailure);
  return true;
}();

}  // namespace
}  // namespace tvx::itest
