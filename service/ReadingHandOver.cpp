/*
 * The hand-over's three steps, under one mutex. add and renew mark the hand-over as gathering and
 * report whether it was idle, so only the first of a burst wakes the publisher. take swaps
 * everything out, and clears the gathering only when it found nothing.
 */
#include "service/ReadingHandOver.h"

namespace service {

bool ReadingHandOver::add(const store::StoredReading &row) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (static_cast<int>(m_rows.size()) < m_maxRows)
        m_rows.push_back(row);
    else
        m_lost = true;
    const bool wake = !m_gathering;
    m_gathering = true;
    return wake;
}

bool ReadingHandOver::renew() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_rows.clear();
    m_lost = false;
    m_renewed = true;
    const bool wake = !m_gathering;
    m_gathering = true;
    return wake;
}

ReadingHandOver::Taken ReadingHandOver::take() {
    Taken taken;
    const std::lock_guard<std::mutex> lock(m_mutex);
    taken.rows.swap(m_rows);
    taken.lost = m_lost;
    taken.renewed = m_renewed;
    m_lost = m_renewed = false;
    if (taken.empty())
        m_gathering = false;
    return taken;
}

} // namespace service
