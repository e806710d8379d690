// Drives an installed qx7305t-tool from inside its own process, for the package test: preloaded
// into the unpacked program (LD_PRELOAD), it waits for the event loop and then, as QX_DRIVE says,
//   save    picks COM5 and 19200, clicks "保存设置" and prints the message the save shows;
//   report  prints the port and rate that start-up restored;
// and quits. The program's own code does all the work; none of it is linked here.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

void say(const QString &line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

void pick(QComboBox *combo, const QString &text) {
    const int index = combo->findText(text);
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

void drive() {
    QWidget *window = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("frmMain"))
            window = widget;
    }
    auto *ports = window ? window->findChild<QComboBox *>(QStringLiteral("Combo1")) : nullptr;
    auto *rates = window ? window->findChild<QComboBox *>(QStringLiteral("Combo2")) : nullptr;
    auto *save = window ? window->findChild<QAbstractButton *>(QStringLiteral("cmdCom")) : nullptr;
    if (!ports || !rates || !save) {
        say(QStringLiteral("driver: no window with Combo1, Combo2 and cmdCom"));
        QCoreApplication::exit(3);
        return;
    }
    if (qgetenv("QX_DRIVE") == "save") {
        pick(ports, QStringLiteral("COM5"));
        pick(rates, QStringLiteral("19200"));
        // The save's message box is modal: read and close it once it is up.
        QTimer::singleShot(0, [] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                say(QStringLiteral("message: ") + box->text());
                box->accept();
            }
        });
        save->click();
    }
    say(QStringLiteral("port: ") + ports->currentText() + QStringLiteral(" rate: ") +
        rates->currentText());
    QCoreApplication::exit(0);
}

// Runs when the program makes its QApplication; the window exists once the loop turns.
void startDriver() {
    QTimer::singleShot(0, drive);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)
