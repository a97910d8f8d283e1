// corvel_test: process set-up and failure reports
// See process.h. Texts written here are the program's own, byte for byte; each line ends in a
// bare line feed.
#include "process.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

#include "imgui.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t tracePlaceWidth = 25;  // "unit(line)" padded with spaces to this width

const TraceEntry sysFatalEntry{"fatal", 54, "sysFatal"};
const TraceEntry raiseInvalidLibraryEntry{"dynlib", 64, "raiseInvalidLibrary"};

[[noreturn]] void raiseFailure(const char* typeName, std::string message, const TraceEntry& entry) {
    throw Failure{typeName, std::move(message), {entry}};
}

void writeText(const std::string& text) { platform::writeStandardError(text.data(), text.size()); }

// For a thread that leaves the process's end to another one.
[[noreturn]] void waitForProcessEnd() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Once per process: threads that run out of memory after the first wait for its exit.
[[noreturn]] void reportOutOfMemory() {
    static std::atomic_flag reported = ATOMIC_FLAG_INIT;
    if (reported.test_and_set()) waitForProcessEnd();
    static constexpr char message[] = "out of memory\n";
    platform::writeStandardError(message, sizeof message - 1);
    platform::exitImmediately(1);
}

// ---- Signals: one fixed line each, written with async-signal-safe calls only.

struct SignalText {
    int signalNumber;
    const char* line;
};
constexpr SignalText signalTexts[] = {
    {SIGINT, "SIGINT: Interrupted by Ctrl-C."},
    {SIGSEGV, "SIGSEGV: Illegal storage access. (Attempt to read from nil?)"},
    {SIGABRT, "SIGABRT: Abnormal termination."},
    {SIGFPE, "SIGFPE: Arithmetic error."},
    {SIGILL, "SIGILL: Illegal operation."},
};

// ---- The process's end: a signal on another thread races the normal exit.
// Both end the process at once, and the one that comes second may already have written: a signal
// line could be followed by the normal exit's status 0. So each claims the end first. After a
// signal, the normal exit waits for the handler to end the process. Once the normal exit has
// begun, a signal on another thread ends the process as that exit would, with status 0 and no
// line; a fault of the exiting main thread itself races nothing and is reported as usual.

enum ProcessEnd : int { running, signalled, exiting };
std::atomic<int> processEnd{running};

// Registered with atexit: runs on the main thread once main has returned.
void claimNormalExit() {
    int expected = running;
    if (!processEnd.compare_exchange_strong(expected, exiting)) waitForProcessEnd();
}

// Returns when this handler is to write its line and end the process.
void claimSignalExit() {
    int expected = running;
    if (processEnd.compare_exchange_strong(expected, signalled)) return;
    if (expected == exiting) {
        if (platform::onMainThread()) return;
        platform::exitImmediately(0);
    }
    waitForProcessEnd();  // another signal's handler ends the process
}

// The line and its line feed in one write.
extern "C" void signalHandler(int signalNumber) {
    claimSignalExit();
    char line[80];
    const std::size_t length = std::strlen(signalLine(signalNumber));
    std::memcpy(line, signalLine(signalNumber), length);
    line[length] = '\n';
    platform::writeStandardError(line, length + 1);
    platform::exitImmediately(1);
}

// ---- Memory manager: the GUI library's allocations end the process when memory runs out.

void* allocateOrExit(std::size_t size, void*) {
    void* memory = std::malloc(size);
    if (memory == nullptr && size != 0) reportOutOfMemory();
    return memory;
}

void release(void* memory, void*) { std::free(memory); }

// ---- Library-load reporter

void exitOnLoadFailure(const std::optional<platform::LoadFailure>& failure) {
    if (!failure) return;
    if (failure->kind == platform::LoadFailure::Kind::Function) {
        writeText("could not import: " + failure->name + "\n");
    } else {
        writeText("could not load: " + failure->name);
        if (failure->badFormat) writeText("\n(bad format; library may be wrong architecture)");
        writeText("\n");
    }
    platform::exitImmediately(1);
}

}  // namespace

// ---- Failures

void raiseAssertionDefect(std::string message) {
    raiseFailure("AssertionDefect", std::move(message), sysFatalEntry);
}

void raiseOverflowDefect() { raiseFailure("OverflowDefect", "over- or underflow", sysFatalEntry); }

void raiseLibraryError(std::string message) {
    raiseFailure("LibraryError", std::move(message), raiseInvalidLibraryEntry);
}

void requireStartupCheck(bool ok, const char* message) {
    if (!ok) raiseAssertionDefect(message);
}

std::string formatFailureReport(const Failure& failure) {
    std::string report;
    for (const TraceEntry& entry : failure.trace) {
        std::string place = entry.unit + "(" + std::to_string(entry.line) + ")";
        place.append(place.size() < tracePlaceWidth - 1 ? tracePlaceWidth - place.size() : 1, ' ');
        report += place + entry.routine + "\n";
    }
    report += "Error: unhandled exception: " + failure.message + " [" + failure.typeName + "]";
    return report;
}

const char* signalLine(int signalNumber) {
    for (const SignalText& text : signalTexts) {
        if (text.signalNumber == signalNumber) return text.line;
    }
    return nullptr;
}

// ---- Process set-up

void setUpProcess() {
    // 1. Console functions of the system
    exitOnLoadFailure(platform::importConsoleFunctions());

    // 2. Termination handler, then one signal handler for five signals and the normal exit's
    //    claim on the process's end
    std::set_terminate(terminationHandler);
    for (const SignalText& text : signalTexts) std::signal(text.signalNumber, signalHandler);
    std::atexit(claimNormalExit);
    std::set_new_handler(reportOutOfMemory);
    ImGui::SetAllocatorFunctions(allocateOrExit, release);

    // 3. File functions of the system (font discovery)
    exitOnLoadFailure(platform::importFileFunctions());

    // 4.-5. Binary standard streams and UTF-8 console code pages
    platform::prepareConsoleStreams();

    // 6. The system OpenGL library
    exitOnLoadFailure(platform::loadOpenGLLibrary());

    // 7. The game-controller library GLFW will load, kept loaded for the process's life
    platform::keepXInputLoaded();

    // 8. One heap for the threads to come (fonts, renderer)
    platform::shareOneHeap();
}

// ---- Termination handler

void terminationHandler() {
    std::set_terminate(nullptr);
    try {
        throw;
    } catch (const Failure& failure) {
        writeText(formatFailureReport(failure) + "\n");
    } catch (const std::bad_alloc&) {
        reportOutOfMemory();
    } catch (const std::exception& exception) {
        writeText(std::string("Error: unhandled exception: ") + exception.what() + " [Exception]\n");
    }
    platform::exitImmediately(1);
}
