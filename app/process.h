// corvel_test: process set-up and failure reports
// Prepares the process before the application runs (termination and signal handlers, system
// function imports, console streams, the system OpenGL library, the memory manager's
// out-of-memory exit), defines the failure objects the application raises, and writes what
// the user sees on standard error when the process ends abnormally.
//
// A signal handler's exit and the normal exit race when the signal comes on another thread:
// the first to claim the process's end decides its status, so that a signal line is always
// followed by status 1.
//
// A failure is raised as a C++ exception of type Failure. Code that holds a resource releases
// it on the way out (scope objects) and lets the failure continue; main() lets the stack
// unwind and hands the failure to the termination handler, which reports it and exits with 1.
#pragma once

#include <string>
#include <vector>

struct TraceEntry {
    std::string unit;
    int line;
    std::string routine;
};

struct Failure {
    std::string typeName;  // "AssertionDefect", "OverflowDefect", "LibraryError"
    std::string message;
    std::vector<TraceEntry> trace;
};

// Raise a failure of the given type; the place-of-raise trace entry of its type is added.
[[noreturn]] void raiseAssertionDefect(std::string message);
[[noreturn]] void raiseOverflowDefect();  // message "over- or underflow"
[[noreturn]] void raiseLibraryError(std::string message);

// A start-up check: raises an AssertionDefect with the fixed message when ok is false.
void requireStartupCheck(bool ok, const char* message);

// The unhandled-failure report: trace lines, then "Error: unhandled exception: ...".
std::string formatFailureReport(const Failure& failure);

// The line a signal handler writes for a signal, without its line feed; null if not handled.
const char* signalLine(int signalNumber);

// Process set-up, steps 1 to 8: handlers, imports, console streams, the OpenGL library, the
// game-controller library, one heap for every thread.
// A library that cannot be loaded is reported here and ends the process with status 1.
void setUpProcess();

// The termination handler. Called with a failure in flight (inside a catch block, after the
// stack has unwound): writes its report to standard error and exits with status 1.
[[noreturn]] void terminationHandler();
