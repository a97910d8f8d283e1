// Failure objects and the texts the process writes when it ends abnormally.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "process.h"

namespace {

struct ReportCase {
    // Doubles as the test name's suffix, so it must be unique and hold only characters GoogleTest
    // accepts there.
    const char* name;
    Failure failure;
    std::string report;
};

// GoogleTest finds this by argument-dependent lookup, which is why it sits in the namespace of
// ReportCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ReportCase& report, std::ostream* out) { *out << report.name; }

class FailureReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(FailureReportTest, MatchesByteForByte) {
    EXPECT_EQ(formatFailureReport(GetParam().failure), GetParam().report);
}


// A short place is padded so that the routine starts after 25 characters: "a(1)" has 4 and gets 21
// spaces. A longer one, such as 26 letters with "(1)", gets a single space. The message is not
// trimmed: one that ends in a space leaves two before the bracket. The report has no line feed at
// its end.
INSTANTIATE_TEST_SUITE_P(
    Report, FailureReportTest,
    ::testing::Values(
        ReportCase{"glfwInitCheckWithTwoSpacesBeforeBracket",
                   {"AssertionDefect", "corvel_test(39, 12) `glfwInit()` ", {{"fatal", 54, "sysFatal"}}},
                   "fatal(54)" + std::string(16, ' ') + "sysFatal\n"
                   "Error: unhandled exception: corvel_test(39, 12) `glfwInit()`  [AssertionDefect]"},
        ReportCase{"shortPlacePaddedToColumn25",
                   {"OverflowDefect", "over- or underflow", {{"a", 1, "r"}}},
                   "a(1)" + std::string(21, ' ') + "r\nError: unhandled exception: over- or underflow [OverflowDefect]"},
        ReportCase{"placeOf23GetsOneSpace",
                   {"LibraryError", "m", {{"abcdefghijklmnopqr", 12345, "r"}}},
                   "abcdefghijklmnopqr(12345) r\nError: unhandled exception: m [LibraryError]"},
        ReportCase{"placeOf24GetsOneSpace",
                   {"LibraryError", "m", {{"abcdefghijklmnopqrs", 12345, "r"}}},
                   "abcdefghijklmnopqrs(12345) r\nError: unhandled exception: m [LibraryError]"},
        ReportCase{"placeOver24GetsOneSpace",
                   {"LibraryError", "m", {{"abcdefghijklmnopqrstuvwxyz", 1, "r"}}},
                   "abcdefghijklmnopqrstuvwxyz(1) r\nError: unhandled exception: m [LibraryError]"},
        ReportCase{"severalEntriesInListOrder",
                   {"LibraryError", "could not find symbol: glClear",
                    {{"dynlib", 64, "raiseInvalidLibrary"}, {"corvel_test", 56, "glInit"}}},
                   "dynlib(64)" + std::string(15, ' ') + "raiseInvalidLibrary\n"
                   "corvel_test(56)" + std::string(10, ' ') + "glInit\n"
                   "Error: unhandled exception: could not find symbol: glClear [LibraryError]"}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

TEST(FailureRaise, EachTypeAddsItsPlaceOfRaise) {
    // The return type is written out because the {} returned at the end gives the compiler nothing
    // to deduce it from.
    auto caught = [](auto raise) -> Failure {
        try {
            raise();
        } catch (const Failure& failure) {
            // Returned by value, since the exception object may be gone once the handler ends.
            return failure;
        }
        // Reached only if raise() returned normally. The empty Failure then makes the caller's
        // comparison fail.
        return {};
    };
    const Failure assertion = caught([] { raiseAssertionDefect("x "); });
    EXPECT_EQ(formatFailureReport(assertion),
              "fatal(54)" + std::string(16, ' ') + "sysFatal\nError: unhandled exception: x  [AssertionDefect]");
    const Failure overflow = caught([] { raiseOverflowDefect(); });
    EXPECT_EQ(formatFailureReport(overflow),
              "fatal(54)" + std::string(16, ' ') + "sysFatal\nError: unhandled exception: over- or underflow [OverflowDefect]");
    // Library errors carry a different place of raise, dynlib(64), while the two defects above
    // share fatal(54).
    const Failure library = caught([] { raiseLibraryError("could not find symbol: glClear"); });
    EXPECT_EQ(formatFailureReport(library),
              "dynlib(64)" + std::string(15, ' ') + "raiseInvalidLibrary\n"
              "Error: unhandled exception: could not find symbol: glClear [LibraryError]");
}

TEST(FailureRaise, PassedStartupCheckRaisesNothing) {
    EXPECT_NO_THROW(requireStartupCheck(true, "m "));
    // Checks only the type thrown; the message is not compared here.
    EXPECT_THROW(requireStartupCheck(false, "m "), Failure);
}

TEST(SignalLines, FiveSignalsHaveTheirLines) {
    EXPECT_STREQ(signalLine(SIGINT), "SIGINT: Interrupted by Ctrl-C.");
    EXPECT_STREQ(signalLine(SIGSEGV), "SIGSEGV: Illegal storage access. (Attempt to read from nil?)");
    EXPECT_STREQ(signalLine(SIGABRT), "SIGABRT: Abnormal termination.");
    EXPECT_STREQ(signalLine(SIGFPE), "SIGFPE: Arithmetic error.");
    EXPECT_STREQ(signalLine(SIGILL), "SIGILL: Illegal operation.");
    // A signal without a line gives a null pointer, not an empty string, so a caller must test the
    // result before using it as text.
    EXPECT_EQ(signalLine(SIGTERM), nullptr);
}

TEST(TerminationHandler, ReportsFailureInFlightAndExitsWithOne) {
    // The statement runs in a child process, because the handler ends the process it is called in.
    // The pattern is matched against the child's standard error, and its last line feed is one
    // that formatFailureReport does not supply.
    EXPECT_EXIT(
        {
            try {
                raiseOverflowDefect();
            } catch (...) {
                // Called inside the catch block, while the failure is still the current exception.
                // After the block there would be none left to report.
                terminationHandler();
            }
        },
        ::testing::ExitedWithCode(1),
        "^fatal\\(54\\)                sysFatal\nError: unhandled exception: over- or underflow \\[OverflowDefect\\]\n$");
}

}  // namespace
