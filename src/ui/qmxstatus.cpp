#include "qmxstatus.h"
#include "mainwindow.h"
#include "mxshownrefresh.h"
#include "qmxhelp.h"
#include "qmxkeyboard.h"
#include "qmxscene.h"
#include "qmxsetup.h"
#include "mxnotice.h"
#include "ui_qmxstatus.h"
#include "core/mxaddress.h"
#include "core/mxpassword.h"
#include "core/qmxcomm.h"
#include "platform/mxboardfacts.h"
#include "platform/mxclock.h"
#include "protocols/mxrouterid.h"

#include <QButtonGroup>
#include <QLabel>
#include <cstdlib>

namespace {

const char* const kTemperaturePath = MX_PATH_TEMPERATURE;
constexpr int kBuzzerLine = MX_GPIO_BUZZER;
constexpr int kAddressBytes = 32;
constexpr int kAddressEntry = 15;
constexpr int kPasswordEntry = 8;

// How long a message stays on the page: a confirmation, and a refusal or error.
constexpr int kNoticeMs = 4000;
constexpr int kWarningMs = 10000;

// The names of the address buttons, as their labels on the page show them.
const char* const kAddressNames[6] = {"IP 1", "Subnet 1", "Gateway 1", "IP 2", "Subnet 2", "Gateway 2"};

// Indexed by the same id as kAddressNames and AddressField; a change of order in one has to be
// made in all three and in the order of the address buttons.
const char* const kFactoryAddresses[6] = {MX_FACTORY_ETH0_ADDRESS, MX_FACTORY_ETH0_NETMASK, MX_FACTORY_ETH0_GATEWAY,
                                          MX_FACTORY_ETH1_ADDRESS, MX_FACTORY_ETH1_NETMASK, MX_FACTORY_ETH1_GATEWAY};


// The six address fields of the block, in the order of the address buttons.
char* AddressField(int i)
{
    // Built at each call, so it follows the current g_mxConfig. The index is not checked and must
    // be 0 to 5.
    char* const fields[6] = {g_mxConfig->acEth0Address, g_mxConfig->acEth0Netmask,
                             g_mxConfig->acEth0Gateway, g_mxConfig->acEth1Address,
                             g_mxConfig->acEth1Netmask, g_mxConfig->acEth1Gateway};
    return fields[i];
}

} // namespace

QMxStatus::QMxStatus(QWidget* parent) : QWidget(parent)
{
    hide();
    ui = new Ui_QMxStatus;
    ui->setupUi(this);

    m_pHelp = new QMxHelp(this);
    m_pKeyboard = new QMxKeyboard(this);
    connect(m_pKeyboard, &QMxKeyboard::onEnter, this, &QMxStatus::onEnter);
    connect(m_pKeyboard, &QMxKeyboard::onCancel, this, &QMxStatus::onCancel);

    m_grpEth = new QButtonGroup;
    m_grpBl = new QButtonGroup;
    m_grpSleep = new QButtonGroup;
    m_grpBeep = new QButtonGroup;
    m_grpAct = new QButtonGroup;
    connect(m_grpEth, &QButtonGroup::idClicked, this, &QMxStatus::OnEthPressed);
    connect(m_grpBl, &QButtonGroup::idClicked, this, &QMxStatus::OnBlPressed);
    connect(m_grpSleep, &QButtonGroup::idClicked, this, &QMxStatus::OnSleepPressed);
    connect(m_grpBeep, &QButtonGroup::idClicked, this, &QMxStatus::OnBeepPressed);
    connect(m_grpAct, &QButtonGroup::idClicked, this, &QMxStatus::OnActPressed);

    QPushButton* const eth[] = {ui->m_btnEth0, ui->m_btnEth1, ui->m_btnEth2,
                                ui->m_btnEth3, ui->m_btnEth4, ui->m_btnEth5};
    QPushButton* const bl[] = {ui->m_btnBl0, ui->m_btnBl1, ui->m_btnBl2, ui->m_btnBl3, ui->m_btnBl4};
    QPushButton* const sleep[] = {ui->m_btnSleep0, ui->m_btnSleep1, ui->m_btnSleep2,
                                  ui->m_btnSleep3, ui->m_btnSleep4};
    QPushButton* const beep[] = {ui->m_btnBeep0, ui->m_btnBeep1};
    QPushButton* const act[] = {ui->m_btnAct0, ui->m_btnAct1, ui->m_btnAct2,
                                ui->m_btnAct3, ui->m_btnAct4, ui->m_btnAct5};
    for (int i = 0; i < 6; ++i) m_grpEth->addButton(eth[i], i);
    for (int i = 0; i < 5; ++i) m_grpBl->addButton(bl[i], i);
    for (int i = 0; i < 5; ++i) m_grpSleep->addButton(sleep[i], i);
    for (int i = 0; i < 2; ++i) m_grpBeep->addButton(beep[i], i);
    for (int i = 0; i < 6; ++i) m_grpAct->addButton(act[i], i);

    BuildMessageLines();
    OnLoadConfig();
    // Without the communication object (the help pictures draw the page) there is
    // no display to light and nothing to load.
    if (g_mxComm) connect(g_mxComm, &QMxComm::OnLoadConfig, this, &QMxStatus::OnLoadConfig);
    ui->m_btnAct1->click();
    new MxShownRefresh(this, 1000);
}

QMxStatus::~QMxStatus()
{
    // The groups have no parent object; they go with the page.
    delete m_grpEth;
    delete m_grpBl;
    delete m_grpSleep;
    delete m_grpBeep;
    delete m_grpAct;
    // Frees only the structure of pointers; the widgets it names are children of the page and go
    // with it.
    delete ui;
}

QPushButton* QMxStatus::SaveButton() const
{
    return ui->m_btnAct4;
}

void QMxStatus::BuildMessageLines()
{
    // In the free space under "Display/Sound", left of the action buttons.
    m_labLock = new QLabel(this);
    m_labLock->setObjectName("m_labLock");
    m_labLock->setGeometry(350, 245, 481, 40);
    m_labLock->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pMessage = new MxNotice(this);
    m_pMessage->setObjectName("m_labMessage");
    m_pMessage->setGeometry(350, 295, 481, 70);
    // Between the groups and the status line, across the page.
    m_labName = new QLabel(this);
    m_labName->setObjectName("m_labName");
    m_labName->setGeometry(20, 410, 811, 36);
    m_labName->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void QMxStatus::ShowMessage(const QString& text, bool warning)
{
    m_pMessage->Show(text, warning ? MxNotice::Warning : MxNotice::Confirmation, warning ? kWarningMs : kNoticeMs);
}

QString QMxStatus::Message() const
{
    return m_pMessage->text();
}

QString QMxStatus::LockText() const
{
    return m_labLock->text();
}

// Checks the texts on the buttons, not the block, and returns the first failing index in button
// order, or -1 when all six pass.
int QMxStatus::FirstBadAddress() const
{
    for (int i = 0; i < 6; ++i)
        if (!MxIsAddress(m_grpEth->button(i)->text().toLatin1().constData())) return i;
    return -1;
}

QString QMxStatus::NotAnAddress(int i) const
{
    return QString("%1: \"%2\" is not an address (four groups of 0 to 255)")
        .arg(kAddressNames[i], m_grpEth->button(i)->text());
}

// Shows the value without running the button's slot: the refresh may run queued,
// after a command on another thread changed the block again, and writing back what
// was read then would undo that change.
bool QMxStatus::ClickSetting(QButtonGroup* group, int value)
{
    if (QAbstractButton* b = group->button(value)) {
        b->setChecked(true);
        return true;
    }
    // A value the page has no button for (set in the file or the block by hand)
    // stays as it is; no button shows as chosen.
    group->setExclusive(false);
    for (QAbstractButton* b : group->buttons()) b->setChecked(false);
    group->setExclusive(true);
    return false;
}

void QMxStatus::OnLoadConfig()
{
    ClickSetting(m_grpBeep, MxShared(g_mxConfig->nBeep));
    const int backlight = MxShared(g_mxConfig->nBacklight);
    const bool shown = ClickSetting(m_grpBl, backlight);
    // Levels 5 and 6 have no button but are real levels: the display keeps them.
    if ((shown || (backlight >= 0 && backlight <= 6)) && g_mxComm) g_mxComm->MxSetBacklight(backlight + 1);
    ClickSetting(m_grpSleep, MxShared(g_mxConfig->nSleep));

    for (int i = 0; i < 6; ++i) {
        char text[kAddressBytes];
        MxFieldCopy(text, AddressField(i));
        m_grpEth->button(i)->setText(QString::fromLatin1(text));
    }
    UpdateName();
}

void QMxStatus::OnEthPressed(int id)
{
    // Remembered because onEnter receives only the text and needs the index to name the field in
    // its message.
    m_nEditing = id;
    m_pKeyboard->showModal(static_cast<QPushButton*>(m_grpEth->button(id)), kAddressEntry,
                           QMxKeyboard::ModeAddress, kAddressNames[id]);
}

void QMxStatus::OnBlPressed(int id)
{
    // The block counts levels from 0 and MxSetBacklight from 1: button 2 stores 2 and sets 3.
    MxShare(g_mxConfig->nBacklight, int32_t(id));
    if (g_mxComm) g_mxComm->MxSetBacklight(id + 1);
}

void QMxStatus::OnSleepPressed(int id)
{
    // Only the block is written here, as for the beep setting below; the page itself does nothing
    // more with the value.
    MxShare(g_mxConfig->nSleep, int32_t(id));
}

void QMxStatus::OnBeepPressed(int id)
{
    MxShare(g_mxConfig->nBeep, int32_t(id));
}

void QMxStatus::OnActPressed(int id)
{
    switch (id) {
    case ActUnlock:
        // With no target the password is never written onto a button; it reaches the page only
        // through onEnter.
        m_pKeyboard->showModal(nullptr, kPasswordEntry, QMxKeyboard::ModePassword, "Password");
        break;
    case ActLock:
        ui->m_btnAct1->setEnabled(false);
        // Locking asks for no password; only Unlock does.
        SetSaveButtonsEnabled(false);
        MxSleepMs(200);
        ui->m_btnAct1->setEnabled(true);
        break;
    case ActDefault:
        ui->m_btnAct2->setEnabled(false);
        for (int i = 0; i < 6; ++i) m_grpEth->button(i)->setText(kFactoryAddresses[i]);
        // These three clicks run their handlers, so the factory backlight, sleep and beep values
        // enter the block at once, while the addresses set above are still only button text.
        m_grpBl->button(2)->click();
        m_grpSleep->button(2)->click();
        m_grpBeep->button(1)->click();
        ShowMessage("Factory settings shown: Save stores them, Load brings back the stored ones", false);
        ui->m_btnAct2->setEnabled(true);
        break;
    case ActLoad:
        ui->m_btnAct3->setEnabled(false);
        // Load and Save need g_mxComm. The widgets are refreshed by OnLoadConfig on its signal,
        // not in this case.
        g_mxComm->LoadConfig();
        ShowMessage("Stored settings loaded", false);
        ui->m_btnAct3->setEnabled(true);
        break;
    case ActSave:
        ui->m_btnAct4->setEnabled(false);
        // A group above 255 is no address: nothing is stored, the files stay as they are.
        if (const int bad = FirstBadAddress(); bad >= 0) {
            // All six addresses are checked before the first is copied, so a bad last one cannot
            // leave the block half changed.
            ShowMessage("Not saved. " + NotAnAddress(bad), true);
            ui->m_btnAct4->setEnabled(true);
            break;
        }
        for (int i = 0; i < 6; ++i) {
            const QByteArray text = m_grpEth->button(i)->text().toLatin1();
            MxFieldSet(AddressField(i), kAddressBytes, text.constData(), size_t(text.size()));
        }
        // Comes after the loop, so the block already holds all six new addresses when it is saved.
        g_mxComm->SaveConfig();
        // Two short beeps, whatever the buzzer setting says.
        g_mxComm->MxGpioWrite(kBuzzerLine, 1);
        // Each beep lasts 10 ms with a 100 ms gap, so this handler waits 120 ms in total before it
        // shows the message.
        MxSleepMs(10);
        g_mxComm->MxGpioWrite(kBuzzerLine, 0);
        MxSleepMs(100);
        g_mxComm->MxGpioWrite(kBuzzerLine, 1);
        MxSleepMs(10);
        g_mxComm->MxGpioWrite(kBuzzerLine, 0);
        ShowMessage("Settings saved", false);
        // Does not undo a lock: a click arrives here only if the button was enabled, which means
        // the page was unlocked.
        ui->m_btnAct4->setEnabled(true);
        break;
    case ActHelp:
        m_pHelp->show();
        break;
    default:
        break;
    }
}

void QMxStatus::onEnter(QString text)
{
    if (m_pKeyboard->Mode() == QMxKeyboard::ModeAddress) {
        // The keyboard has put the text on the button; say at once that Save will refuse it.
        if (m_nEditing >= 0 && !MxIsAddress(text.toLatin1().constData()))
            ShowMessage(NotAnAddress(m_nEditing), true);
        // A refused address stays on its button, where it can be opened again and corrected.
        return;
    }
    // The keyboard emits onEnter before it hides and clears a password, so mode and text still
    // belong to this entry.
    if (m_pKeyboard->Mode() != QMxKeyboard::ModePassword) return;
    if (MxUnlockPasswordMatches(text)) {
        SetSaveButtonsEnabled(true);
        ShowMessage("Unlocked", false);
    } else {
        ShowMessage("Wrong password: still locked", true);
    }
}

// Nothing to undo: the keyboard edits its own line and touches the button only on Enter.
void QMxStatus::onCancel() {}

void QMxStatus::SetSaveButtonsEnabled(bool enabled)
{
    // The other pages are reached through the main window. Under any other parent the cast gives
    // null and only this page's Save button and lock label change.
    if (auto* window = qobject_cast<MainWindow*>(parentWidget())) {
        if (QMxScene* scene = window->ScenePage())
            if (QPushButton* b = scene->SaveButton()) b->setEnabled(enabled);
        if (QMxSetup* caption = window->CaptionPage())
            if (QPushButton* b = caption->SaveButton()) b->setEnabled(enabled);
    }
    ui->m_btnAct4->setEnabled(enabled);
    m_labLock->setText(enabled ? "Unlocked: Save is on until Lock" : "Locked: Save is off until Unlock");
    m_labLock->setStyleSheet(enabled ? "color: #000000; background-color: #01AFF4; padding-left: 8px;"
                                     : "color: #ffffff; background-color: #888888; padding-left: 8px;");
}

void QMxStatus::timerEvent(QTimerEvent*)
{
    // Skips the temperature read and the label updates while the page is hidden.
    if (isHidden()) return;
    UpdateStatusLine();
    UpdateName();
}

void QMxStatus::UpdateName()
{
    // The name depends on the current port count, so it is worked out again at each tick and after
    // each load.
    const QString text = "Device name: " + QString::fromUtf8(MxRouterFriendlyName(MxPortCount()));
    if (m_labName->text() != text) m_labName->setText(text);
}

void QMxStatus::UpdateStatusLine()
{
    const uint32_t u = MxShared(g_mxConfig->nUptime);
    unsigned char buf[17] = {0};
    // At most 16 bytes are read into 17, so the NUL written at buf[n] stays inside the buffer even
    // after a full read.
    const int n = g_mxComm ? g_mxComm->MxRead(kTemperaturePath, buf, 16) : -1;
    QByteArray temperature;
    if (n > 0) {
        buf[n] = 0;
        // The file holds thousandths of a degree: "47250" becomes 47, the fraction cut off. If the
        // read gives nothing, the text stays empty and the line shows just "C".
        temperature = QByteArray::number(qlonglong(std::atoll(reinterpret_cast<const char*>(buf)) / 1000));
    }
    // Days, hours, minutes and seconds, then temperature and baud rate. An uptime of 90061 seconds
    // gives 90061 / 86400 = 1 day and 25 % 24 = 1 hour, shown as "0001 01:01:01".
    ui->m_labTime->setText(QString::asprintf("%04d %02d:%02d:%02d / %sC / %d", int(u / 86400),
                                             int(u / 3600 % 24), int(u / 60 % 60), int(u % 60),
                                             temperature.constData(), int(MxShared(g_mxConfig->nBaudrate))));
}
