// corvel_test fuzz targets: the input written to a file of the target's own in /dev/shm, for the
// code under test to read from disk as the program does.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// "/dev/shm/corvel-fuzz-NAME-PID.EXTENSION", made once per process.
inline const std::string& scratchPath(const char* name, const char* extension) {
    static const std::string path =
        std::string("/dev/shm/corvel-fuzz-") + name + "-" + std::to_string(getpid()) + "." + extension;
    return path;
}

inline void writeScratchFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
}
