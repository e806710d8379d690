#pragma once
// The bytes the heap holds now, for tests that bound a buffer's growth. Kept out of the test
// files themselves: moc reads those without the include path and must see no conditional.
#include <QtGlobal>

// The sanitizer's count under AddressSanitizer, else the C library's; -1 when neither can tell.
qint64 liveHeapBytes();
