// corvel_test: operating-system layer for Linux (X11)
// Requires: glibc (dlopen), fontconfig; for the file dialog GTK 3 with its X11 backend, loaded at
// run time (the package depends on it).
//
// Implemented:
//  - process set-up: nothing to import and nothing to convert on POSIX (the streams already
//    write bare line feeds and the terminal speaks UTF-8); "libGL.so.1" is loaded with dlopen,
//    so that a missing or broken one reaches our own message instead of the dynamic linker's
//  - standard error and exit through write(2) and _exit(2), both async-signal-safe
//  - fonts through fontconfig's current configuration: the faces of one family and style, and
//    its best match for a language, kept only when it is an outline font covering the
//    characters asked for; font files mapped with mmap(2), glibc's free heap pages handed
//    back with malloc_trim
//  - the file-open dialog: GTK 3's file chooser on GDK's X11 backend, transient for the
//    program's window; GTK (some fifty libraries) loaded with dlopen and brought up on the first
//    use, so that start-up does not pay for it
//  - the input method: x11_input_method.cpp
//
// Known limits:
//  - a bad library format is recognised from the loader's message text.
//  - GTK's open chooser has no file-name box: the dialog's default file name is not shown.
//  - without a loadable GTK the dialog chooses nothing.
#include "platform.h"

#define GLFW_INCLUDE_NONE
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <tuple>

#include "file_filters.h"

namespace platform {

namespace {

struct PosixState {
    void* openGLLibrary = nullptr;
};
PosixState state;

constexpr const char* openGLLibraryName = "libGL.so.1";

// glibc's loader messages for a file that is there but is no shared object for this machine.
bool isBadFormatMessage(const char* message) {
    static constexpr const char* badFormatMessages[] = {
        "invalid ELF header", "wrong ELF class", "file too short",
        "ELF file data encoding", "ELF file version", "ELF file OS ABI",
        "only ET_DYN and ET_EXEC can be loaded", "ELF load command",
        "cannot dynamically load position-independent executable",
    };
    for (const char* text : badFormatMessages) {
        if (std::strstr(message, text) != nullptr) return true;
    }
    return false;
}

}  // namespace

// ---- Process set-up

std::optional<LoadFailure> importConsoleFunctions() { return std::nullopt; }

std::optional<LoadFailure> importFileFunctions() { return std::nullopt; }

void prepareConsoleStreams() {}

std::optional<LoadFailure> loadOpenGLLibrary() {
    state.openGLLibrary = dlopen(openGLLibraryName, RTLD_NOW | RTLD_GLOBAL);
    if (state.openGLLibrary != nullptr) return std::nullopt;
    const char* message = dlerror();
    return LoadFailure{LoadFailure::Kind::Library, openGLLibraryName,
                       message != nullptr && isBadFormatMessage(message)};
}

// GLFW reads game controllers from the kernel's joystick devices: no library to keep.
void keepXInputLoaded() {}

// glibc gives a thread that finds the heap locked an arena of its own, and an arena keeps some
// of the pages it once touched: about 3 MiB here, for the font threads and the renderer's. One
// arena for every thread leaves only the one heap, which returnFreeHeapMemory trims.
void shareOneHeap() { mallopt(M_ARENA_MAX, 1); }

void* openGLSymbol(const char* name) { return dlsym(state.openGLLibrary, name); }

// ---- Async-signal-safe process output and exit

void writeStandardError(const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t written = write(STDERR_FILENO, bytes, length);
        if (written <= 0) return;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
}

void exitImmediately(int status) { _exit(status); }

// The main thread's id is the process's.
bool onMainThread() { return gettid() == getpid(); }

// ---- Fonts

namespace {

bool hasString(FcPattern* font, const char* object, const char* wanted) {
    FcChar8* value = nullptr;
    for (int i = 0; FcPatternGetString(font, object, i, &value) == FcResultMatch; ++i) {
        if (std::strcmp(reinterpret_cast<const char*>(value), wanted) == 0) return true;
    }
    return false;
}

std::optional<FontFace> faceOf(FcPattern* font) {
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    return FontFace{reinterpret_cast<const char*>(file), index};
}

bool coversAll(FcPattern* font, std::u32string_view characters) {
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) return false;
    for (char32_t character : characters) {
        if (!FcCharSetHasChar(charset, character)) return false;
    }
    return true;
}

// fontconfig compares families without case and blanks; the table wants the names as written.
std::vector<FontFace> facesOfFamily(const char* family, const char* style) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddString(pattern, FC_STYLE, reinterpret_cast<const FcChar8*>(style));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FILE, FC_INDEX, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    std::vector<FontFace> faces;
    for (int i = 0; fonts != nullptr && i < fonts->nfont; ++i) {
        FcPattern* font = fonts->fonts[i];
        if (!hasString(font, FC_FAMILY, family) || !hasString(font, FC_STYLE, style)) continue;
        if (auto face = faceOf(font)) faces.push_back(*face);
    }
    if (fonts != nullptr) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    std::sort(faces.begin(), faces.end(), [](const FontFace& a, const FontFace& b) {
        return std::tie(a.path, a.faceIndex) < std::tie(b.path, b.faceIndex);
    });
    return faces;
}

// Only an outline font can be rasterised at the atlas's sizes.
std::optional<FontFace> bestFaceFor(const char* language, std::u32string_view characters) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* font = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (font == nullptr) return std::nullopt;
    FcBool scalable = FcFalse;
    FcPatternGetBool(font, FC_SCALABLE, 0, &scalable);
    std::optional<FontFace> face;
    if (scalable && coversAll(font, characters)) face = faceOf(font);
    FcPatternDestroy(font);
    return face;
}

}  // namespace

FontLookup fontLookup() { return FontLookup{nullptr, facesOfFamily, bestFaceFor, FcFini}; }

MappedFile mapFile(const std::string& path) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return {nullptr, 0, "cannot be opened"};
    MappedFile mapped;
    struct stat status {};
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        mapped.problem = "cannot be read";
    } else if (status.st_size == 0) {
        mapped.problem = "empty file";
    } else {
        mapped.size = static_cast<std::size_t>(status.st_size);
        mapped.bytes = mmap(nullptr, mapped.size, PROT_READ, MAP_PRIVATE, file, 0);
        if (mapped.bytes == MAP_FAILED) mapped = {nullptr, 0, "cannot be read"};
    }
    close(file);
    return mapped;
}

void unmapFile(void* bytes, std::size_t size) { munmap(bytes, size); }

void returnFreeHeapMemory() { malloc_trim(0); }

// ---- File dialog

namespace {

constexpr const char* dialogTitle = "ファイルを開く";
constexpr const char* gtkLibraryName = "libgtk-3.so.0";

// The GTK, GDK, GIO and GLib functions the dialog calls, with the headers' types. They are
// looked up through GTK's handle, whose scope holds the libraries it depends on. The headers'
// type-checking casts call the libraries too, so the dialog casts plainly instead.
#define DIALOG_GTK_FUNCTIONS(X)                                                                       \
    X(gdk_set_allowed_backends) X(gtk_init_check) X(gtk_file_chooser_dialog_new)                      \
    X(gtk_file_chooser_set_current_folder_file) X(gtk_file_chooser_add_filter)                        \
    X(gtk_file_chooser_get_filename) X(gtk_file_filter_new) X(gtk_file_filter_set_name)               \
    X(gtk_file_filter_add_pattern) X(gtk_widget_get_display) X(gtk_widget_realize)                    \
    X(gtk_widget_get_window) X(gtk_widget_destroy) X(gtk_dialog_run) X(gtk_events_pending)            \
    X(gtk_main_iteration) X(gdk_x11_display_get_type) X(gdk_x11_window_foreign_new_for_display)       \
    X(gdk_window_set_transient_for) X(gdk_display_sync) X(g_type_check_instance_is_a)                 \
    X(g_object_unref) X(g_file_new_for_path) X(g_filename_display_name) X(g_free)

struct GtkFunctions {
#define DECLARE_FUNCTION(name) decltype(&::name) name = nullptr;
    DIALOG_GTK_FUNCTIONS(DECLARE_FUNCTION)
#undef DECLARE_FUNCTION
};

// GTK's library and its functions, or nothing when it cannot be loaded or lacks one of them.
std::optional<GtkFunctions> loadGtk() {
    void* library = dlopen(gtkLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::nullopt;
    GtkFunctions gtk;
    bool complete = true;
#define LOOK_UP_FUNCTION(name) \
    complete = complete && (gtk.name = reinterpret_cast<decltype(gtk.name)>(dlsym(library, #name))) != nullptr;
    DIALOG_GTK_FUNCTIONS(LOOK_UP_FUNCTION)
#undef LOOK_UP_FUNCTION
    if (complete) return gtk;
    dlclose(library);
    return std::nullopt;
}

// GTK, loaded and brought up on the first dialog and kept: on GDK's X11 backend, like the GLFW
// window it belongs to. GTK takes the user's locale for its own texts; numbers keep the
// program's format. Nothing when GTK cannot be loaded or initialised.
const GtkFunctions* readyGtk() {
    static const std::optional<GtkFunctions> ready = []() -> std::optional<GtkFunctions> {
        std::optional<GtkFunctions> gtk = loadGtk();
        if (!gtk) return std::nullopt;
        const std::string numericLocale = std::setlocale(LC_NUMERIC, nullptr);
        gtk->gdk_set_allowed_backends("x11");
        const bool initialised = gtk->gtk_init_check(nullptr, nullptr);
        std::setlocale(LC_NUMERIC, numericLocale.c_str());
        return initialised ? gtk : std::nullopt;
    }();
    return ready ? &*ready : nullptr;
}

// The chooser's filter list; GTK matches case-sensitively, so the patterns fold case themselves.
void addFilters(const GtkFunctions& gtk, GtkFileChooser* chooser, const char* filters) {
    for (const FileFilter& filter : parseFileFilters(filters)) {
        GtkFileFilter* chooserFilter = gtk.gtk_file_filter_new();
        gtk.gtk_file_filter_set_name(chooserFilter, filterLabel(filter).c_str());
        if (filter.extensions.empty()) gtk.gtk_file_filter_add_pattern(chooserFilter, "*");
        for (const std::string& extension : filter.extensions)
            gtk.gtk_file_filter_add_pattern(chooserFilter, caseInsensitivePattern(extension).c_str());
        gtk.gtk_file_chooser_add_filter(chooser, chooserFilter);
    }
}

// Makes the dialog transient for the program's X11 window, so that the window manager keeps it
// above that window. Returns GDK's handle of the owner, to be released after the dialog.
GdkWindow* makeTransientFor(const GtkFunctions& gtk, GtkWidget* dialog, GLFWwindow* owner) {
    GdkDisplay* display = gtk.gtk_widget_get_display(dialog);
    const bool onX11 = gtk.g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(display),
                                                      gtk.gdk_x11_display_get_type());
    if (owner == nullptr || !onX11) return nullptr;
    GdkWindow* ownerWindow = gtk.gdk_x11_window_foreign_new_for_display(display, glfwGetX11Window(owner));
    if (ownerWindow == nullptr) return nullptr;
    gtk.gtk_widget_realize(dialog);
    gtk.gdk_window_set_transient_for(gtk.gtk_widget_get_window(dialog), ownerWindow);
    return ownerWindow;
}

// The chosen file's path as UTF-8 text, or nothing.
std::optional<std::string> chosenPath(const GtkFunctions& gtk, GtkFileChooser* chooser) {
    gchar* fileName = gtk.gtk_file_chooser_get_filename(chooser);
    if (fileName == nullptr) return std::nullopt;
    gchar* text = gtk.g_filename_display_name(fileName);
    std::string path = text;
    // In parentheses: where GLib has sized frees (2.88 and later), g_free is also a function-like macro
    (gtk.g_free)(text);
    (gtk.g_free)(fileName);
    return path;
}

}  // namespace

// GTK's open chooser has no file-name box, so the default name is not shown.
std::optional<std::string> openFileDialog(GLFWwindow* owner, const char* startDirectory,
                                          const char*, const char* filters) {
    const GtkFunctions* ready = readyGtk();
    if (ready == nullptr) return std::nullopt;
    const GtkFunctions& gtk = *ready;

    // The dialog with the request: open action, start directory, filters, owner
    GtkWidget* dialog = gtk.gtk_file_chooser_dialog_new(dialogTitle, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                        "_Cancel", GTK_RESPONSE_CANCEL, "_Open",
                                                        GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = reinterpret_cast<GtkFileChooser*>(dialog);
    GFile* folder = gtk.g_file_new_for_path(startDirectory);
    gtk.gtk_file_chooser_set_current_folder_file(chooser, folder, nullptr);
    gtk.g_object_unref(folder);
    addFilters(gtk, chooser, filters);
    GdkWindow* ownerWindow = makeTransientFor(gtk, dialog, owner);

    // Blocks until the user closes the dialog
    std::optional<std::string> path;
    if (gtk.gtk_dialog_run(reinterpret_cast<GtkDialog*>(dialog)) == GTK_RESPONSE_ACCEPT)
        path = chosenPath(gtk, chooser);

    // Gone from the screen before the next frame is drawn: GTK's pending work done, and the
    // X server has taken the dialog's destruction
    GdkDisplay* display = gtk.gtk_widget_get_display(dialog);
    gtk.gtk_widget_destroy(dialog);
    if (ownerWindow != nullptr) gtk.g_object_unref(ownerWindow);
    while (gtk.gtk_events_pending()) gtk.gtk_main_iteration();
    gtk.gdk_display_sync(display);
    return path;
}

}  // namespace platform
