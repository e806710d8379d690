#pragma once
// The few port calls a transaction makes, apart from the port itself: the transaction cycle sees
// only this, so it runs against a scripted line in tests. CommControl is the real one.
#include <QByteArray>
#include <cstdint>

class SerialLine {
public:
    // Values of CommEvent. Only kEvReceive means data; every other value is a fault or a line
    // change.
    static constexpr int kEvReceive = 2;
    // The device vanished or failed while open; the port is closed.
    static constexpr int kEvDeviceGone = 1010;
    // Framing, parity, overrun or another line fault; the port stays open.
    static constexpr int kEvLineError = 1009;

    virtual ~SerialLine() = default;

    virtual bool PortOpen() const = 0;
    virtual bool setInputMode(int mode) = 0;          // 1: Input gives bytes
    virtual bool setInputLen(int length) = 0;         // 0: Input takes every buffered byte
    virtual bool setInBufferCount(int count) = 0;     // 0 discards received bytes not yet taken
    virtual bool setRThreshold(std::int16_t n) = 0;   // a receive event once n bytes wait; 0: none
    virtual bool Output(const QByteArray &bytes) = 0; // fails when the port is closed
    virtual QByteArray Input() = 0;                   // takes InputLen bytes (all when 0)
    virtual int CommEvent() const = 0;                // kind of the event being raised
};
