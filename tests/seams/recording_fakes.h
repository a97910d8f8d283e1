// Recording fakes of the GLFW, GUI, graphics-kit and platform calls that start-up and the
// frame loop make. Linked in place of the real libraries (a link seam), they record every call
// by name and fail where a test asks them to.
#pragma once

#include <string>
#include <vector>

struct FakeWorld {
    std::vector<std::string> calls;
    std::string failAt;     // name of the call that fails (returns false/null, or raises)
    int framesBeforeClose = 1;
    bool logReleasesToStderr = false;
};

FakeWorld& fakeWorld();
void resetFakeWorld();
