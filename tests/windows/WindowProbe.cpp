// The test's view into a running qx7305t-tool, the same on Linux and under Wine: Qt loads it as a
// generic plugin (QT_PLUGIN_PATH to its folder, QT_QPA_GENERIC_PLUGINS=qxwindowprobe), and every
// 200 ms it writes to QX_PROBE_FILE the window's controls as the test sees them:
//   window X Y W H             the window's client area on the screen
//   <objectName> X Y W H text  each named control: its place in the window, and what it shows
// The test clicks with the X server's pointer at those places and reads the results here. With
// QX_PROBE_SAVE=1 it also picks COM4 at 19200, clicks "保存设置" once and closes the message that
// follows, whose text it writes as "message ...". None of the program's own code is linked here.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGenericPlugin>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

namespace {

QString oneLine(QString text) {
    return text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

QString shownText(const QWidget *w) {
    if (auto *edit = qobject_cast<const QLineEdit *>(w))
        return edit->text();
    if (auto *plain = qobject_cast<const QPlainTextEdit *>(w))
        return oneLine(plain->toPlainText());
    if (auto *button = qobject_cast<const QAbstractButton *>(w))
        return button->text();
    if (auto *combo = qobject_cast<const QComboBox *>(w))
        return combo->currentText();
    return QString();
}

QWidget *mainWindow() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("frmMain") && w->isVisible())
            return w;
    return nullptr;
}

QString g_message;

void snapshot(const QString &path) {
    QWidget *window = mainWindow();
    if (!window)
        return;
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    QString text = QStringLiteral("window %1 %2 %3 %4\n")
                       .arg(origin.x())
                       .arg(origin.y())
                       .arg(window->width())
                       .arg(window->height());
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")) ||
            !w->isVisible())
            continue;
        const QPoint at = w->mapTo(window, QPoint(0, 0));
        text += QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                    .arg(w->objectName())
                    .arg(at.x())
                    .arg(at.y())
                    .arg(w->width())
                    .arg(w->height())
                    .arg(shownText(w));
    }
    if (!g_message.isNull())
        text += QStringLiteral("message %1\n").arg(oneLine(g_message));
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text.toUtf8());
        file.commit();
    }
}

// Chooses an entry as a user does, so that the window's own handler runs.
void pick(QComboBox *combo, const QString &text) {
    const int index = combo->findText(text);
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

void saveOnce() {
    QWidget *window = mainWindow();
    auto *ports = window ? window->findChild<QComboBox *>(QStringLiteral("Combo1")) : nullptr;
    auto *rates = window ? window->findChild<QComboBox *>(QStringLiteral("Combo2")) : nullptr;
    auto *save = window ? window->findChild<QAbstractButton *>(QStringLiteral("cmdCom")) : nullptr;
    if (!ports || !rates || !save) {
        QTimer::singleShot(200, saveOnce);
        return;
    }
    pick(ports, QStringLiteral("COM4"));
    pick(rates, QStringLiteral("19200"));
    // The save's message box is modal: read and close it once it is up.
    QTimer::singleShot(0, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            g_message = box->text();
            box->accept();
        }
    });
    save->click();
}

} // namespace

class WindowProbe : public QGenericPlugin {
    Q_OBJECT
    // The interface id spelled out: moc may run here without the include path that defines it.
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QGenericPluginFactoryInterface" FILE
                          "WindowProbe.json")
public:
    QObject *create(const QString &, const QString &) override {
        const QString path = qEnvironmentVariable("QX_PROBE_FILE");
        auto *timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [path] { snapshot(path); });
        timer->start(200);
        if (qEnvironmentVariable("QX_PROBE_SAVE") == QLatin1String("1"))
            QTimer::singleShot(500, saveOnce);
        return timer;
    }
};

#include "WindowProbe.moc"
