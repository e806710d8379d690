#pragma once
// Watches a live window from outside, through public Qt API only: when a click starts an
// exchange, when the request is written to the port's descriptor, when the kernel first says the
// reply is readable, and when the reply has been decoded (an OnComm slot that runs after the
// window's own). The gap between the second and the third is the line's share: the
// pseudo-terminal, the sensor and the wake-up. The rest is the tool's.
//
// QSerialPort 6.4 writes only when its write notifier fires, and announces bytesWritten one
// wake-up later still, so the write is stamped at the write notifier's activation that finds bytes
// waiting. Should the request leave at once (a flush() in the serial control), it is stamped when
// the click or tick handler returns with nothing left to write. The read wake-up is the read
// notifier's activation. Both notifiers are children of the port; the write notifier exists from
// the first request on.
#include <QObject>
#include <cstdint>
#include <vector>

class QIODevice;
class frmMain;

class WindowProbe : public QObject {
    Q_OBJECT
public:
    struct Exchange {
        std::int64_t clickNs = 0;    // the button released
        std::int64_t clickedNs = 0;  // QPushButton::released emitted, the window's handler next
        std::int64_t writtenNs = 0;  // request written to the port's descriptor
        std::int64_t readableNs = 0; // first read wake-up after that
        std::int64_t decodedNs = 0;  // reply decoded, lamp green
    };

    explicit WindowProbe(frmMain &window);

    // Finds the window's QSerialPort and its two notifiers; call after the first request. False
    // when the port is not open or Qt keeps them elsewhere (the line's share then cannot be split
    // off).
    bool attach();
    // Zeroes the counts and the recorded stamps.
    void reset();

    // Stamps the button release that is about to end a click; afterClick() once it is handled.
    void beginExchange();
    void afterClick();
    bool exchangeDone() const { return m_exchange.decodedNs != 0; }
    const Exchange &exchange() const { return m_exchange; }

    // Counts since construction or reset().
    std::int64_t bytesWritten() const { return m_bytesWritten; }
    int repliesDecoded() const { return m_repliesDecoded; }

    // While recording, every Timer2 tick and every request write is stamped. Room for expected
    // stamps is taken (and touched) at once, so the record does not grow this process meanwhile.
    void startRecording(std::size_t expected);
    void stopRecording() { m_recording = false; }
    const std::vector<std::int64_t> &tickTimes() const { return m_ticks; }
    const std::vector<std::int64_t> &writeTimes() const { return m_writes; }

signals:
    void replyDecoded();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onComm();
    void onBytesWritten(qint64 bytes);
    void onNotifier(bool read);
    void onTickHandled();
    void stampWrite(std::int64_t now);

    frmMain &m_window;
    QIODevice *m_port = nullptr;
    Exchange m_exchange;
    std::int64_t m_bytesWritten = 0;
    int m_repliesDecoded = 0;
    bool m_recording = false;
    std::vector<std::int64_t> m_ticks;
    std::vector<std::int64_t> m_writes;
};
