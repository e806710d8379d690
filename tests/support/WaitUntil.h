#pragma once
// A bounded wait for a condition that other processes make true: it ends as soon as the
// condition holds, and never sleeps a fixed time.
#include <functional>

// Runs pred() while pumping events until it holds or timeoutMs passes; false on timeout.
bool waitUntil(const std::function<bool()> &pred, int timeoutMs);
