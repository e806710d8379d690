/*
 * Chooses at compile time where the live-heap count comes from: the AddressSanitizer allocator's
 * total, else glibc mallinfo2 in-use plus mmapped bytes, else -1.
 */
#include "tests/line/HeapUse.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QX_ASAN 1
#endif
#ifdef QX_ASAN
#include <sanitizer/allocator_interface.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

qint64 liveHeapBytes() {
#ifdef QX_ASAN
    return qint64(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__)
    const struct mallinfo2 m = mallinfo2();
    return qint64(m.uordblks + m.hblkhd);
#else
    return -1;
#endif
}
