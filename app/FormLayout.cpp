// The fixed layout of the window: every control at its place in twips (15 twips are one pixel),
// with its default text, font and colour. Controls never move or resize.
#include "app/AppInfo.h"
#include "app/LineWidget.h"
#include "app/frmMain.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

// The pictures are compiled in as XPM data and read by Qt's own XPM reader. Read from a file or a
// resource, the first picture would make Qt load and query every image format plugin installed.
#include "resources/app-icon.xpm"
#include "resources/lamp-green.xpm"
#include "resources/lamp-red.xpm"
#include "resources/lamp-yellow.xpm"

namespace {

const QColor kLightGrey(224, 224, 224);
const QColor kRed(255, 0, 0);

int px(int twips) {
    return qRound(twips / 15.0);
}
QRect twips(int left, int top, int width, int height) {
    return QRect(px(left), px(top), px(width), px(height));
}

// A font's families with the first that this machine has put in front; the list unchanged when
// it has the first or none of them. Qt draws with the first family of a list that it finds, but
// when the first is missing it first asks fontconfig for that family's substitutes (about a
// millisecond for each font and script) before it goes on down the list. Qt uses the rest of the
// list, after the first, as the fallbacks for characters the chosen font lacks; it stays as it was.
QStringList firstInstalledInFront(const QStringList &families) {
    static const QStringList installed = QFontDatabase::families();
    for (const QString &family : families) {
        if (installed.contains(family, Qt::CaseInsensitive))
            return QStringList{family} + families.mid(1);
    }
    return families;
}

// Named fonts first, then fonts that show Simplified Chinese on a machine without them. The first
// fallback, like the named Chinese font, draws a blank half as wide as a Chinese character, which
// some labels rely on to leave room for a box ("将地址       改为").
QFont namedFont(const QStringList &named, double points, int weight = QFont::Normal) {
    QFont f;
    f.setFamilies(firstInstalledInFront(
        named + QStringList{QStringLiteral("SimSun"), QStringLiteral("Noto Sans Mono CJK SC"),
                            QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC"),
                            QStringLiteral("WenQuanYi Zen Hei")}));
    f.setPointSizeF(points);
    f.setWeight(QFont::Weight(weight));
    return f;
}
QFont songti(double points, int weight = QFont::Normal) {
    return namedFont({QStringLiteral("宋体")}, points, weight);
}

// Each control is made inside its parent, so it takes the parent's font and palette from the
// start: made alone it would first measure its text in the application's default font, which the
// window never shows, and then again in the window's.
template <typename T> T *place(T *widget, const char *name, QRect rect) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(rect);
    return widget;
}

QLabel *label(QWidget *parent, const char *name, const QString &text, QRect rect,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    auto *l = place(new QLabel(text, parent), name, rect);
    l->setAlignment(align);
    // Labels paint their own light grey, so a changing counter does not repaint the frame below.
    l->setAutoFillBackground(true);
    // A fixed size tells Qt that a new text never asks the parent for a new layout (an event
    // posted, and the event loop woken, at every change of a counter).
    l->setFixedSize(rect.size());
    return l;
}

QLabel *redLabel(QWidget *parent, const char *name, const QString &text, QRect rect) {
    QLabel *l = label(parent, name, text, rect);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, kRed);
    l->setPalette(p);
    return l;
}

// Labels over the measurement panel draw no background of their own.
QLabel *panelLabel(QWidget *parent, const char *name, const QString &text, QRect rect, QFont f,
                   QColor colour) {
    QLabel *l = label(parent, name, text, rect, Qt::AlignLeft | Qt::AlignTop);
    l->setFont(f);
    l->setAutoFillBackground(false);
    l->setAttribute(Qt::WA_TranslucentBackground);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    l->setPalette(p);
    return l;
}

QLineEdit *textBox(QWidget *parent, const char *name, const QString &text, QRect rect,
                   bool centred = false) {
    auto *t = place(new QLineEdit(text, parent), name, rect);
    t->setAlignment(centred ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
    t->setCursorPosition(0);
    return t;
}

QPushButton *button(QWidget *parent, const char *name, const QString &text, QRect rect) {
    return place(new QPushButton(text, parent), name, rect);
}

QGroupBox *frame(QWidget *parent, const char *name, const QString &caption, QRect rect) {
    return place(new QGroupBox(caption, parent), name, rect);
}

QLabel *lamp(QWidget *parent, const char *name, const char *const xpm[], QRect rect) {
    auto *img = place(new QLabel(parent), name, rect);
    const QPixmap picture(xpm);
    img->setPixmap(picture);
    img->setScaledContents(true);
    // A picture without transparency, stretched over the whole lamp, hides what lies beneath: the
    // lamp raised at each exchange is then repainted alone, not with the strip and the lamps
    // under it.
    if (!picture.hasAlphaChannel())
        img->setAttribute(Qt::WA_OpaquePaintEvent);
    img->setToolTip(QStringLiteral("数据采集通讯状态指示"));
    return img;
}

QComboBox *combo(QWidget *parent, const char *name, const QStringList &entries, const QString &text,
                 QRect rect) {
    auto *c = place(new QComboBox(parent), name, rect);
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    // Only a pick from the list chooses an entry. Qt would also choose the entry that the typed
    // text names (ignoring case) when the box loses focus or on Return, and so run the port
    // choice for a user who merely tabbed through.
    QObject::disconnect(c->lineEdit(), &QLineEdit::editingFinished, c, nullptr);
    c->addItems(entries);
    c->setCurrentIndex(-1);
    c->setEditText(text);
    return c;
}

} // namespace

void frmMain::createControls() {
    setWindowTitle(appinfo::windowCaption());
    setWindowIcon(QIcon(QPixmap(app_icon)));
    setFont(songti(9));
    QPalette grey = palette();
    grey.setColor(QPalette::Window, kLightGrey);
    setPalette(grey);
    setAutoFillBackground(true);

    auto *f10 = frames[10] =
        frame(this, "Frame10", QStringLiteral("MODBUS设置"), twips(120, 120, 6015, 735));
    auto *f5 = frames[5] =
        frame(this, "Frame5", QStringLiteral("串口设置"), twips(6360, 120, 5955, 900));
    auto *f2 = frames[2] =
        frame(this, "Frame2", QStringLiteral("观察窗"), twips(120, 1080, 6135, 5175));
    auto *f6 = frames[6] =
        frame(this, "Frame6", QStringLiteral("运行状态指示"), twips(6360, 1080, 6015, 615));
    auto *f7 = frames[7] =
        frame(this, "Frame7", QStringLiteral("参数"), twips(6360, 1800, 6015, 3135));
    auto *f12 = frames[12] =
        frame(this, "Frame12", QStringLiteral("设备地址修改操作"), twips(6360, 4920, 6015, 1335));
    auto *f11 = frames[11] =
        frame(this, "Frame11", QStringLiteral("数据查询操作"), twips(120, 6360, 12255, 1215));
    auto *f1 = frames[1] = frame(this, "Frame1", QStringLiteral("二次开发命令观察窗口"),
                                 twips(120, 7680, 12255, 1695));
    Label4 = label(this, "Label4", appinfo::footerText(), twips(120, 9480, 12375, 255));

    // MODBUS设置: the four fields of a read request.
    m_Label8[0] = label(f10, "Label8(0)", QStringLiteral("设备地址"), twips(120, 360, 855, 255));
    txtStationID =
        textBox(f10, "txtStationID", QStringLiteral("2"), twips(840, 360, 495, 270), true);
    m_Label8[3] = label(f10, "Label8(3)", QStringLiteral("功 能 码"), twips(1560, 360, 855, 255));
    txtFunID = textBox(f10, "txtFunID", QStringLiteral("3"), twips(2280, 360, 495, 270), true);
    m_Label8[1] = label(f10, "Label8(1)", QStringLiteral("超始地址"), twips(2880, 360, 855, 255));
    txtStartID = textBox(f10, "txtStartID", QStringLiteral("0"), twips(3600, 360, 495, 270), true);
    m_Label8[2] = label(f10, "Label8(2)", QStringLiteral("数据长度"), twips(4320, 360, 735, 255));
    txtDataLength =
        textBox(f10, "txtDataLength", QStringLiteral("2"), twips(5040, 360, 495, 270), true);

    // 串口设置
    label(f5, "Label3", QStringLiteral("串口号"), twips(120, 240, 615, 255));
    QStringList ports;
    for (int n = 1; n <= 16; ++n)
        ports << QStringLiteral("COM%1").arg(n);
    Combo1 = combo(f5, "Combo1", ports, QStringLiteral("COM4"), twips(720, 240, 1095, 300));
    m_Label5[2] = label(f5, "Label5(2)", QStringLiteral("波特率"), twips(2040, 240, 615, 255));
    Combo2 = combo(f5, "Combo2",
                   {QStringLiteral("4800"), QStringLiteral("9600"), QStringLiteral("14400"),
                    QStringLiteral("19200")},
                   QStringLiteral("19200"), twips(2640, 240, 1095, 300));
    cmdCom = button(f5, "cmdCom", QStringLiteral("保存设置"), twips(4080, 240, 1095, 495));

    // 观察窗: only the pH box lies inside the panel; the other boxes exist below and beside it.
    PictureShow = place(new QFrame(f2), "PictureShow", twips(120, 240, 5895, 4695));
    PictureShow->setFrameShape(QFrame::Panel);
    PictureShow->setFrameShadow(QFrame::Sunken);
    PictureShow->setAutoFillBackground(true);
    const QFont caption = namedFont({QStringLiteral("Perpetua Titling MT")}, 18, QFont::Light);
    const QFont unit = namedFont(
        {QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")},
        18);
    const QFont value = songti(36);
    m_lblDanWei[2] = panelLabel(PictureShow, "lblDanWei(2)", QStringLiteral("酸碱度"),
                                twips(360, 960, 1455, 495), caption, Qt::black);
    m_txtValue[0] = textBox(PictureShow, "txtValue(0)", QStringLiteral("0"),
                            twips(1560, 1680, 2895, 780), true);
    m_lblDanWei[0] = panelLabel(PictureShow, "lblDanWei(0)", QStringLiteral("PH"),
                                twips(4680, 2040, 735, 495), unit, kRed);
    m_txtValue[1] = textBox(PictureShow, "txtValue(1)", QStringLiteral("0"),
                            twips(3240, 4680, 2895, 780), true);
    m_lblDanWei[1] = panelLabel(PictureShow, "lblDanWei(1)", QStringLiteral("温     度"),
                                twips(360, 4680, 2535, 495), caption, Qt::black);
    m_lblDanWei[3] = panelLabel(PictureShow, "lblDanWei(3)", QStringLiteral("℃"),
                                twips(6240, 4680, 495, 495), caption, kRed);
    m_lblDanWei[10] = panelLabel(PictureShow, "lblDanWei(10)", QString(),
                                 twips(6120, 4800, 495, 495), caption, kRed);
    m_txtValue[2] = textBox(PictureShow, "txtValue(2)", QStringLiteral("0"),
                            twips(3120, 5760, 2895, 780), true);
    m_lblDanWei[5] = panelLabel(PictureShow, "lblDanWei(5)", QStringLiteral("湿     度"),
                                twips(360, 5880, 2415, 615), caption, Qt::black);
    m_lblDanWei[4] = panelLabel(PictureShow, "lblDanWei(4)", QString(), twips(6240, 6000, 495, 495),
                                caption, kRed);
    m_txtValue[3] = textBox(PictureShow, "txtValue(3)", QStringLiteral("0"),
                            twips(3120, 6960, 2895, 780), true);
    m_lblDanWei[7] = panelLabel(PictureShow, "lblDanWei(7)", QStringLiteral("气     压"),
                                twips(360, 7080, 2535, 735), caption, Qt::black);
    for (auto &entry : m_txtValue)
        entry.second->setFont(value);

    // 运行状态指示: three lamps stacked, red in front; the two counters with a slash between.
    Picture2 = place(new QWidget(f6), "Picture2", twips(120, 240, 900, 255));
    Picture2->setAutoFillBackground(true);
    imgConnected = lamp(Picture2, "imgConnected", lamp_green, twips(360, 0, 240, 240));
    ImgYellow = lamp(Picture2, "ImgYellow", lamp_yellow, twips(360, 0, 240, 240));
    imgNotConnected = lamp(Picture2, "imgNotConnected", lamp_red, twips(360, 0, 225, 240));
    lblErrCounter = label(f6, "lblErrCounter", QStringLiteral("0"), twips(1200, 240, 855, 255),
                          Qt::AlignCenter);
    lblErrCounter->setToolTip(QStringLiteral("误码率"));
    place(new LineWidget(QPoint(px(2160), px(240)), QPoint(px(2040), px(480)), f6), "Line1",
          twips(2040, 240, 135, 255));
    lblCounter =
        label(f6, "lblCounter", QStringLiteral("0"), twips(2280, 240, 735, 255), Qt::AlignCenter);
    lblCounter->setToolTip(QStringLiteral("测试统计"));

    // 参数: rows 0 (coefficient), 1 (alkaline point), 2 (acidic point).
    m_lblsetValue[0] =
        label(f7, "lblsetValue(0)", QStringLiteral("量程缩放系数"), twips(240, 360, 1575, 255));
    m_txtsetValue[0] =
        textBox(f7, "txtsetValue(0)", QStringLiteral("1.0000"), twips(1800, 360, 975, 270), true);
    cmdREADS = button(f7, "cmdREADS", QStringLiteral("读出"), twips(3480, 240, 1215, 495));
    m_cmdSet[0] = button(f7, "cmdSet(0)", QStringLiteral("写入"), twips(4680, 240, 1215, 495));
    m_Label2[1] = redLabel(f7, "Label2(1)", QStringLiteral("值范围为：0.2000-5.0000"),
                           twips(240, 720, 2175, 255));
    m_lblsetValue[1] =
        label(f7, "lblsetValue(1)", QStringLiteral("碱性点"), twips(240, 1080, 615, 255));
    txtVH = textBox(f7, "txtVH", QStringLiteral("9.18"), twips(840, 1080, 615, 270));
    m_txtsetValue[1] =
        textBox(f7, "txtsetValue(1)", QStringLiteral("0.00"), twips(2400, 1080, 975, 270), true);
    m_cmdREAD[1] = button(f7, "cmdREAD(1)", QStringLiteral("读出"), twips(3480, 960, 1215, 495));
    m_cmdSet[1] = button(f7, "cmdSet(1)", QStringLiteral("设置"), twips(4680, 960, 1215, 495));
    m_Label2[3] = redLabel(f7, "Label2(3)", QStringLiteral("值范围为：0-1400，默认为700"),
                           twips(240, 1440, 2535, 255));
    m_lblsetValue[2] =
        label(f7, "lblsetValue(2)", QStringLiteral("酸性点"), twips(240, 1800, 615, 255));
    TXTVL = textBox(f7, "TXTVL", QStringLiteral("4.01"), twips(840, 1800, 615, 270));
    m_txtsetValue[2] =
        textBox(f7, "txtsetValue(2)", QStringLiteral("1"), twips(2400, 1800, 975, 270), true);
    m_cmdREAD[2] = button(f7, "cmdREAD(2)", QStringLiteral("读出"), twips(3480, 1680, 1215, 495));
    m_cmdSet[2] = button(f7, "cmdSet(2)", QStringLiteral("设置"), twips(4680, 1680, 1215, 495));
    m_cmdSet[1]->setVisible(false); // only the coefficient can be written from the window
    m_cmdSet[2]->setVisible(false);
    cmdCuaF =
        button(f7, "cmdCuaF", QStringLiteral("计算出量程缩放系数"), twips(3480, 2280, 2415, 615));

    // 设备地址修改操作: "change address [old] to [new]".
    m_Label2[7] =
        label(f12, "Label2(7)", QStringLiteral("将地址       改为"), twips(360, 480, 1575, 255));
    m_txtSetID[0] = textBox(f12, "txtSetID(0)", QStringLiteral("1"), twips(960, 480, 435, 270));
    m_txtSetID[1] = textBox(f12, "txtSetID(1)", QStringLiteral("1"), twips(2280, 480, 555, 270));
    cmdChangeID = button(f12, "cmdChangeID", QStringLiteral("修改"), twips(3120, 360, 1215, 495));
    cmdReadAdd = button(f12, "cmdReadAdd", QStringLiteral("读地址"), twips(4560, 360, 1215, 495));
    m_Label2[13] = redLabel(f12, "Label2(13)", QStringLiteral("地址值范围为：1-35"),
                            twips(360, 960, 1815, 255));

    // 数据查询操作
    m_Label8[4] =
        label(f11, "Label8(4)", QStringLiteral("定时时长(ms)"), twips(960, 480, 1215, 255));
    txtTimerSet = textBox(f11, "txtTimerSet", QStringLiteral("1000"), twips(2400, 480, 615, 270));
    const QFont big = songti(14.25, QFont::Bold);
    comDoOnce = button(f11, "comDoOnce", QStringLiteral("单次"), twips(4320, 360, 1680, 600));
    cmdOneM = button(f11, "cmdOneM", QStringLiteral("循环"), twips(7080, 360, 1920, 600));
    cmdStopOnce = button(f11, "cmdStopOnce", QStringLiteral("停止"), twips(9840, 360, 1800, 600));
    for (QPushButton *b : {comDoOnce, cmdOneM, cmdStopOnce})
        b->setFont(big);
    m_timer2 = new QTimer(this);
    m_timer2->setObjectName(QStringLiteral("Timer2"));
    m_timer2->setInterval(0);

    // 二次开发命令观察窗口
    label(f1, "Label1", QStringLiteral("发送命令:"), twips(120, 240, 855, 255));
    txtCommand = textBox(f1, "txtCommand", QString(), twips(960, 240, 4575, 315));
    label(f1, "Label7", QStringLiteral("接收命令:"), twips(120, 600, 855, 255));
    txtState = place(new QPlainTextEdit(f1), "txtState", twips(960, 600, 10935, 855));
    txtState->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    txtState->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    txtState->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}
