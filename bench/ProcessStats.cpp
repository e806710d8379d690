/*
 * Reads what a process costs from the kernel and the allocator: this process's CPU time through
 * getrusage, its resident and anonymous memory from /proc/self, its heap in use from glibc's
 * mallinfo2, and another process's CPU, run time, memory and open files from /proc/PID. The
 * readers are independent of one another. sampleMemory bundles the three memory figures with a
 * transaction count, so that samples taken at different points of a run can be compared.
 */
#include "bench/ProcessStats.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

CpuTimes cpuTimes(const rusage &usage) {
    auto ns = [](const timeval &t) {
        // Seconds and microseconds both become nanoseconds: 1 s and 250000 µs give 1250000000 ns.
        return std::int64_t(t.tv_sec) * 1000000000 + t.tv_usec * 1000;
    };
    return {ns(usage.ru_utime), ns(usage.ru_stime)};
}

CpuTimes cpuTimes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuTimes(usage);
}

std::int64_t residentBytes() {
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    long long sizePages = 0, residentPages = 0;
    const bool ok = std::fscanf(statm, "%lld %lld", &sizePages, &residentPages) == 2;
    std::fclose(statm);
    // The second field of statm counts resident pages; with 4096-byte pages, 3000 of them give
    // 12288000 bytes.
    return ok ? residentPages * sysconf(_SC_PAGESIZE) : -1;
}

std::int64_t residentAnonymousBytes() {
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long long kib = -1;
    while (std::fgets(line, sizeof line, status)) {
        // The figure is in KiB. If the line never appears, kib stays -1 and the function returns
        // -1.
        if (std::sscanf(line, "RssAnon: %lld kB", &kib) == 1)
            break;
    }
    std::fclose(status);
    return kib < 0 ? -1 : kib * 1024;
}

std::int64_t heapInUseBytes() {
    const struct mallinfo2 info = mallinfo2();
    // uordblks is the space allocated from the arenas and hblkhd the space in separately mapped
    // blocks, so large allocations show up only in the second.
    return std::int64_t(info.uordblks + info.hblkhd);
}

MemorySample sampleMemory(int transactions) {
    return {transactions, residentBytes(), residentAnonymousBytes(), heapInUseBytes()};
}

namespace {

// The names in a folder, without "." and "..".
template <typename Each> bool forEachEntry(const char *folder, Each each) {
    DIR *dir = opendir(folder);
    if (!dir)
        return false;
    while (const dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            each(entry->d_name);
    }
    closedir(dir);
    return true;
}

} // namespace

bool sampleProcess(long pid, ProcessSample *sample) {
    char path[96];
    *sample = {};
    // utime and stime are fields 14 and 15; the command name (field 2) may hold spaces, so the
    // count starts after its closing parenthesis.
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE *stat = std::fopen(path, "r");
    if (!stat)
        return false;
    char text[1024] = {};
    const size_t length = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    text[length] = '\0';
    // The last ')' is used, so a command name that itself holds ')' still ends in the right place.
    // The +2 skips that parenthesis and the space before the state field.
    const char *afterName = std::strrchr(text, ')');
    unsigned long long utime = 0, stime = 0;
    if (!afterName ||
        std::sscanf(afterName + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                    &stime) != 2)
        return false;
    // At 100 ticks per second, one tick is 10000000 ns.
    const std::int64_t tickNs = 1000000000LL / sysconf(_SC_CLK_TCK);
    sample->cpu = {std::int64_t(utime) * tickNs, std::int64_t(stime) * tickNs};

    std::snprintf(path, sizeof path, "/proc/%ld/task", pid);
    // An unreadable task folder or schedstat file leaves onCpuNs short, or 0, without failing the
    // sample.
    forEachEntry(path, [&](const char *task) {
        char file[320]; // room for any directory entry name
        std::snprintf(file, sizeof file, "/proc/%ld/task/%s/schedstat", pid, task);
        if (FILE *f = std::fopen(file, "r")) {
            long long ns = 0;
            if (std::fscanf(f, "%lld", &ns) == 1)
                sample->onCpuNs += ns;
            std::fclose(f);
        }
    });

    std::snprintf(path, sizeof path, "/proc/%ld/status", pid);
    FILE *status = std::fopen(path, "r");
    if (!status)
        return false;
    char line[256];
    long long kib = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmRSS: %lld kB", &kib) == 1)
            break;
    }
    std::fclose(status);
    sample->residentBytes = kib < 0 ? -1 : kib * 1024;

    std::snprintf(path, sizeof path, "/proc/%ld/fd", pid);
    // This is also false when VmRSS was not found, though the other fields stay filled.
    return forEachEntry(path, [&](const char *) { ++sample->openFiles; }) && kib >= 0;
}
