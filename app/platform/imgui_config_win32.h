// corvel_test: Dear ImGui's build configuration on Windows (IMGUI_USER_CONFIG)
// Requires: imgui.h includes this header first, in the library's own build
// (scripts/windows/build.sh) and in the program's, through imgui.pc's IMGUI_USER_CONFIG.
//
// Implemented: IM_ASSERT, assertions on. A failed assertion of the GUI library writes its
// report as one UTF-8 line with a bare line feed to standard error, then raises SIGABRT, so that
// the signal handler's line comes last (platform_win32.cpp). The C runtime's own assertion
// routine writes UTF-16 text through its buffered stream, which the signal handler's exit does
// not flush.
//
// Known limits: GLFW's own assertions still go to the C runtime's routine.
#pragma once

namespace platform {
[[noreturn]] void reportFailedAssertion(const char* expression, const char* file, int line);
}  // namespace platform

#define IM_ASSERT(_EXPR) ((_EXPR) ? (void)0 : platform::reportFailedAssertion(#_EXPR, __FILE__, __LINE__))
