#pragma once
#include "store/StoredReading.h"

#include <mutex>
#include <vector>

namespace service {

// The polling thread's stored readings on their way to the publisher's thread, gathered so that
// a busy line wakes that thread a few times a second rather than at every reading: the first
// reading after a quiet spell asks for a wake-up; the ones that follow while the publisher's
// thread is gathering (a wake-up is on its way, or it took readings and its short timer runs)
// only wait. A take that finds nothing ends the gathering.
// At most maxRows wait; past that they are let go (lost() in the hand-over): the publisher
// reads them back from the store. A new store made in place of the old one is handed over the
// same way, in its place among the rows: the rows of the old store gathered before it are
// dropped (they have no row to mark in the new one), and the publisher takes the new store
// before any row stored in it. The one class here used from two threads.
class ReadingHandOver {
public:
    explicit ReadingHandOver(int maxRows) : m_maxRows(maxRows) {}

    // The polling thread: keeps a copy of the row. True when the publisher's thread must be
    // woken to take it.
    bool add(const store::StoredReading &row);
    // The polling thread: the store was made anew. True when the publisher's thread must be
    // woken to follow it.
    bool renew();

    struct Taken {
        std::vector<store::StoredReading> rows; // in the order added
        bool lost = false;                      // more came than were kept
        bool renewed = false;                   // the store was made anew before the rows
        bool empty() const { return rows.empty() && !lost && !renewed; }
    };
    // The publisher's thread: what came since the last take. Empty, it ends the gathering: the
    // next row asks for a wake-up.
    Taken take();

private:
    const int m_maxRows;
    std::mutex m_mutex;
    std::vector<store::StoredReading> m_rows;
    bool m_lost = false;
    bool m_renewed = false;
    bool m_gathering = false;
};

} // namespace service
