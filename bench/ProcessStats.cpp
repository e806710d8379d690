#include "bench/ProcessStats.h"

#include <cstdio>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

CpuTimes cpuTimes(const rusage &usage) {
    auto ns = [](const timeval &t) {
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
    return ok ? residentPages * sysconf(_SC_PAGESIZE) : -1;
}

std::int64_t residentAnonymousBytes() {
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long long kib = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "RssAnon: %lld kB", &kib) == 1)
            break;
    }
    std::fclose(status);
    return kib < 0 ? -1 : kib * 1024;
}

std::int64_t heapInUseBytes() {
    const struct mallinfo2 info = mallinfo2();
    return std::int64_t(info.uordblks + info.hblkhd);
}

MemorySample sampleMemory(int transactions) {
    return {transactions, residentBytes(), residentAnonymousBytes(), heapInUseBytes()};
}
