#pragma once
// The one window: every control, the form state and the handlers of the handled events. The
// handlers read the texts they need, call the logic in operations/, and write the results back.
#include "app/FormState.h"
#include "operations/TransactionCycle.h"

#include <QString>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CommControl;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class SettingsFolder;

class frmMain : public QWidget, private TransactionView {
    Q_OBJECT
public:
    // programDir is the program's folder: comm.set and the ports/ links live there or in the
    // user's configuration folder (settings/SettingsFolder.h). Start-up runs here, before the
    // first show.
    explicit frmMain(const QString &programDir, QWidget *parent = nullptr);
    ~frmMain() override;

    FormState &state() { return m_state; }
    CommControl &MSComm1() { return *m_comm; }
    QTimer &Timer2() { return *m_timer2; }
    // Where a save writes comm.set.
    QString commSetPath() const;

    // Control arrays: an index the array does not hold gives nullptr.
    QLineEdit *txtValue(int index) const { return find(m_txtValue, index); }
    QLineEdit *txtsetValue(int index) const { return find(m_txtsetValue, index); }
    QLineEdit *txtSetID(int index) const { return find(m_txtSetID, index); }
    QPushButton *cmdREAD(int index) const { return find(m_cmdREAD, index); }
    QPushButton *cmdSet(int index) const { return find(m_cmdSet, index); }
    QLabel *lblDanWei(int index) const { return find(m_lblDanWei, index); }
    QLabel *lblsetValue(int index) const { return find(m_lblsetValue, index); }
    QLabel *Label2(int index) const { return find(m_Label2, index); }
    QLabel *Label8(int index) const { return find(m_Label8, index); }

    // Which of the three lamps is in front.
    Lamp lampInFront() const { return m_lampInFront; }

    // Single controls, named as on the window.
    QLineEdit *txtStationID = nullptr, *txtFunID = nullptr, *txtStartID = nullptr,
              *txtDataLength = nullptr, *txtVH = nullptr, *TXTVL = nullptr, *txtTimerSet = nullptr,
              *txtCommand = nullptr;
    QPlainTextEdit *txtState = nullptr;
    QComboBox *Combo1 = nullptr, *Combo2 = nullptr;
    QPushButton *cmdCom = nullptr, *cmdREADS = nullptr, *cmdCuaF = nullptr, *cmdChangeID = nullptr,
                *cmdReadAdd = nullptr, *comDoOnce = nullptr, *cmdOneM = nullptr,
                *cmdStopOnce = nullptr;
    QLabel *lblErrCounter = nullptr, *lblCounter = nullptr, *Label4 = nullptr;
    QLabel *imgNotConnected = nullptr, *ImgYellow = nullptr, *imgConnected = nullptr;
    QFrame *PictureShow = nullptr;
    QWidget *Picture2 = nullptr;
    std::map<int, QGroupBox *>
        frames; // Frame1, Frame2, Frame5, Frame6, Frame7, Frame10, Frame11, Frame12

    // Handlers of the handled events.
    void Combo1_Click();
    void cmdCom_Click();
    void comDoOnce_Click();
    void cmdOneM_Click();
    void cmdStopOnce_Click();
    void Timer2_Timer();
    void cmdREADS_Click();
    void cmdREAD_Click(int index);
    void cmdSet_Click(int index);
    void cmdCuaF_Click();
    void cmdChangeID_Click();
    void cmdReadAdd_Click();
    void MSComm1_OnComm();

private:
    template <typename T> static T *find(const std::map<int, T *> &array, int index) {
        const auto it = array.find(index);
        return it == array.end() ? nullptr : it->second;
    }

    void createControls();
    void connectHandlers();
    void Form_Load();
    int selectedIndex(const QComboBox *combo) const;
    bool takeChosenPort();
    QString portSettingsText() const;
    void measurementQuery();

    // TransactionView
    void showPortClosedMessage() override;
    void bringLampToFront(Lamp lamp) override;
    void setCommandText(const QString &text) override;
    void setReplyText(const QString &text) override;
    void setEventCountText(const QString &text) override;
    void decodeReply(RequestKind kind, const std::vector<std::uint8_t> &reply) override;

    std::unique_ptr<SettingsFolder> m_settingsFolder;
    FormState m_state;
    std::unique_ptr<CommControl> m_comm;
    std::unique_ptr<TransactionCycle> m_cycle;
    QTimer *m_timer2 = nullptr;
    Lamp m_lampInFront = Lamp::NotConnected;

    std::map<int, QLineEdit *> m_txtValue, m_txtsetValue, m_txtSetID;
    std::map<int, QPushButton *> m_cmdREAD, m_cmdSet;
    std::map<int, QLabel *> m_lblDanWei, m_lblsetValue, m_Label2, m_Label8, m_Label5;
};
