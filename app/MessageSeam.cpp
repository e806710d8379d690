/*
 * Holds one process-wide sink that showMessage tries first. A set sink gets the request, with an
 * empty title already replaced by the application's title. With no sink, a modal OK box runs and
 * blocks until it is closed.
 */
#include "app/MessageSeam.h"

#include "app/AppInfo.h"

#include <QMessageBox>

namespace {
MessageSink &sink() {
    static MessageSink s;
    return s;
}
} // namespace

void setMessageSink(MessageSink newSink) {
    sink() = std::move(newSink);
}

void showMessage(QWidget *parent, const QString &text, const QString &title, MessageIcon icon) {
    MessageBoxRequest request{text, title.isEmpty() ? appinfo::applicationTitle() : title, icon};
    if (sink()) {
        sink()(request);
        return;
    }
    QMessageBox box(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                    request.title, request.text, QMessageBox::Ok, parent);
    box.exec();
}
