#pragma once
// Captures every message box the program shows, for as long as it lives, so no test blocks on
// a modal dialog. Link qx_app.
#include "app/MessageSeam.h"

#include <QList>
#include <QStringList>

class MessageCapture {
public:
    MessageCapture()
    {
        setMessageSink([this](const MessageBoxRequest &m) { m_messages.append(m); });
    }
    ~MessageCapture() { setMessageSink({}); }
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    const QList<MessageBoxRequest> &messages() const { return m_messages; }
    QStringList texts() const
    {
        QStringList t;
        for (const auto &m : m_messages)
            t << m.text;
        return t;
    }
    void clear() { m_messages.clear(); }

private:
    QList<MessageBoxRequest> m_messages;
};
