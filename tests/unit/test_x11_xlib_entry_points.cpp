// Unit tests: the program's dlsym (x11_xlib_entry_points.cpp) for every caller but GLFW. The
// names the input method layer stands in for, looked up by libX11's module or past the program
// (RTLD_NEXT, as the layer looks Xlib's functions up), are libX11's own; the global look-up
// finds the program's definitions first, as it does with no dlsym of the program's. GLFW's own
// look-ups are checked by the black-box suites (inputMethodLayer in the state report).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <utility>

namespace {

const void* objectHolding(const void* address) {
    Dl_info info{};
    return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

const void* libX11() { return objectHolding(reinterpret_cast<const void*>(&XSetLocaleModifiers)); }

// The names GLFW 3.4 gets the layer's functions for, with the layer's definition where the
// program exports one.
const std::pair<const char*, const void*> layerNames[] = {
    {"XOpenIM", reinterpret_cast<const void*>(&XOpenIM)},
    {"XCreateIC", reinterpret_cast<const void*>(&XCreateIC)},
    {"XFilterEvent", reinterpret_cast<const void*>(&XFilterEvent)},
    {"Xutf8LookupString", reinterpret_cast<const void*>(&Xutf8LookupString)},
    {"XCloseIM", reinterpret_cast<const void*>(&XCloseIM)},
    {"XSetIMValues", nullptr},
    {"XRegisterIMInstantiateCallback", nullptr},
};

TEST(ProgramDlsym, OutsideGlfwTheLayersNamesAreLibX11sOwn) {
    void* module = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    for (const auto& [name, layer] : layerNames) {
        for (void* from : {module, RTLD_NEXT}) {
            SCOPED_TRACE(testing::Message() << name << (from == RTLD_NEXT ? " past the program" : " in libX11"));
            void* found = dlsym(from, name);
            ASSERT_NE(found, nullptr);
            EXPECT_NE(found, layer);
            EXPECT_EQ(objectHolding(found), libX11());
        }
    }
    dlclose(module);
}

TEST(ProgramDlsym, TheGlobalLookUpFindsTheProgramsDefinitionsFirst) {
    for (const auto& [name, layer] : layerNames) {
        if (layer == nullptr) continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(dlsym(RTLD_DEFAULT, name), layer);
    }
    EXPECT_EQ(objectHolding(dlsym(RTLD_DEFAULT, "XSetLocaleModifiers")), libX11());
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "no such function of any library"), nullptr);
}

}  // namespace
