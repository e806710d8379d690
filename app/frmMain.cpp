/*
 * Behaviour of the main window. The constructor builds the settings folder and the port control,
 * lays out the controls, makes the transaction cycle over the port, m_state and this window as its
 * view, wires the handlers and loads the stored port settings. Button handlers check the fields
 * through the operation helpers, then hand a request body to the cycle, either with a port test
 * first or sent directly. The cycle answers through the view methods at the end: decodeReply, the
 * lamps and the three text setters. m_state is the state shared with the cycle.
 */
#include "app/frmMain.h"

#include "app/MessageSeam.h"
#include "modbus/RequestFrame.h"
#include "operations/DeviceAddress.h"
#include "operations/MeasurementQuery.h"
#include "operations/Parameters.h"
#include "operations/Polling.h"
#include "serial/CommControl.h"
#include "settings/CommSettingsFile.h"
#include "settings/SettingsFolder.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace {
// Client size in pixels at 15 twips a pixel: 12510 / 15 = 834 and 9795 / 15 = 653.
constexpr int kClientWidth = 834;  // 12510 twips
constexpr int kClientHeight = 653; // 9795 twips
} // namespace

// m_comm is built from the folder's port link directories, so it relies on m_settingsFolder being
// initialised first.
frmMain::frmMain(const QString &programDir, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_settingsFolder(std::make_unique<SettingsFolder>(programDir)),
      m_comm(std::make_unique<CommControl>(m_settingsFolder->portLinkDirs())) {
    setObjectName(QStringLiteral("frmMain"));
    resize(kClientWidth, kClientHeight);
    // The controls and m_timer2 must exist before connectHandlers wires them. Form_Load runs last,
    // so the stored settings land in combos that already exist.
    createControls();
    TransactionView &view = *this;
    m_cycle = std::make_unique<TransactionCycle>(*m_comm, m_state, view);
    connectHandlers();
    Form_Load();
}

frmMain::~frmMain() = default;

QString frmMain::commSetPath() const {
    return m_settingsFolder->savePath();
}

void frmMain::connectHandlers() {
    connect(Combo1, &QComboBox::activated, this, [this](int) { Combo1_Click(); });
    connect(cmdCom, &QPushButton::clicked, this, &frmMain::cmdCom_Click);
    connect(comDoOnce, &QPushButton::clicked, this, &frmMain::comDoOnce_Click);
    connect(cmdOneM, &QPushButton::clicked, this, &frmMain::cmdOneM_Click);
    connect(cmdStopOnce, &QPushButton::clicked, this, &frmMain::cmdStopOnce_Click);
    connect(m_timer2, &QTimer::timeout, this, &frmMain::Timer2_Timer);
    connect(cmdREADS, &QPushButton::clicked, this, &frmMain::cmdREADS_Click);
    // Each slot captures its own row index by value, so one handler serves every row.
    for (auto &[index, readButton] : m_cmdREAD)
        connect(readButton, &QPushButton::clicked, this, [this, i = index] { cmdREAD_Click(i); });
    for (auto &[index, setButton] : m_cmdSet)
        connect(setButton, &QPushButton::clicked, this, [this, i = index] { cmdSet_Click(i); });
    connect(cmdCuaF, &QPushButton::clicked, this, &frmMain::cmdCuaF_Click);
    connect(cmdChangeID, &QPushButton::clicked, this, &frmMain::cmdChangeID_Click);
    connect(cmdReadAdd, &QPushButton::clicked, this, &frmMain::cmdReadAdd_Click);
    connect(m_comm.get(), &CommControl::OnComm, this, &frmMain::MSComm1_OnComm);
}

// ---- Start-up and port settings ----

// The entry the user or the program picked; an edited text that names no entry selects none.
int frmMain::selectedIndex(const QComboBox *combo) const {
    const int index = combo->currentIndex();
    // With "COM3" selected and the edit text changed to "COM3x", the texts differ and the result
    // is -1, which means no port.
    return index >= 0 && combo->itemText(index) == combo->currentText() ? index : -1;
}

QString frmMain::portSettingsText() const {
    // For example, a CommRate of 19200 gives "19200,N,8,1".
    return QString::number(m_state.CommRate) + QStringLiteral(",N,8,1");
}

void frmMain::Form_Load() {
    PictureShow->setVisible(true);
    const CommSettings stored = readCommSettings(m_settingsFolder->readPath());
    m_state.CommNum = stored.port;
    m_state.CommRate = stored.rate;
    txtStationID->setText(QStringLiteral("1"));

    m_comm->setCommPort(m_state.CommNum);
    m_comm->setInputMode(1);
    m_comm->setInputLen(0);
    m_comm->setInBufferCount(0);
    m_comm->setOutBufferCount(0);
    m_comm->setSThreshold(0);
    m_comm->setRThreshold(1);
    // A stored rate of 0 falls back to 9600 before the settings string is built.
    if (m_state.CommRate == 0)
        m_state.CommRate = 9600;
    m_comm->setSettings(portSettingsText());

    // There is no break, so the last matching entry wins. If no entry matches, Combo2 keeps no
    // selection and its initial edit text, which may differ from CommRate.
    for (int i = 0; i < Combo2->count(); ++i) {
        if (Combo2->itemText(i).toInt() == m_state.CommRate)
            Combo2->setCurrentIndex(i);
    }
    const QString storedPort = QStringLiteral("COM") + QString::number(m_state.CommNum);
    for (int i = 0; i < Combo1->count(); ++i) {
        if (Combo1->itemText(i) == storedPort) {
            Combo1->setCurrentIndex(i);
            // Only a stored port that is one of COM1-COM16 is opened at start. Otherwise the port
            // stays closed and PortReady stays false.
            Combo1_Click();
            break;
        }
    }
}

// Runs with errors ignored: a refused step of the port control is skipped and the next one runs.
// The first steps of the port choice and the save: close the port, take the chosen entry's port.
bool frmMain::takeChosenPort() {
    if (m_comm->PortOpen())
        m_comm->setPortOpen(false);
    const int index = selectedIndex(Combo1);
    if (index < 0) {
        showMessage(this, QStringLiteral("请选择端口"));
        return false;
    }
    // Entry 0 is COM1, so the port number is the index plus one. CommNum is read back from the
    // control rather than from the index.
    m_comm->setCommPort(std::int16_t(index + 1));
    m_state.CommNum = m_comm->CommPort();
    return true;
}

void frmMain::Combo1_Click() {
    if (!takeChosenPort())
        return;
    // The rate comes from the form state: a rate picked in Combo2 applies at the next save.
    m_comm->setSettings(portSettingsText());
    // After takeChosenPort the port is still open only if closing was refused. In that case
    // nothing more runs and PortReady is left as it was.
    if (m_comm->PortOpen())
        return;
    // PortReady is set without testing PortOpen. If the port is in fact closed, the next
    // sendPortFirst returns false and the query clears PortReady.
    m_comm->setPortOpen(true);
    OpenOnComm(*m_comm);
    m_state.PortReady = true;
}

// Every text the window shows is Chinese, so the reason is ours, never the system's English text.
static QString saveFailureReason(SaveFailure failure) {
    // None and CannotWrite both fall through to the generic reason.
    switch (failure) {
    case SaveFailure::NoPermission:
        return QStringLiteral("没有写入权限");
    case SaveFailure::DiskFull:
        return QStringLiteral("磁盘空间不足");
    case SaveFailure::None:
    case SaveFailure::CannotWrite:
        break;
    }
    return QStringLiteral("无法写入文件");
}

void frmMain::cmdCom_Click() {
    if (!takeChosenPort())
        return;
    const int rateIndex = selectedIndex(Combo2);
    // With no entry picked, the first entry is used, so the rate becomes 4800.
    m_state.CommRate = std::int16_t(Combo2->itemText(rateIndex < 0 ? 0 : rateIndex).toInt());
    m_comm->setSettings(portSettingsText());
    m_comm->setPortOpen(true);
    // If the open is refused, the user is warned and nothing is saved. PortReady keeps its old
    // value.
    if (!m_comm->PortOpen()) {
        showMessage(this, QStringLiteral("所选的串行端口已被其他设备所使用!"),
                    QStringLiteral("系统信息"), MessageIcon::Warning);
        return;
    }
    OpenOnComm(*m_comm);
    m_state.PortReady = true;
    SaveFailure failure = SaveFailure::None;
    // An empty path means there is nowhere to save. prepareSavePath then fills in failure for the
    // message.
    const QString path = m_settingsFolder->prepareSavePath(&failure);
    if (path.isEmpty() ||
        !writeCommSettings(path, {m_state.CommNum, m_state.CommRate}, &failure)) {
        showMessage(this, QStringLiteral("串口设置保存失败：") + saveFailureReason(failure),
                    QStringLiteral("系统信息"), MessageIcon::Warning);
        return;
    }
    showMessage(this, QStringLiteral("串口设置保存成功"), QStringLiteral("系统提示"));
}

// ---- Measurement query and polling ----

static ModbusFields modbusFields(const frmMain &w) {
    return {w.txtStationID->text(), w.txtFunID->text(), w.txtStartID->text(),
            w.txtDataLength->text()};
}

void frmMain::measurementQuery() {
    PictureShow->setVisible(true);
    // The request text is cleared even when validation then refuses the fields.
    m_state.CmdText.clear();
    const ModbusFields fields = modbusFields(*this);
    if (const auto message = queryValidationMessage(fields)) {
        showMessage(this, *message);
        return;
    }
    txtState->clear();
    // A false return clears PortReady, so polling ticks stop querying until a port is opened
    // again.
    if (!m_cycle->sendPortFirst(queryBody(fields), RequestKind::Query))
        m_state.PortReady = false;
}

void frmMain::comDoOnce_Click() {
    measurementQuery();
}

void frmMain::cmdOneM_Click() {
    PictureShow->setVisible(true);
    // The counters reset to 1 even if the interval is then refused and the timer does not start.
    lblCounter->setText(QStringLiteral("1"));
    m_state.EventCount = 1;
    lblErrCounter->setText(QStringLiteral("1"));
    const IntervalResult interval = pollingInterval(txtTimerSet->text());
    if (!interval.intervalMs) {
        showMessage(this, interval.message);
        return;
    }
    // A start on a running timer restarts it with the new interval.
    m_timer2->setInterval(*interval.intervalMs);
    m_timer2->start();
}

void frmMain::cmdStopOnce_Click() {
    PictureShow->setVisible(true);
    m_timer2->stop();
}

void frmMain::Timer2_Timer() {
    // Only a text that is not a number is replaced, so a user typing in the box keeps the cursor.
    const QString dataLength = dataLengthForTick(txtDataLength->text());
    if (dataLength != txtDataLength->text())
        txtDataLength->setText(dataLength);
    // The counter wraps on every tick, but it is only incremented, and a query only sent, while
    // PortReady holds.
    lblCounter->setText(counterAfterWrap(lblCounter->text()));
    if (!m_state.PortReady)
        return;
    lblCounter->setText(counterIncremented(lblCounter->text()));
    measurementQuery();
}

// ---- Parameters and calibration ----

void frmMain::cmdREADS_Click() {
    m_state.CmdText.clear();
    txtState->clear();
    // Unlike cmdREAD_Click, the row is chosen only when the send goes ahead.
    if (m_cycle->sendPortFirst(coefficientReadBody(modbusFields(*this)), RequestKind::ParameterRead))
        m_state.ParamIndex = 0;
    else
        m_state.PortReady = false;
}

void frmMain::cmdREAD_Click(int index) {
    m_state.CmdText.clear();
    txtState->clear();
    // Set before the port test: a closed port still leaves the row chosen.
    m_state.ParamIndex = std::int16_t(index);
    if (!m_cycle->sendPortFirst(calibrationReadBody(modbusFields(*this)), RequestKind::ParameterRead))
        m_state.PortReady = false;
}

void frmMain::cmdSet_Click(int index) {
    // An index with no value box does nothing.
    QLineEdit *valueBox = txtsetValue(index);
    if (!valueBox)
        return;
    const WriteResult write = parameterWriteBody(valueBox->text(), txtStationID->text(), index);
    if (!write.body) {
        showMessage(this, write.message);
        return;
    }
    m_cycle->sendDirect(*write.body, RequestKind::ParameterWrite, false);
}

void frmMain::cmdCuaF_Click() {
    const RatioResult ratio = coefficientRatio(txtsetValue(1)->text(), txtsetValue(2)->text(),
                                               txtVH->text(), TXTVL->text());
    if (!ratio.text) {
        showMessage(this, ratio.message);
        return;
    }
    txtsetValue(0)->setText(*ratio.text);
}

// ---- Device address ----

void frmMain::cmdChangeID_Click() {
    const AddressChangeResult change = addressChangeBody(txtSetID(0)->text(), txtSetID(1)->text());
    if (!change.body) {
        // When the numbers parse but the change is refused, the old request text is cleared.
        // Invalid numbers leave it in place.
        if (change.numbersValid)
            m_state.CmdText.clear();
        showMessage(this, change.message);
        return;
    }
    m_cycle->sendDirect(*change.body, RequestKind::Address, true);
}

void frmMain::cmdReadAdd_Click() {
    m_cycle->sendDirect(modbus::addressReadBody(), RequestKind::Address, false);
}

// ---- Replies ----

void frmMain::MSComm1_OnComm() {
    // Port events go to the cycle, which gathers the reply and calls back decodeReply and the view
    // setters.
    m_cycle->onComm();
}

// The cycle calls this with the kind of request that was sent and the reply bytes it gathered.
void frmMain::decodeReply(RequestKind kind, const std::vector<std::uint8_t> &reply) {
    switch (kind) {
    case RequestKind::Query: {
        const QueryDisplay display = decodeQuery(reply, txtStartID->text());
        // Boxes 0-3 each take an optional value. An absent value leaves the box unchanged, and a
        // blackText flag sets that box's text colour to black.
        for (int i = 0; i < 4; ++i) {
            if (display.values[i])
                txtValue(i)->setText(*display.values[i]);
            if (display.blackText[i]) {
                QPalette p = txtValue(i)->palette();
                p.setColor(QPalette::Text, Qt::black);
                txtValue(i)->setPalette(p);
            }
        }
        break;
    }
    case RequestKind::ParameterRead:
        // The row chosen when the read was sent decides which box takes the decoded value. An
        // index with no box drops the reply.
        if (QLineEdit *row = txtsetValue(m_state.ParamIndex))
            row->setText(decodeParameter(reply, m_state.ParamIndex));
        break;
    case RequestKind::Address:
        // The decoded address goes into both the old-address box and the station ID, so later
        // requests go to it.
        if (const auto address = decodeAddress(reply)) {
            txtSetID(0)->setText(*address);
            txtStationID->setText(*address);
        }
        break;
    default:
        break;
    }
}

void frmMain::showPortClosedMessage() {
    showMessage(this, QStringLiteral("打开串口出错，请确定串口是否已被占用"));
}

void frmMain::bringLampToFront(Lamp lamp) {
    // All three lamps sit at one spot, so the raised one is the lamp shown. m_lampInFront records
    // which lamp that is.
    m_lampInFront = lamp;
    switch (lamp) {
    case Lamp::NotConnected:
        imgNotConnected->raise();
        break;
    case Lamp::Yellow:
        ImgYellow->raise();
        break;
    case Lamp::Connected:
        imgConnected->raise();
        break;
    }
}

void frmMain::setCommandText(const QString &text) {
    // While polling the same request is shown again and again; an equal text needs no repaint.
    if (txtCommand->text() != text)
        txtCommand->setText(text);
}
void frmMain::setReplyText(const QString &text) {
    // Each reply replaces the whole box.
    txtState->setPlainText(text);
}
void frmMain::setEventCountText(const QString &text) {
    lblErrCounter->setText(text);
}
