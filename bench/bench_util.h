// What the benchmark programs share: their "--key value" arguments, the wall and CPU
// clocks they time with, the resident memory they report and the files they read.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace bench {

using Args = std::map<std::string, std::string>;

// The arguments after the mode: "--key value", or "--key" alone (then "1").
inline Args ParseArgs(int argc, char **argv) {
    Args args;
    for (int i = 2; i < argc; ++i) {
        std::string key = argv[i];
        bool hasValue = i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0;
        args[key] = hasValue ? argv[++i] : "1";
    }
    return args;
}

inline std::string Arg(const Args &args, const char *key, const char *fallback = "") {
    auto it = args.find(key);
    return it == args.end() ? fallback : it->second;
}

inline int Int(const Args &args, const char *key, int fallback) {
    auto it = args.find(key);
    return it == args.end() ? fallback : std::atoi(it->second.c_str());
}

inline double WallSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
inline long StatusKiB(const char *field) {
    FILE *file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) return -1;
    char line[256];
    long value = -1;
    size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::atol(line + length + 1);
            break;
        }
    }
    std::fclose(file);
    return value;
}

inline std::string ReadText(const std::string &path) {
    std::string text;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return text;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    std::fclose(file);
    return text;
}

}  // namespace bench
