// Start-up, frame loop and release order of runApplication, against the recording fakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "application.h"
#include "gui_version_seams.h"
#include "process.h"
#include "recording_fakes.h"

namespace {

using Calls = std::vector<std::string>;

// GLFW's platform asked for ahead of glfwInit, where the GLFW version lets it choose.
Calls withPlatformHint(Calls calls) {
    // The hint goes to the very front because GLFW reads init hints during glfwInit; set later, it
    // would have no effect on that initialisation.
    if (gui_version_seams::asksForX11) calls.insert(calls.begin(), "glfwInitHint(327683,393220)");  // GLFW_PLATFORM = X11
    return calls;
}

// The calls up to the last step that can report failure by its return value, as the exact text the
// fakes log. A changed hint value or order in runApplication must be matched here.
const Calls startupCalls = withPlatformHint({
    "glfwInit",
    "glfwWindowHint(139266,3)",      // GLFW_CONTEXT_VERSION_MAJOR
    "glfwWindowHint(139267,3)",      // GLFW_CONTEXT_VERSION_MINOR
    "glfwWindowHint(139270,1)",      // GLFW_OPENGL_FORWARD_COMPAT
    "glfwWindowHint(139272,204801)", // GLFW_OPENGL_PROFILE = core
    "glfwWindowHint(131075,0)",      // GLFW_RESIZABLE = false
    "createWindowWithIcon",
    "glfwMakeContextCurrent",
    "glfwSwapInterval(1)",
    "glInit",
    "igCreateContext",
    "igGlfwInitForOpenGL",
    "igOpenGL3Init",
});

// One complete pass of the loop. The pass that finds the window closing logs only its first entry,
// glfwWindowShouldClose.
const Calls frameCalls = {
    "glfwWindowShouldClose", "glfwPollEvents", "igOpenGL3NewFrame", "igGlfwNewFrame", "igNewFrame",
    "igShowDemoWindow", "testWindow", "igRender", "glClearColor", "glClear",
    "igOpenGL3RenderDrawData", "glfwSwapBuffers",
};

// Innermost first, the reverse of acquisition. The shorter list below is cut from this one by
// position, so the font texture's release must stay first and this definition must stay above it.
const Calls allReleases = {"destroyFontTexture", "igOpenGL3Shutdown", "igGlfwShutdown", "igDestroyContext",
                           "glfwDestroyWindow", "glfwTerminate"};
// What a failure before the font texture releases.
const Calls releasesBeforeFontTexture(allReleases.begin() + 1, allReleases.end());

Calls lastCalls(const Calls& calls, std::size_t count) {
    // The clamp keeps the start iterator inside the vector: asking for 6 of 4 calls gives all 4
    // rather than stepping before begin. A count of 0 gives an empty list.
    return Calls(calls.end() - static_cast<std::ptrdiff_t>(std::min(count, calls.size())), calls.end());
}

// Keeps the order and the repeats of the log, not those of allReleases, so a release done twice or
// out of turn shows in the comparison.
Calls releasesIn(const Calls& calls) {
    Calls releases;
    for (const std::string& call : calls) {
        for (const std::string& release : allReleases) {
            if (call == release) releases.push_back(call);
        }
    }
    return releases;
}

class StartupTest : public ::testing::Test {
protected:
    // The fake world is global to the test process, so without this a failAt or log from an
    // earlier test would carry over.
    void SetUp() override { resetFakeWorld(); }
};

TEST_F(StartupTest, NormalCloseRunsStartupFramesAndReleasesInOrder) {
    fakeWorld().framesBeforeClose = 2;
    runApplication();

    Calls expected = startupCalls;
    expected.insert(expected.end(), {"igStyleColorsDark", "loadJapaneseFonts", "createFontTexture"});
    for (int frame = 0; frame < 2; ++frame) expected.insert(expected.end(), frameCalls.begin(), frameCalls.end());
    // After two frames the loop asks a third time, is told to close and goes straight to the
    // releases.
    expected.push_back("glfwWindowShouldClose");
    expected.insert(expected.end(), allReleases.begin(), allReleases.end());
    EXPECT_EQ(fakeWorld().calls, expected);
}

TEST_F(StartupTest, CloseFlagAlreadySetRunsNoFrame) {
    fakeWorld().framesBeforeClose = 0;
    runApplication();
    const Calls& calls = fakeWorld().calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "igNewFrame"), 0);
    EXPECT_EQ(lastCalls(calls, allReleases.size()), allReleases);
}

// One row of the failure table: where to fail, the Failure expected to leave runApplication, and
// the exact releases in order.
struct FailurePoint {
    const char* failAt;
    const char* typeName;
    const char* message;
    Calls releases;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter;
// without it the struct would be printed as raw bytes.
void PrintTo(const FailurePoint& point, std::ostream* out) { *out << point.failAt; }

class FailurePointTest : public StartupTest, public ::testing::WithParamInterface<FailurePoint> {};

TEST_P(FailurePointTest, FailureReleasesExactlyWhatWasAcquiredInReverseOrder) {
    const FailurePoint& point = GetParam();
    fakeWorld().failAt = point.failAt;
    try {
        runApplication();
        FAIL() << "no failure left runApplication";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.typeName, point.typeName);
        EXPECT_EQ(failure.message, point.message);
    }
    // The first check rules out missing, extra or misordered releases; the second, that any other
    // call is logged between or after them. For glfwInit the list is empty, so only the first one
    // tells anything.
    EXPECT_EQ(releasesIn(fakeWorld().calls), point.releases);
    EXPECT_EQ(lastCalls(fakeWorld().calls, point.releases.size()), point.releases);
}

// Each release list grows with what was already acquired, and a failed step does not release
// itself: when igOpenGL3Init fails, igGlfwShutdown runs but igOpenGL3Shutdown does not. Messages
// are compared whole, including the numbers in parentheses.
INSTANTIATE_TEST_SUITE_P(
    ReleaseChain, FailurePointTest,
    ::testing::Values(
        FailurePoint{"glfwInit", "AssertionDefect", "corvel_test(39, 12) `glfwInit()` ", {}},
        FailurePoint{"glInit", "AssertionDefect", "corvel_test(56, 12) `glInit()` ",
                     {"glfwDestroyWindow", "glfwTerminate"}},
        FailurePoint{"glInit:missing", "LibraryError", "could not find symbol: glClear",
                     {"glfwDestroyWindow", "glfwTerminate"}},
        FailurePoint{"igGlfwInitForOpenGL", "AssertionDefect",
                     "corvel_test(62, 12) `igGlfwInitForOpenGL(glfwWin, true)` ",
                     {"igDestroyContext", "glfwDestroyWindow", "glfwTerminate"}},
        FailurePoint{"igOpenGL3Init", "AssertionDefect", "corvel_test(64, 12) `igOpenGL3Init()` ",
                     {"igGlfwShutdown", "igDestroyContext", "glfwDestroyWindow", "glfwTerminate"}},
        FailurePoint{"loadJapaneseFonts", "AssertionDefect", "font failure ", releasesBeforeFontTexture},
        FailurePoint{"testWindow", "OverflowDefect", "over- or underflow", allReleases}),
    [](const ::testing::TestParamInfo<FailurePoint>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, and they must be
        // unique: "glInit:missing" becomes "glInitmissing", still distinct from "glInit".
        std::string name;
        for (const char* c = info.param.failAt; *c != '\0'; ++c) {
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        }
        return name;
    });

TEST_F(StartupTest, GlInitFailureMakesNoGuiCall) {
    fakeWorld().failAt = "glInit";
    EXPECT_THROW(runApplication(), Failure);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix "ig".
    for (const std::string& call : fakeWorld().calls) EXPECT_EQ(call.rfind("ig", 0), std::string::npos) << call;
}

TEST_F(StartupTest, WindowNotCreatedExitsWithMinusOneAndReleasesNothing) {
    // The statement runs in a child process, so the settings are made inside it. An exit status of
    // -1 is seen as its low eight bits, 255. Releases would print their names, so the pattern for
    // empty standard error proves that none ran.
    EXPECT_EXIT(
        {
            resetFakeWorld();
            fakeWorld().failAt = "createWindowWithIcon";
            fakeWorld().logReleasesToStderr = true;
            runApplication();
        },
        ::testing::ExitedWithCode(255), "^$");
}

}  // namespace
