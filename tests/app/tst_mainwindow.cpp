// The window as it stands after start-up: its controls with their places and texts, the control
// arrays, the status lamps, and a layout that resizing leaves alone.
#include "AppBench.h"

#include "app/AppInfo.h"

#include <QComboBox>
#include <QFrame>
#include <QGlyphRun>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRawFont>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>

namespace {

// Converts twips to pixels at 15 twips per pixel, rounding each field on its own: (120, 120, 6015,
// 735) gives (8, 8, 401, 49).
QRect fromTwips(int left, int top, int width, int height) {
    const auto px = [](int twips) { return qRound(twips / 15.0); };
    return QRect(px(left), px(top), px(width), px(height));
}

// A control by its object name on the window: "txtVH", "Frame10", "txtValue(2)".
QWidget *control(const frmMain &w, const QString &name) {
    // findChild searches the whole tree under the window by default, so controls nested inside
    // frames and panels are found; null when no child has the name.
    return w.findChild<QWidget *>(name);
}

// An element of a control array through the window's own accessor, which the handlers use.
QWidget *element(const frmMain &w, const QString &array, int i) {
    // Built anew on each call, so every accessor is called with the index the test passes, -1 and
    // 16 included, and not only the accessor of the named array.
    const std::map<QString, QWidget *> elements = {
        {QStringLiteral("txtValue"), w.txtValue(i)},
        {QStringLiteral("txtsetValue"), w.txtsetValue(i)},
        {QStringLiteral("txtSetID"), w.txtSetID(i)},
        {QStringLiteral("cmdREAD"), w.cmdREAD(i)},
        {QStringLiteral("cmdSet"), w.cmdSet(i)},
        {QStringLiteral("lblDanWei"), w.lblDanWei(i)},
        {QStringLiteral("lblsetValue"), w.lblsetValue(i)},
        {QStringLiteral("Label2"), w.Label2(i)},
        {QStringLiteral("Label8"), w.Label8(i)},
    };
    const auto it = elements.find(array);
    // An array name not in the map gives null, the same as an index outside the array.
    return it == elements.end() ? nullptr : it->second;
}

// What the control shows as its text or caption.
QString shownText(const QWidget *widget) {
    // Tried in this order; a widget of none of these types gives an empty string, the same as an
    // empty edit or label, so the rows expecting empty text cannot tell these apart.
    if (const auto *edit = qobject_cast<const QLineEdit *>(widget))
        return edit->text();
    // QAbstractButton takes in push buttons and any other button type, which all show their
    // caption through text().
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    // A group box has no text(); its frame caption is its title.
    if (const auto *frame = qobject_cast<const QGroupBox *>(widget))
        return frame->title();
    // For an editable combo this is the shown entry or the typed text.
    if (const auto *combo = qobject_cast<const QComboBox *>(widget))
        return combo->currentText();
    if (const auto *box = qobject_cast<const QPlainTextEdit *>(widget))
        return box->toPlainText();
    return QString();
}

// The font families that draw a text, run by run, as Qt lays it out in a font.
QStringList drawingFamilies(const QFont &font, const QString &text) {
    // endLayout gives the line still open all the remaining text, so one line holds the whole
    // string and its glyph runs cover every character.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    // Qt starts a new glyph run wherever the drawing font changes, so the list shows, in order,
    // which font each stretch of the text came from.
    for (const QGlyphRun &run : layout.glyphRuns())
        families << run.rawFont().familyName();
    return families;
}

// Every item in index order; an empty combo gives an empty list.
QStringList entries(const QComboBox *combo) {
    QStringList list;
    for (int i = 0; i < combo->count(); ++i)
        list << combo->itemText(i);
    return list;
}

} // namespace

// Qt Test calls init() before and cleanup() after each test slot, and runs a slot once for each
// row its _data slot adds.
class TstMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void windowFrame();
    void controls_data();
    void controls();
    void arraysHoldExactlyTheirElements_data();
    void arraysHoldExactlyTheirElements();
    void comboLists();
    void hintsAreRedAndCountersHaveTooltips();
    void onlyPhValueShowsInPanel();
    void redLampInFront();
    void fontsAreTheFirstInstalledOfTheirFamilies_data();
    void fontsAreTheFirstInstalledOfTheirFamilies();
    void resizingMovesNoControl_data();
    void resizingMovesNoControl();

private:
    // No comm.set: the window as start-up leaves it with the port closed.
    std::unique_ptr<AppBench> m_bench;
    // Points at the window the bench owns; not owned here, and null between tests.
    frmMain *w = nullptr;
};

void TstMainWindow::init() {
    // A new bench for each test, so nothing a test types, writes or resizes carries over to the
    // next.
    m_bench = std::make_unique<AppBench>();
    w = &m_bench->start();
}

void TstMainWindow::cleanup() {
    // Checked before the bench is destroyed: any message text the bench collected during the test
    // fails it.
    QCOMPARE(m_bench->messages.texts(), QStringList());
    m_bench.reset();
    // w pointed into the bench just destroyed.
    w = nullptr;
}

void TstMainWindow::windowFrame() {
    QCOMPARE(w->size(), QSize(834, 653));
    // Both the literal prefix and the caption from appinfo are checked, so a change to either one
    // alone is caught.
    QVERIFY2(w->windowTitle().startsWith(QStringLiteral("QX7305T酸碱度传感器工具软件-")),
             qPrintable(w->windowTitle()));
    QCOMPARE(w->windowTitle(), appinfo::windowCaption());
    // Without CustomizeWindowHint the window manager adds its own buttons, maximise among them.
    const Qt::WindowFlags flags = w->windowFlags();
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!w->windowIcon().isNull());

    // The polling timer is idle after start-up and its interval is still 0.
    QVERIFY(!w->Timer2().isActive());
    QCOMPARE(w->Timer2().interval(), 0);
}

void TstMainWindow::controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("place"); // pixels, from the twips given to the row
    QTest::addColumn<bool>("visible");

    // The row tag and the object name are the same text; visible defaults to true, so only the
    // hidden controls pass it.
    const auto row = [](const char *name, const char *parent, const QString &text, int left,
                        int top, int width, int height, bool visible = true) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(parent) << text
                            << fromTwips(left, top, width, height) << visible;
    };
    row("Frame10", "frmMain", QStringLiteral("MODBUS设置"), 120, 120, 6015, 735);
    row("txtStationID", "Frame10", QStringLiteral("1"), 840, 360, 495, 270); // "2" before start-up
    row("txtFunID", "Frame10", QStringLiteral("3"), 2280, 360, 495, 270);
    row("txtStartID", "Frame10", QStringLiteral("0"), 3600, 360, 495, 270);
    row("txtDataLength", "Frame10", QStringLiteral("2"), 5040, 360, 495, 270);

    row("Frame5", "frmMain", QStringLiteral("串口设置"), 6360, 120, 5955, 900);
    row("Combo1", "Frame5", QStringLiteral("COM4"), 720, 240, 1095, 300);
    row("Combo2", "Frame5", QStringLiteral("9600"), 2640, 240, 1095, 300); // rate 0 became 9600
    row("cmdCom", "Frame5", QStringLiteral("保存设置"), 4080, 240, 1095, 495);

    row("Frame2", "frmMain", QStringLiteral("观察窗"), 120, 1080, 6135, 5175);
    row("PictureShow", "Frame2", QString(), 120, 240, 5895, 4695);
    // txtValue(0) lies at (104, 112, 193, 52) pixels, inside the 393 by 313 pixel panel.
    row("txtValue(0)", "PictureShow", QStringLiteral("0"), 1560, 1680, 2895, 780);
    // txtValue(1) starts 216 pixels in and is 193 wide, so it ends at 409, past the panel's 393
    // pixel width.
    row("txtValue(1)", "PictureShow", QStringLiteral("0"), 3240, 4680, 2895, 780);
    row("txtValue(2)", "PictureShow", QStringLiteral("0"), 3120, 5760, 2895, 780);
    // txtValue(2) and txtValue(3) sit 384 and 464 pixels down, below the panel's 313 pixel height.
    row("txtValue(3)", "PictureShow", QStringLiteral("0"), 3120, 6960, 2895, 780);

    row("Frame6", "frmMain", QStringLiteral("运行状态指示"), 6360, 1080, 6015, 615);
    row("Picture2", "Frame6", QString(), 120, 240, 900, 255);
    row("lblErrCounter", "Frame6", QStringLiteral("0"), 1200, 240, 855, 255);
    row("lblCounter", "Frame6", QStringLiteral("0"), 2280, 240, 735, 255);

    row("Frame7", "frmMain", QStringLiteral("参数"), 6360, 1800, 6015, 3135);
    row("txtsetValue(0)", "Frame7", QStringLiteral("1.0000"), 1800, 360, 975, 270);
    row("cmdREADS", "Frame7", QStringLiteral("读出"), 3480, 240, 1215, 495);
    row("cmdSet(0)", "Frame7", QStringLiteral("写入"), 4680, 240, 1215, 495);
    row("Label2(1)", "Frame7", QStringLiteral("值范围为：0.2000-5.0000"), 240, 720, 2175, 255);
    row("txtVH", "Frame7", QStringLiteral("9.18"), 840, 1080, 615, 270);
    row("txtsetValue(1)", "Frame7", QStringLiteral("0.00"), 2400, 1080, 975, 270);
    row("cmdREAD(1)", "Frame7", QStringLiteral("读出"), 3480, 960, 1215, 495);
    // The buttons beside cmdREAD(1) and cmdREAD(2) exist but are expected hidden.
    row("cmdSet(1)", "Frame7", QStringLiteral("设置"), 4680, 960, 1215, 495, false);
    row("Label2(3)", "Frame7", QStringLiteral("值范围为：0-1400，默认为700"), 240, 1440, 2535, 255);
    row("TXTVL", "Frame7", QStringLiteral("4.01"), 840, 1800, 615, 270);
    row("txtsetValue(2)", "Frame7", QStringLiteral("1"), 2400, 1800, 975, 270);
    row("cmdREAD(2)", "Frame7", QStringLiteral("读出"), 3480, 1680, 1215, 495);
    row("cmdSet(2)", "Frame7", QStringLiteral("设置"), 4680, 1680, 1215, 495, false);
    row("cmdCuaF", "Frame7", QStringLiteral("计算出量程缩放系数"), 3480, 2280, 2415, 615);

    row("Frame12", "frmMain", QStringLiteral("设备地址修改操作"), 6360, 4920, 6015, 1335);
    row("txtSetID(0)", "Frame12", QStringLiteral("1"), 960, 480, 435, 270);
    row("txtSetID(1)", "Frame12", QStringLiteral("1"), 2280, 480, 555, 270);
    row("cmdChangeID", "Frame12", QStringLiteral("修改"), 3120, 360, 1215, 495);
    row("cmdReadAdd", "Frame12", QStringLiteral("读地址"), 4560, 360, 1215, 495);
    row("Label2(13)", "Frame12", QStringLiteral("地址值范围为：1-35"), 360, 960, 1815, 255);

    row("Frame11", "frmMain", QStringLiteral("数据查询操作"), 120, 6360, 12255, 1215);
    row("txtTimerSet", "Frame11", QStringLiteral("1000"), 2400, 480, 615, 270);
    row("comDoOnce", "Frame11", QStringLiteral("单次"), 4320, 360, 1680, 600);
    row("cmdOneM", "Frame11", QStringLiteral("循环"), 7080, 360, 1920, 600);
    row("cmdStopOnce", "Frame11", QStringLiteral("停止"), 9840, 360, 1800, 600);

    row("Frame1", "frmMain", QStringLiteral("二次开发命令观察窗口"), 120, 7680, 12255, 1695);
    row("txtCommand", "Frame1", QString(), 960, 240, 4575, 315);
    row("txtState", "Frame1", QString(), 960, 600, 10935, 855);
    // The footer text comes from appinfo, as the title does, so this row follows any change to it.
    row("Label4", "frmMain", appinfo::footerText(), 120, 9480, 12375, 255);
}

void TstMainWindow::controls() {
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QString, text);
    QFETCH(QRect, place);
    QFETCH(bool, visible);

    QWidget *widget = control(*w, name);
    // Fails with the missing name instead of dereferencing a null widget in the checks below.
    QVERIFY2(widget, qPrintable(name));
    QCOMPARE(widget->objectName(), name);
    QVERIFY(widget->parentWidget());
    // parentWidget() is the direct parent, so a control moved into another frame fails here even
    // when its place is unchanged.
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(shownText(widget), text);
    // geometry() is relative to the parent, the same origin the twips in the rows are measured
    // from.
    QCOMPARE(widget->geometry(), place);
    // isVisible() is true only when the control and every one of its ancestors are shown.
    QCOMPARE(widget->isVisible(), visible);
    // A control made into a top-level window would still have a parent, so this is checked apart
    // from the parent's name.
    QVERIFY(!widget->isWindow());
}

void TstMainWindow::arraysHoldExactlyTheirElements_data() {
    QTest::addColumn<QString>("array");
    QTest::addColumn<QList<int>>("indices");

    QTest::newRow("txtValue") << "txtValue" << QList<int>{0, 1, 2, 3};
    QTest::newRow("txtsetValue") << "txtsetValue" << QList<int>{0, 1, 2};
    QTest::newRow("txtSetID") << "txtSetID" << QList<int>{0, 1};
    QTest::newRow("cmdREAD") << "cmdREAD" << QList<int>{1, 2};
    QTest::newRow("cmdSet") << "cmdSet" << QList<int>{0, 1, 2};
    // lblDanWei has gaps: indices 6, 8 and 9 must not exist.
    QTest::newRow("lblDanWei") << "lblDanWei" << QList<int>{0, 1, 2, 3, 4, 5, 7, 10};
    QTest::newRow("lblsetValue") << "lblsetValue" << QList<int>{0, 1, 2};
    QTest::newRow("Label2") << "Label2" << QList<int>{1, 3, 7, 13};
    QTest::newRow("Label8") << "Label8" << QList<int>{0, 1, 2, 3, 4};
}

void TstMainWindow::arraysHoldExactlyTheirElements() {
    QFETCH(QString, array);
    QFETCH(QList<int>, indices);

    // Indices -1 and 14 to 16 lie outside every listed array, so each case also checks that the
    // accessor gives null beyond the bounds.
    for (int i = -1; i <= 16; ++i) {
        const QString name = QStringLiteral("%1(%2)").arg(array).arg(i);
        QWidget *byAccessor = element(*w, array, i);
        // The accessor and a search for the "name(i)" object name must agree, whether both find a
        // widget or both give null.
        QCOMPARE(byAccessor, control(*w, name));
        if (!indices.contains(i)) {
            QVERIFY2(!byAccessor, qPrintable(name));
            continue;
        }
        QVERIFY2(byAccessor, qPrintable(name));
        QCOMPARE(byAccessor->objectName(), name);
    }
}

void TstMainWindow::comboLists() {
    QStringList ports;
    for (int n = 1; n <= 16; ++n)
        ports << QStringLiteral("COM%1").arg(n);
    QCOMPARE(entries(w->Combo1), ports);
    // Exactly these four rates, in this order, with no entry added at start-up.
    QCOMPARE(entries(w->Combo2), (QStringList{QStringLiteral("4800"), QStringLiteral("9600"),
                                              QStringLiteral("14400"), QStringLiteral("19200")}));
    // Both take typed text; nothing typed becomes an entry.
    QVERIFY(w->Combo1->isEditable());
    QVERIFY(w->Combo2->isEditable());
    QCOMPARE(w->Combo1->insertPolicy(), QComboBox::NoInsert);
    QCOMPARE(w->Combo2->insertPolicy(), QComboBox::NoInsert);
}

void TstMainWindow::hintsAreRedAndCountersHaveTooltips() {
    // Label2(7) is not checked for colour; only indices 1, 3 and 13 must be pure red.
    for (int i : {1, 3, 13})
        QCOMPARE(w->Label2(i)->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QCOMPARE(w->lblErrCounter->toolTip(), QStringLiteral("误码率"));
    QCOMPARE(w->lblCounter->toolTip(), QStringLiteral("测试统计"));
    // The three lamps share one tooltip, so it reads the same whichever lamp is in front.
    for (QWidget *lamp :
         {static_cast<QWidget *>(w->imgNotConnected), static_cast<QWidget *>(w->ImgYellow),
          static_cast<QWidget *>(w->imgConnected)})
        QCOMPARE(lamp->toolTip(), QStringLiteral("数据采集通讯状态指示"));
}

void TstMainWindow::onlyPhValueShowsInPanel() {
    // rect() is in the panel's own coordinates, the same ones its children's geometry() uses.
    const QRect panel = w->PictureShow->rect();
    QVERIFY(panel.contains(w->txtValue(0)->geometry()));
    // The visible region is what no sibling covers and the parent does not clip, so a non-empty
    // one means the box can be seen.
    QVERIFY(!w->txtValue(0)->visibleRegion().isEmpty());
    for (int i = 1; i < 4; ++i) {
        // The hidden boxes exist and keep what is written into them.
        QVERIFY2(!panel.contains(w->txtValue(i)->geometry()), qPrintable(QString::number(i)));
        w->txtValue(i)->setText(QStringLiteral("7.00"));
        QCOMPARE(w->txtValue(i)->text(), QStringLiteral("7.00"));
    }
}

void TstMainWindow::redLampInFront() {
    // lampInFront() is the window's own record; the checks after it confirm the widgets are
    // stacked to match.
    QCOMPARE(w->lampInFront(), Lamp::NotConnected);
    // A parent's children() list follows the stacking order, raise() moving a widget to its end,
    // so the last child is drawn on top.
    const QObjectList stack = w->Picture2->children();
    QVERIFY(!stack.isEmpty());
    QCOMPARE(stack.last(), w->imgNotConnected);
    // Behind it yellow, then green.
    QVERIFY(stack.indexOf(w->ImgYellow) > stack.indexOf(w->imgConnected));
    // All three lamps share one position, so only the front one shows: (360, 0) twips is (24, 0)
    // pixels.
    QCOMPARE(w->ImgYellow->pos(), w->imgNotConnected->pos());
    QCOMPARE(w->imgConnected->pos(), w->imgNotConnected->pos());
    QCOMPARE(w->imgNotConnected->pos(), fromTwips(360, 0, 0, 0).topLeft());
    // Each lamp has a picture loaded, so none would show as an empty label.
    for (QLabel *lamp : {w->imgNotConnected, w->ImgYellow, w->imgConnected})
        QVERIFY(!lamp->pixmap().isNull());
}

// Each font names its families in order of preference, ending with Chinese fonts found on Linux.
// Whatever the window does to find them quickly, Qt must draw every text with the same face, size
// and weight as for the whole list.
void TstMainWindow::fontsAreTheFirstInstalledOfTheirFamilies_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("named");
    QTest::addColumn<double>("points");
    QTest::addColumn<int>("weight");
    const QStringList songti{QStringLiteral("宋体")};
    QTest::newRow("labels") << QStringLiteral("Label2(7)") << songti << 9.0 << int(QFont::Normal);
    QTest::newRow("text boxes") << QStringLiteral("txtStationID") << songti << 9.0
                                << int(QFont::Normal);
    QTest::newRow("frame captions")
        << QStringLiteral("Frame11") << songti << 9.0 << int(QFont::Normal);
    QTest::newRow("query buttons")
        << QStringLiteral("comDoOnce") << songti << 14.25 << int(QFont::Bold);
    QTest::newRow("pH value") << QStringLiteral("txtValue(0)") << songti << 36.0
                              << int(QFont::Normal);
    QTest::newRow("panel captions")
        << QStringLiteral("lblDanWei(2)") << QStringList{QStringLiteral("Perpetua Titling MT")}
        << 18.0 << int(QFont::Light);
    // The unit font names three families before the shared fallback list, so the first of them
    // installed is the one expected.
    QTest::newRow("unit") << QStringLiteral("lblDanWei(0)")
                          << QStringList{QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                                         QStringLiteral("DejaVu Sans")}
                          << 18.0 << int(QFont::Normal);
}

void TstMainWindow::fontsAreTheFirstInstalledOfTheirFamilies() {
    QFETCH(QString, name);
    QFETCH(QStringList, named);
    QFETCH(double, points);
    QFETCH(int, weight);
    const QWidget *widget = control(*w, name);
    QVERIFY(widget);

    // The expected font: the named families followed by the fallback families, with the size and
    // weight of the row.
    QFont whole;
    whole.setFamilies(
        named + QStringList{QStringLiteral("SimSun"), QStringLiteral("Noto Sans Mono CJK SC"),
                            QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC"),
                            QStringLiteral("WenQuanYi Zen Hei")});
    whole.setPointSizeF(points);
    whole.setWeight(QFont::Weight(weight));
    // QFontInfo reports the font actually matched, so two family lists that resolve to the same
    // face compare equal.
    const QFontInfo expected(whole);
    const QFontInfo shown(widget->font());
    // The requested point size is compared on the font itself; the matched size is compared in
    // pixels below.
    QCOMPARE(widget->font().pointSizeF(), points);
    QCOMPARE(shown.family(), expected.family());
    QCOMPARE(shown.styleName(), expected.styleName());
    QCOMPARE(shown.pixelSize(), expected.pixelSize());
    QCOMPARE(shown.weight(), expected.weight());
    // The Chinese text and its blanks take the same room in both.
    const QString text = shownText(widget);
    // Equal advances show that the spacing of the control's own text matches, not only the face
    // name.
    QCOMPARE(QFontMetrics(widget->font()).horizontalAdvance(text),
             QFontMetrics(whole).horizontalAdvance(text));
    // Characters the font lacks, as a user may type them, come from the same fallback fonts.
    const QString typed = QStringLiteral("7.00 ☃ ⌘ ა Ա ع ♫");
    // The families must match run by run and in order, so a different fallback for any one stretch
    // fails.
    QCOMPARE(drawingFamilies(widget->font(), typed), drawingFamilies(whole, typed));
}

void TstMainWindow::resizingMovesNoControl_data() {
    QTest::addColumn<QSize>("size");
    // One size above and one below the 834 by 653 start size.
    QTest::newRow("larger") << QSize(1200, 900);
    QTest::newRow("smaller") << QSize(400, 300);
}

void TstMainWindow::resizingMovesNoControl() {
    QFETCH(QSize, size);

    std::map<QWidget *, QRect> before;
    // Only non-window descendants, so a dialog or popup parented to the window is not counted.
    for (QWidget *child : w->findChildren<QWidget *>())
        if (!child->isWindow())
            before[child] = child->geometry();
    // More than 60 shows the search reached the controls inside the frames and panels, not only
    // the frames.
    QVERIFY(before.size() > 60);

    w->resize(size);
    // QTRY_COMPARE retries until the window manager has applied the new size, or times out.
    QTRY_COMPARE(w->size(), size);
    // Lets resize and layout events queued by the resize run before the places are read again.
    QCoreApplication::processEvents();
    for (const auto &[child, place] : before)
        QVERIFY2(child->geometry() == place, qPrintable(child->objectName()));
}

// Creates the application object Qt Test needs for widgets and runs each private slot in the order
// declared.
QTEST_MAIN(TstMainWindow)
#include "tst_mainwindow.moc"
