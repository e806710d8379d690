#pragma once
#include "monitor/ReadingStore.h"

#include <mutex>
#include <vector>

namespace service {

// The polling thread's stored readings on their way to the publisher's thread, gathered so that
// a busy line wakes that thread a few times a second rather than at every reading: the first
// reading after a quiet spell asks for a wake-up; the ones that follow while the publisher's
// thread is gathering (a wake-up is on its way, or it took readings and its short timer runs)
// only wait. A take that finds nothing ends the gathering.
// At most maxRows wait; past that they are let go (lost() in the hand-over): the publisher
// reads them back from the store. The one class here used from two threads.
class ReadingHandOver {
public:
    explicit ReadingHandOver(int maxRows) : m_maxRows(maxRows) {}

    // The polling thread: keeps a copy of the row. True when the publisher's thread must be
    // woken to take it.
    bool add(const monitor::StoredReading &row);

    struct Taken {
        std::vector<monitor::StoredReading> rows; // in the order added
        bool lost = false;                        // more came than were kept
        bool empty() const { return rows.empty() && !lost; }
    };
    // The publisher's thread: what came since the last take. Empty, it ends the gathering: the
    // next row asks for a wake-up.
    Taken take();

private:
    const int m_maxRows;
    std::mutex m_mutex;
    std::vector<monitor::StoredReading> m_rows;
    bool m_lost = false;
    bool m_gathering = false;
};

} // namespace service
