#pragma once
// A serial line without a port, for tests of the transaction cycle: it records what the cycle
// sends and arms, and the test plays the sensor by handing it bytes. Its receive rule is the plain
// one: a receive event is due once the bytes waiting reach a non-zero threshold.
#include "serial/SerialLine.h"

#include <QByteArray>
#include <QList>

class ScriptedLine : public SerialLine {
public:
    bool open = true;
    QList<QByteArray> sent;     // every Output while open, in order
    std::int16_t threshold = 1; // as after opening: the first byte is an event
    QByteArray waiting;         // received, not yet taken
    int event = 0;              // what CommEvent reports

    bool PortOpen() const override { return open; }
    bool setInputMode(int mode) override { return mode == 1; }
    bool setInputLen(int length) override { return length == 0; }
    bool setInBufferCount(int count) override {
        if (count != 0)
            return false;
        waiting.clear();
        return true;
    }
    bool setRThreshold(std::int16_t n) override {
        if (n < 0)
            return false;
        threshold = n;
        return true;
    }
    bool Output(const QByteArray &bytes) override {
        if (!open)
            return false;
        sent.append(bytes);
        return true;
    }
    QByteArray Input() override {
        QByteArray all;
        all.swap(waiting);
        return all;
    }
    int CommEvent() const override { return event; }

    // The sensor sends bytes; true when they make a receive event due.
    bool receive(const QByteArray &bytes) {
        waiting += bytes;
        event = kEvReceive;
        return open && threshold > 0 && waiting.size() >= threshold;
    }
};
