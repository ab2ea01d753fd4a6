// The main of every test program: GoogleTest's, except that a run in which every
// case that ran skipped ends with 77, which CTest reports as a skip. A suite run
// as one CTest test is then shown skipped only when none of its cases passed, and
// a failure always shows as one.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
    if (result == 0 && run.successful_test_count() == 0 && run.skipped_test_count() > 0)
        return 77;
    return result;
}
