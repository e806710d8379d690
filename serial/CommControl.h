#pragma once
// The serial port control of the main window: the properties and the one event that the program
// uses, over QSerialPort. Bytes are buffered here so that OnComm follows the receive threshold,
// however the driver fragments a reply.
//
// Receive events: OnComm(kEvReceive) is raised when the buffer holds at least RThreshold bytes
// and at least RThreshold bytes have arrived since the last receive event. So a handler that
// takes the bytes with Input() hears again once the buffer refills to the threshold, and one
// that leaves them hears again once RThreshold more bytes have come. Bytes arriving together
// raise one event, however many thresholds they span. Setting RThreshold counts every buffered
// byte as new, so a buffer that already holds enough raises (queued) at once.
//
// A reply that comes in pieces (a byte at a time from a cable) is not read piece by piece: once its
// first bytes are in and more are due before the threshold is reached, the port stops reading
// for the line time those bytes take, then reads all that came at once. The event comes when the
// threshold's last byte would have come anyway; the bytes held meanwhile are counted as buffered.
//
// Faults: the first read, write or resource error on an open port means the device is gone; the
// port is closed at once and one OnComm(kEvDeviceGone) follows (queued). Other faults of an open
// port raise OnComm(kEvLineError) and leave it open. Errors of a closed port are not events; a
// failed open is reported by setPortOpen alone.
#include "serial/SerialLine.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>

// The event values kEvReceive, kEvDeviceGone and kEvLineError come from SerialLine.
class CommControl : public QObject, public SerialLine {
    Q_OBJECT
public:
    // programDir, or each of linkDirs in turn, is where ports/COMn links live (see PortNaming.h).
    explicit CommControl(const QString &programDir, QObject *parent = nullptr);
    explicit CommControl(const QStringList &linkDirs, QObject *parent = nullptr);
    ~CommControl() override;

    // Each setter returns false when the control refuses the operation; the property is then
    // unchanged.
    bool setCommPort(std::int16_t port); // only while closed; 1..255
    std::int16_t CommPort() const;
    bool setSettings(const QString &settings); // "<rate>,N,8,1", only while closed
    QString Settings() const;
    bool setPortOpen(bool open); // true opens CommPort with Settings, false closes
    bool PortOpen() const override;
    bool setInputMode(int mode) override; // 1: Input gives bytes (the only mode supported)
    int InputMode() const;
    bool setInputLen(int length) override; // 0: Input takes every buffered byte
    int InputLen() const;
    bool setInBufferCount(int count) override; // 0 discards received bytes not yet taken
    int InBufferCount() const;
    bool setOutBufferCount(int count); // 0 discards bytes not yet sent
    int OutBufferCount() const;
    bool setSThreshold(int threshold); // 0: no send events
    int SThreshold() const;
    // OnComm(kEvReceive) once >= threshold bytes (exact rule above); 0: none.
    bool setRThreshold(std::int16_t threshold) override;
    std::int16_t RThreshold() const;
    bool Output(const QByteArray &bytes) override; // fails when the port is closed
    QByteArray Input() override;                 // takes InputLen bytes (all when 0)
    int CommEvent() const override;              // kind of the event being raised

    // The device path that CommPort n maps to on this system.
    QString devicePath() const;

signals:
    // Raised on the thread that owns this object; read CommEvent() inside the handler.
    void OnComm();

private:
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void raise(int event);
    void raiseQueued(int event);
    void checkThreshold();
    void takePending();
    void discardInput();
    bool holdForRestOfReply();
    void onLineTimeElapsed();
    void endHold();

    QStringList m_linkDirs;
    QSerialPort m_port;
    QByteArray m_buffer;
    QTimer m_restOfReply; // runs while the port reads nothing, waiting out a reply's line time
    int m_baudRate = 0;
    std::int16_t m_commPort = 1;
    QString m_settings = QStringLiteral("9600,N,8,1");
    int m_inputMode = 0;
    int m_inputLen = 0;
    int m_sThreshold = 0;
    std::int16_t m_rThreshold = 0;
    int m_commEvent = 0;
    int m_arrivedSinceEvent = 0;    // bytes received since the last receive event, capped
    bool m_lineErrorQueued = false; // a burst of line faults raises one event
};

// Run right after each opening, so the first byte received raises OnComm.
void OpenOnComm(CommControl &comm);
