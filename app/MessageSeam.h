#pragma once
// Every message box of the program goes through here, so tests capture messages instead of
// blocking on a modal dialog.
#include <QString>
#include <functional>

class QWidget;

enum class MessageIcon { None, Warning };

struct MessageBoxRequest {
    QString text;
    QString title;
    MessageIcon icon = MessageIcon::None;
};

using MessageSink = std::function<void(const MessageBoxRequest &)>;

// Shows a modal box with an OK button; an empty title shows the application's title.
void showMessage(QWidget *parent, const QString &text, const QString &title = QString(),
                 MessageIcon icon = MessageIcon::None);

// Replaces the modal box with a sink (tests); an empty sink restores the real box.
void setMessageSink(MessageSink sink);
