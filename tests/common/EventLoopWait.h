#pragma once

// Waiting in tests: Qt's own helpers, which also run the deferred deletes a
// hand-written loop of processEvents never does.

#include <QTest>

#include <functional>

// Runs the event loop until cond holds or ms pass; false when the time ran out.
inline bool WaitFor(const std::function<bool()> &cond, int ms = 20000) {
    return QTest::qWaitFor(cond, ms);
}

// Runs the event loop for ms, so that late events (which must not come) could arrive.
inline void RunEventsFor(int ms) {
    QTest::qWait(ms);
}
