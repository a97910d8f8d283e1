// corvel_test benchmark: frame probe, a library preloaded into a GLFW program
// Requires: Linux (/proc/self/status), a program that links GLFW dynamically and presents its
// frames with glfwSwapBuffers; glibc (__libc_malloc and friends, backtrace) when built with
// FRAME_PROBE_COUNT_ALLOCATIONS.
//
// Implemented: wrappers of glfwInit, glfwCreateWindow and glfwSwapBuffers found before GLFW's
// own (LD_PRELOAD, dlsym RTLD_NEXT):
//  - the start-up timeline, in ms from exec: the shared libraries loaded (this library's
//    constructor), glfwInit called, the window and its context ready (glfwCreateWindow
//    returned), the first frame presented (the first swap returned); exec time in
//    CLOCK_REALTIME nanoseconds from FRAME_PROBE_EXEC_NS, else the process's start time in
//    /proc/self/stat
//  - VmHWM at the window and at the first frame, so that the peak can be placed in start-up
//  - after FRAME_PROBE_FRAMES swaps (default 300): VmRSS and VmHWM from /proc/self/status, and
//    the process's CPU time (all threads) per frame over the swaps after FRAME_PROBE_STEADY_FROM
//    (default 100)
//  - one line of figures appended to the file FRAME_PROBE_REPORT, then the window asked to
//    close (glfwSetWindowShouldClose), so the program ends the way a user's close ends it
//  - with FRAME_PROBE_COUNT_ALLOCATIONS: malloc, calloc, realloc and the aligned allocators
//    counted over the steady-state frames; an allocation whose nearest caller outside the C
//    and C++ runtimes lies in the main executable counts as the program's own, and the first
//    such callers are reported as offsets into the executable (for addr2line)
//
// Known limits: the window that the figures are taken from is the one of the last swap; the
// figures are taken once, so a program that keeps running after the close request is not
// measured again. The process start time in /proc/self/stat has clock-tick resolution.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#ifdef FRAME_PROBE_COUNT_ALLOCATIONS
#include <execinfo.h>
#include <link.h>
#include <stdint.h>
#endif

typedef struct GLFWwindow GLFWwindow;

enum { programCallersKept = 8 };

typedef struct GLFWmonitor GLFWmonitor;

typedef struct {
    int (*init)(void);
    GLFWwindow* (*createWindow)(int, int, const char*, GLFWmonitor*, GLFWwindow*);
    void (*swapBuffers)(GLFWwindow*);
    void (*setWindowShouldClose)(GLFWwindow*, int);
    long long execNs;        // exec time, CLOCK_REALTIME, or -1 until known
    long framesWanted;
    long steadyFrom;
    const char* reportPath;
    long frames;
    double loadedMs;         // the timeline, ms from exec
    double initMs;
    double windowMs;
    double firstFrameMs;
    long windowHwmKib;       // VmHWM at two points of start-up
    long firstFrameHwmKib;
    long long steadyCpuStartNs;
    int reported;
#ifdef FRAME_PROBE_COUNT_ALLOCATIONS
    int counting;  // read and written atomically: the renderer's threads allocate too
    long allocations;
    long programAllocations;
    uintptr_t programCallers[programCallersKept];
    int programCallerCount;
    uintptr_t programBase;  // load address of the main executable
#endif
} ProbeState;

static ProbeState probe = {.execNs = -1};

#ifdef FRAME_PROBE_COUNT_ALLOCATIONS
static _Thread_local int insideProbe;  // backtrace and dladdr allocate, and are not counted
#endif

// ---- Clocks and /proc

static long long nowNs(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static long envNumber(const char* name, long fallback) {
    const char* text = getenv(name);
    return text != NULL && *text != '\0' ? strtol(text, NULL, 10) : fallback;
}

static size_t readSmallFile(const char* path, char* buffer, size_t capacity) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t got = read(fd, buffer, capacity - 1);
    close(fd);
    buffer[got > 0 ? got : 0] = '\0';
    return got > 0 ? (size_t)got : 0;
}

// Exec time as CLOCK_REALTIME nanoseconds, from /proc/self/stat field 22 (ticks since boot).
static long long execNsFromStat(void) {
    char stat[1024];
    if (readSmallFile("/proc/self/stat", stat, sizeof stat) == 0) return -1;
    const char* field = strrchr(stat, ')');  // the command name may hold spaces
    if (field == NULL) return -1;
    for (int index = 2; index < 22 && field != NULL; ++index) field = strchr(field + 1, ' ');
    if (field == NULL) return -1;
    const long long ticks = strtoll(field + 1, NULL, 10);
    const long long sinceBootNs = ticks * (1000000000LL / sysconf(_SC_CLK_TCK));
    return nowNs(CLOCK_REALTIME) - (nowNs(CLOCK_BOOTTIME) - sinceBootNs);
}

// A "Name:   1234 kB" figure of /proc/self/status, in KiB, or -1.
static long statusKib(const char* status, const char* name) {
    const char* line = strstr(status, name);
    return line != NULL ? strtol(line + strlen(name), NULL, 10) : -1;
}

// ---- Allocation counting

#ifdef FRAME_PROBE_COUNT_ALLOCATIONS
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static int isRuntimeLibrary(const char* path) {
    const char* name = strrchr(path, '/');
    name = name != NULL ? name + 1 : path;
    return strncmp(name, "libc.so", 7) == 0 || strncmp(name, "libstdc++.so", 12) == 0 ||
           strncmp(name, "libgcc_s.so", 11) == 0 || strstr(name, "frame_probe") != NULL;
}

// The nearest caller outside the runtimes: in the main executable, or somewhere else.
static void noteAllocation(void) {
    if (insideProbe || !__atomic_load_n(&probe.counting, __ATOMIC_RELAXED)) return;
    insideProbe = 1;
    __atomic_fetch_add(&probe.allocations, 1, __ATOMIC_RELAXED);
    void* frames[32];
    const int depth = backtrace(frames, 32);
    for (int index = 1; index < depth; ++index) {
        Dl_info info;
        if (dladdr(frames[index], &info) == 0 || info.dli_fname == NULL) break;
        if (isRuntimeLibrary(info.dli_fname)) continue;
        if ((uintptr_t)info.dli_fbase == probe.programBase) {
            __atomic_fetch_add(&probe.programAllocations, 1, __ATOMIC_RELAXED);
            const int slot = __atomic_fetch_add(&probe.programCallerCount, 1, __ATOMIC_RELAXED);
            if (slot < programCallersKept)
                probe.programCallers[slot] = (uintptr_t)frames[index] - probe.programBase - 1;
        }
        break;
    }
    insideProbe = 0;
}

void* malloc(size_t size) {
    noteAllocation();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    noteAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
    noteAllocation();
    return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) {
    noteAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    return memalign(alignment, size);
}

int posix_memalign(void** pointer, size_t alignment, size_t size) {
    *pointer = memalign(alignment, size);
    return *pointer != NULL ? 0 : 12;  // ENOMEM
}

static int findProgramBase(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    (void)data;
    probe.programBase = info->dlpi_addr;
    return 1;  // the first object is the main executable
}

static void startCounting(void) {
    void* warmUp[2];
    backtrace(warmUp, 2);  // loads the unwinder before anything is counted
    dl_iterate_phdr(findProgramBase, NULL);
    __atomic_store_n(&probe.counting, 1, __ATOMIC_RELAXED);
}

static int appendAllocationFigures(char* line, size_t capacity, long steadyFrames) {
    __atomic_store_n(&probe.counting, 0, __ATOMIC_RELAXED);
    const int callers = probe.programCallerCount < programCallersKept ? probe.programCallerCount : programCallersKept;
    int length = snprintf(line, capacity, " allocs_per_frame=%.2f program_allocs_per_frame=%.2f program_callers=",
                          (double)probe.allocations / steadyFrames, (double)probe.programAllocations / steadyFrames);
    for (int index = 0; index < callers; ++index)
        length += snprintf(line + length, capacity - length, "%s0x%lx", index > 0 ? "," : "",
                           (unsigned long)probe.programCallers[index]);
    if (callers == 0) length += snprintf(line + length, capacity - length, "-");
    return length;
}
#endif

// ---- Start-up

static double msSinceExec(void) { return (nowNs(CLOCK_REALTIME) - probe.execNs) / 1e6; }

static long currentHwmKib(void) {
    char status[8192];
    readSmallFile("/proc/self/status", status, sizeof status);
    return statusKib(status, "VmHWM:");
}

__attribute__((constructor)) static void startProbe(void) {
    probe.init = (int (*)(void))dlsym(RTLD_NEXT, "glfwInit");
    probe.createWindow = (GLFWwindow * (*)(int, int, const char*, GLFWmonitor*, GLFWwindow*))
        dlsym(RTLD_NEXT, "glfwCreateWindow");
    probe.swapBuffers = (void (*)(GLFWwindow*))dlsym(RTLD_NEXT, "glfwSwapBuffers");
    probe.setWindowShouldClose = (void (*)(GLFWwindow*, int))dlsym(RTLD_NEXT, "glfwSetWindowShouldClose");
    probe.framesWanted = envNumber("FRAME_PROBE_FRAMES", 300);
    probe.steadyFrom = envNumber("FRAME_PROBE_STEADY_FROM", 100);
    probe.reportPath = getenv("FRAME_PROBE_REPORT");
    probe.execNs = envNumber("FRAME_PROBE_EXEC_NS", -1);
    if (probe.execNs < 0) probe.execNs = execNsFromStat();
    probe.loadedMs = msSinceExec();
}

// ---- Start-up timeline

int glfwInit(void) {
    if (probe.initMs == 0) probe.initMs = msSinceExec();
    return probe.init();
}

GLFWwindow* glfwCreateWindow(int width, int height, const char* title, GLFWmonitor* monitor, GLFWwindow* share) {
    GLFWwindow* window = probe.createWindow(width, height, title, monitor, share);
    if (probe.windowMs == 0) {
        probe.windowMs = msSinceExec();
        probe.windowHwmKib = currentHwmKib();
    }
    return window;
}

// ---- Per frame

static void writeReport(void) {
    char status[8192];
    readSmallFile("/proc/self/status", status, sizeof status);
    const long steadyFrames = probe.frames - probe.steadyFrom;
    const double cpuPerFrameMs = (nowNs(CLOCK_PROCESS_CPUTIME_ID) - probe.steadyCpuStartNs) / 1e6 / steadyFrames;

    char line[1024];
    int length = snprintf(line, sizeof line,
                          "loaded_ms=%.1f init_ms=%.1f window_ms=%.1f first_frame_ms=%.1f window_hwm_kib=%ld "
                          "first_frame_hwm_kib=%ld rss_kib=%ld hwm_kib=%ld cpu_ms_per_frame=%.3f frames=%ld",
                          probe.loadedMs, probe.initMs, probe.windowMs, probe.firstFrameMs, probe.windowHwmKib,
                          probe.firstFrameHwmKib, statusKib(status, "VmRSS:"), statusKib(status, "VmHWM:"),
                          cpuPerFrameMs, probe.frames);
#ifdef FRAME_PROBE_COUNT_ALLOCATIONS
    length += appendAllocationFigures(line + length, sizeof line - length, steadyFrames);
#endif
    length += snprintf(line + length, sizeof line - length, "\n");

    if (probe.reportPath == NULL) return;
    const int fd = open(probe.reportPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, line, (size_t)length) != length) perror("frame probe report");
    close(fd);
}

void glfwSwapBuffers(GLFWwindow* window) {
    probe.swapBuffers(window);
    if (probe.reported) return;
    ++probe.frames;

    // The first presented frame, then the start of the steady state, then the figures
    if (probe.frames == 1) {
        probe.firstFrameMs = msSinceExec();
        probe.firstFrameHwmKib = currentHwmKib();
    }
    if (probe.frames == probe.steadyFrom) {
        probe.steadyCpuStartNs = nowNs(CLOCK_PROCESS_CPUTIME_ID);
#ifdef FRAME_PROBE_COUNT_ALLOCATIONS
        startCounting();
#endif
    }
    if (probe.frames < probe.framesWanted) return;
    writeReport();
    probe.reported = 1;
    probe.setWindowShouldClose(window, 1);
}
