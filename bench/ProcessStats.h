#pragma once
// What this process costs: CPU time and memory, read from the kernel and the allocator.
#include <cstdint>

struct rusage;

struct CpuTimes {
    std::int64_t userNs = 0;
    std::int64_t systemNs = 0;
    std::int64_t totalNs() const { return userNs + systemNs; }
    CpuTimes operator-(const CpuTimes &earlier) const {
        return {userNs - earlier.userNs, systemNs - earlier.systemNs};
    }
};

// CPU time of every thread of this process so far.
CpuTimes cpuTimes();
// CPU time in a usage record (of this process or of a child reaped with wait4).
CpuTimes cpuTimes(const rusage &usage);
// Resident set size now, from /proc/self/statm; -1 when it cannot be read.
std::int64_t residentBytes();
// The anonymous part of it (heap, stacks, private mappings), from /proc/self/status: what a leak
// grows. The rest is files mapped in, such as code and fonts, paged in as first used.
std::int64_t residentAnonymousBytes();
// Bytes the allocator has handed out and not had back: finer than the resident size, which
// moves in pages and keeps freed memory.
std::int64_t heapInUseBytes();

// The memory figures at one point of a run.
struct MemorySample {
    int transactions = 0;
    std::int64_t residentBytes = 0;
    std::int64_t anonymousBytes = 0;
    std::int64_t heapBytes = 0;
};
MemorySample sampleMemory(int transactions);

// Another process seen from outside, through /proc/PID: what a running service costs.
struct ProcessSample {
    CpuTimes cpu;              // utime and stime of /proc/PID/stat, in clock ticks (10 ms here)
    std::int64_t onCpuNs = 0;  // the scheduler's run time summed over its threads, to the ns
    std::int64_t residentBytes = 0; // VmRSS
    int openFiles = 0;              // entries of /proc/PID/fd
};
// False when the process is gone or /proc cannot be read.
bool sampleProcess(long pid, ProcessSample *sample);
