// The status and settings page on a real block, real settings files and the
// backlight and GPIO records of a board root.
#include "mxtestunit.h"
#include "mxuitest.h"
#include "ui/mxuistyle.h"
#include "ui/qmxhelp.h"
#include "ui/qmxkeyboard.h"
#include "ui/qmxstatus.h"
#include "core/mxpassword.h"
#include "core/qmxcomm.h"
#include "protocols/mxnetwork.h"
#include "../router/routerclient.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <unistd.h>
#include <QSettings>
#include <memory>

// Drives the status and settings page by touches and compares what it shows with the shared block,
// the settings files and the device records of a board root. init() writes the files, StartPage()
// loads them into the block and builds the page on it, and the tests then tap buttons found by
// object name. Most checks come down to how far a change has travelled: to a button only, to the
// block and the hardware, or to the files, which Save writes. The page starts hidden and locked,
// so a test that types calls show() first, and one that saves from the page unlocks it.
class TstStatusPage : public QObject {
    Q_OBJECT
    std::unique_ptr<MxTestComm> m_unit;
    // Owns m_page through the Qt parent link, so m_page is valid from StartPage() until cleanup().
    std::unique_ptr<QWidget> m_window;
    QMxStatus* m_page = nullptr;

    QPushButton* Button(const char* name) const { return m_page->findChild<QPushButton*>(name); }
    QLabel* StatusLine() const { return m_page->findChild<QLabel*>("m_labTime"); }
    std::string Read(const char* path) const { return MxSimRoot::ReadFile(m_unit->Path(path)); }
    // Opens the file anew on each call, so the QTRY_ checks that poll it see what another thread
    // has written since.
    QVariant Setting(const char* file, const char* key) const
    {
        return QSettings(QString::fromStdString(m_unit->Path(file)), QSettings::IniFormat).value(key);
    }
    // The six address buttons in page order: address, netmask and gateway of eth0, then the same
    // three of eth1.
    QStringList Addresses() const
    {
        QStringList texts;
        for (int i = 0; i < 6; ++i) texts << Button(qPrintable(QString("m_btnEth%1").arg(i)))->text();
        return texts;
    }
    // Takes the way of an operator: Unlock button, keyboard, keys, then Enter or Esc. The page
    // must be shown before, because isVisible() is false for the child of a hidden page. It does
    // not say whether the password was accepted; callers look at the Save button.
    void Unlock(const QString& password, int key = Qt::Key_Enter)
    {
        MxTap(Button("m_btnAct0"));
        QMxKeyboard* kb = m_page->Keyboard();
        QVERIFY(kb->isVisible());
        QCOMPARE(kb->Mode(), int(QMxKeyboard::ModePassword));
        QVERIFY(kb->Input()->text().isEmpty());
        MxType(kb, password);
        // One star for each character typed, so the length shows but not the text.
        QCOMPARE(kb->Input()->displayText(), QString(password.size(), QChar('*')));
        MxTapKey(kb, key);
        QVERIFY(kb->isHidden());
    }

    // The unit starts first, since the page takes its values from the block while it is built. The
    // page fills the window below the top 95 pixels: 95 + 505 = 600. With runThread the
    // communication thread runs too, which only a test that talks to a control port needs.
    void StartPage(bool runThread = false)
    {
        QVERIFY(m_unit->Start(runThread));
        m_window.reset(new QWidget);
        m_window->setFixedSize(1024, 600);
        m_page = new QMxStatus(m_window.get());
        m_page->setGeometry(0, 95, 1024, 505);
        m_window->show();
    }

private slots:
    void initTestCase()
    {
        qApp->setStyleSheet(MxStyleSheet());
        qApp->setFont(MxApplicationFont());
    }

    void init()
    {
        m_unit.reset(new MxTestComm);
        // These values differ from what the Default button sets (beep 1, backlight 2, sleep 2 and
        // 192.168 addresses), so a test can tell loaded settings from defaults. A test that needs
        // other files writes them before StartPage().
        MxWriteIni(m_unit->Path("/home/app/config/setup.ini"),
                   {"system/port=8", "system/beep=0", "system/backlight=4", "system/sleep=1"});
        MxWriteIni(m_unit->Path("/etc/eth0.conf"),
                   {"IP/ADDRESS=10.0.0.5", "IP/NETMASK=255.0.0.0", "IP/GATEWAY=10.0.0.1"});
        MxWriteIni(m_unit->Path("/etc/eth1.conf"),
                   {"IP/ADDRESS=172.16.0.9", "IP/NETMASK=255.255.0.0", "IP/GATEWAY=172.16.0.1"});
    }
    void cleanup()
    {
        // The page goes before the unit, because it works on the unit's block as long as it lives.
        m_window.reset();
        m_unit.reset();
    }

    void startsLockedWithTheStoredSettings()
    {
        StartPage();
        QVERIFY(m_page->isHidden());
        // Save is the one action that needs the password; the others work while the page is
        // locked.
        QVERIFY(!m_page->SaveButton()->isEnabled());
        QCOMPARE(m_page->SaveButton(), Button("m_btnAct4"));
        for (const char* name : {"m_btnAct0", "m_btnAct1", "m_btnAct2", "m_btnAct3", "m_btnAct5"})
            QVERIFY(Button(name)->isEnabled());
        QVERIFY(Button("m_btnBeep0")->isChecked());
        QVERIFY(Button("m_btnBl4")->isChecked());
        QVERIFY(Button("m_btnSleep1")->isChecked());
        QCOMPARE(Addresses(), QStringList({"10.0.0.5", "255.0.0.0", "10.0.0.1", "172.16.0.9",
                                           "255.255.0.0", "172.16.0.1"}));
        // The file holds the level plus one: level 4 writes 5, and level 0 writes 1, so the lowest
        // setting does not write 0.
        QCOMPARE(Read("/sys/class/backlight/backlight.8/brightness"), std::string("5"));
        // The text before the first update: no baud rate in it yet, and 20C where an update reads
        // 45C from the board root.
        QCOMPARE(StatusLine()->text(), QString("0000 00:00:00 / 20C"));
    }

    // Values written into the file by hand that no button stands for stay as they
    // are; none of their buttons shows as chosen. Level 6 still lights the display.
    void valuesWithoutAButton()
    {
        MxWriteIni(m_unit->Path("/home/app/config/setup.ini"),
                   {"system/beep=5", "system/backlight=6", "system/sleep=9"});
        StartPage();
        QCOMPARE(int(g_mxConfig->nBeep), 5);
        QCOMPARE(int(g_mxConfig->nBacklight), 6);
        QCOMPARE(int(g_mxConfig->nSleep), 9);
        // Both buzzer buttons, and the first and last of the backlight and sleep rows.
        for (const char* name : {"m_btnBeep0", "m_btnBeep1", "m_btnBl0", "m_btnBl4", "m_btnSleep0", "m_btnSleep4"})
            QVERIFY2(!Button(name)->isChecked(), name);
        QCOMPARE(Read("/sys/class/backlight/backlight.8/brightness"), std::string("7"));
        // A touch still chooses normally.
        MxTap(Button("m_btnBl1"));
        QCOMPARE(int(g_mxConfig->nBacklight), 1);
        QVERIFY(Button("m_btnBl1")->isChecked());
    }

    void unlock_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("unlocked");
        QTest::newRow("factory password") << "40617293" << int(Qt::Key_Enter) << true;
        QTest::newRow("one digit off") << "40617292" << int(Qt::Key_Enter) << false;
        QTest::newRow("short") << "4061" << int(Qt::Key_Enter) << false;
        QTest::newRow("empty") << "" << int(Qt::Key_Enter) << false;
        // The right password given up with Esc must not unlock, so this row tells the key from the
        // text.
        QTest::newRow("right, then Esc") << "40617293" << int(Qt::Key_Escape) << false;
    }
    void unlock()
    {
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(bool, unlocked);
        StartPage();
        m_page->show();
        QVERIFY(m_page->LockText().startsWith("Locked"));
        Unlock(typed, key);
        QCOMPARE(m_page->SaveButton()->isEnabled(), unlocked);
        QCOMPARE(m_page->LockText().startsWith("Unlocked"), unlocked);
        // With the check above, the text starts with exactly one of the two words, and with the
        // one that fits the Save button.
        QVERIFY(m_page->LockText().startsWith("Locked") != unlocked);
        // A wrong password says so; Esc is no attempt and says nothing.
        const QString said = key == Qt::Key_Escape ? QString() : unlocked ? "Unlocked" : "Wrong password: still locked";
        QCOMPARE(m_page->Message(), said);
        // Nothing else moved; Unlock can be tried again at once.
        QVERIFY(Button("m_btnAct0")->isEnabled());
        // Also run in the row that is already unlocked: a second right password leaves the page
        // open.
        Unlock("40617293");
        QVERIFY(m_page->SaveButton()->isEnabled());
    }

    void installerPasswordReplacesFactory()
    {
        // Stored before the page is built. From then on the factory value is refused, as the first
        // attempt shows.
        QVERIFY(MxStoreUnlockPassword("2468"));
        StartPage();
        m_page->show();
        Unlock("40617293");
        QVERIFY(!m_page->SaveButton()->isEnabled());
        Unlock("2468");
        QVERIFY(m_page->SaveButton()->isEnabled());
    }

    // An address entry ending in Enter goes through onEnter too: never an unlock.
    void addressEntryDoesNotUnlock()
    {
        // The stored password is the very text entered as an address below. If Enter compared each
        // entry with the password, whatever the keyboard was opened for, this one would unlock the
        // page.
        QVERIFY(MxStoreUnlockPassword("1.2.3.4"));
        StartPage();
        m_page->show();
        MxTap(Button("m_btnEth0"));
        m_page->Keyboard()->Input()->setText("1.2.3.4");
        MxTapKey(m_page->Keyboard(), Qt::Key_Enter);
        QVERIFY(!m_page->SaveButton()->isEnabled());
    }

    void lockAgain()
    {
        StartPage();
        m_page->show();
        Unlock("40617293");
        QVERIFY(m_page->SaveButton()->isEnabled());
        QElapsedTimer t;
        t.start();
        MxTap(Button("m_btnAct1"));
        // The tap returns when the handler is done, so the time shows that locking holds the page
        // for about 200 ms; 5 ms are left for rounding.
        QVERIFY(t.elapsed() >= 195);
        QVERIFY(!m_page->SaveButton()->isEnabled());
        QVERIFY(m_page->LockText().startsWith("Locked"));
        QVERIFY(Button("m_btnAct1")->isEnabled());
        MxTap(Button("m_btnAct1"));  // already locked: no change
        QVERIFY(!m_page->SaveButton()->isEnabled());
    }

    void settingButtonsActAtOnce_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("backlight");
        QTest::addColumn<int>("sleep");
        QTest::addColumn<int>("beep");
        QTest::addColumn<QString>("brightnessFile");
        // init() stores backlight 4, sleep 1 and beep 0. Each row changes one of them and expects
        // the other two as stored. The five backlight levels are steps of 20%: level 3 is 80% and
        // writes 4, level 0 is 20% and writes 1.
        QTest::newRow("80%") << "m_btnBl3" << 3 << 1 << 0 << "4";
        QTest::newRow("20%") << "m_btnBl0" << 0 << 1 << 0 << "1";
        QTest::newRow("Never") << "m_btnSleep4" << 4 << 4 << 0 << "5";
        QTest::newRow("1Min") << "m_btnSleep0" << 4 << 0 << 0 << "5";
        QTest::newRow("buzzer On") << "m_btnBeep1" << 4 << 1 << 1 << "5";
    }
    void settingButtonsActAtOnce()
    {
        QFETCH(QString, button);
        QFETCH(int, backlight);
        QFETCH(int, sleep);
        QFETCH(int, beep);
        QFETCH(QString, brightnessFile);
        StartPage();
        m_page->show();
        const std::string before = Read("/home/app/config/setup.ini");
        MxTap(Button(qPrintable(button)));
        QVERIFY(Button(qPrintable(button))->isChecked());
        QCOMPARE(int(g_mxConfig->nBacklight), backlight);
        QCOMPARE(int(g_mxConfig->nSleep), sleep);
        QCOMPARE(int(g_mxConfig->nBeep), beep);
        QCOMPARE(QString::fromStdString(Read("/sys/class/backlight/backlight.8/brightness")), brightnessFile);
        // A touch changes the block and the hardware but not the file; that takes a Save.
        QCOMPARE(Read("/home/app/config/setup.ini"), before);
    }

    void addressEditPendingUntilSave()
    {
        StartPage();
        m_page->show();
        MxTap(Button("m_btnEth0"));
        QMxKeyboard* kb = m_page->Keyboard();
        QCOMPARE(kb->Mode(), int(QMxKeyboard::ModeAddress));
        QCOMPARE(kb->Input()->text(), QString("10.0.0.5"));
        // 15 is the length of the longest IPv4 address, so this empties the field whatever was in
        // it. Here the stored text has 8 characters, and the other presses find it empty.
        for (int i = 0; i < 15; ++i) MxTapKey(kb, Qt::Key_Backspace);
        MxType(kb, "10.1.2.3");
        MxTapKey(kb, Qt::Key_Enter);
        // The edit is held on the button alone; the block keeps the stored address until a Save.
        QCOMPARE(Button("m_btnEth0")->text(), QString("10.1.2.3"));
        QCOMPARE(QString(g_mxConfig->acEth0Address), QString("10.0.0.5"));

        // Any settings load puts the stored address back.
        g_mxComm->LoadConfig();
        QCOMPARE(Button("m_btnEth0")->text(), QString("10.0.0.5"));
    }

    // A group above 255 is no address: Save refuses, says which and why, and the
    // block and the network files stay as they were. A valid address then saves.
    void addressAboveRangeRefused_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("name");
        // 508 is far above the range, 256 is the first value past it, and the last row has valid
        // groups but one too few. The rows touch both network files.
        QTest::newRow("IP 1, 508") << "m_btnEth0" << "100.508.0.80" << "IP 1";
        QTest::newRow("Gateway 2, 256") << "m_btnEth5" << "172.16.0.256" << "Gateway 2";
        QTest::newRow("Subnet 1, three groups") << "m_btnEth1" << "255.255.0" << "Subnet 1";
    }
    void addressAboveRangeRefused()
    {
        QFETCH(QString, button);
        QFETCH(QString, typed);
        QFETCH(QString, name);
        StartPage();
        m_page->show();
        // Unlocked first, so that Save is enabled and the refusal below comes from the address
        // check and not from the lock.
        Unlock("40617293");
        const std::string setup = Read("/home/app/config/setup.ini");
        const std::string eth0 = Read("/etc/eth0.conf"), eth1 = Read("/etc/eth1.conf");
        // Each switch of a GPIO line adds to this record, so an unchanged size later means that no
        // beep was made, neither by the keys nor by the refused Save.
        const size_t gpioBefore = Read("/dev/gpiodev").size();

        MxTap(Button(qPrintable(button)));
        QMxKeyboard* kb = m_page->Keyboard();
        QCOMPARE(kb->Prompt(), name);
        for (int i = 0; i < 15; ++i) MxTapKey(kb, Qt::Key_Backspace);
        MxType(kb, typed);
        QCOMPARE(kb->Input()->displayText(), typed);
        MxTapKey(kb, Qt::Key_Enter);
        // The bad text stays on the button, where the operator can see it and correct it.
        QCOMPARE(Button(qPrintable(button))->text(), typed);
        // Said at once, before any Save.
        QVERIFY2(m_page->Message().startsWith(name + ": \"" + typed + "\" is not an address"),
                 qPrintable(m_page->Message()));

        MxTap(Button("m_btnAct4"));
        QVERIFY2(m_page->Message().startsWith("Not saved. " + name), qPrintable(m_page->Message()));
        // A refused Save leaves the page unlocked, so the corrected address below is saved without
        // the password being typed again.
        QVERIFY(m_page->SaveButton()->isEnabled());
        QCOMPARE(Read("/etc/eth0.conf"), eth0);
        QCOMPARE(Read("/etc/eth1.conf"), eth1);
        QCOMPARE(Read("/home/app/config/setup.ini"), setup);
        // The two addresses checked are among those the rows edit: neither bad text may have
        // reached the block.
        QCOMPARE(QString(g_mxConfig->acEth0Address), QString("10.0.0.5"));
        QCOMPARE(QString(g_mxConfig->acEth1Gateway), QString("172.16.0.1"));
        QCOMPARE(Read("/dev/gpiodev").size(), gpioBefore);  // no "saved" beeps

        MxTap(Button(qPrintable(button)));
        for (int i = 0; i < 15; ++i) MxTapKey(kb, Qt::Key_Backspace);
        MxType(kb, "10.20.30.40");
        MxTapKey(kb, Qt::Key_Enter);
        MxTap(Button("m_btnAct4"));
        QCOMPARE(m_page->Message(), QString("Settings saved"));
        // Turns the button into the file and key it is saved under. Only the three buttons named
        // in the rows are covered: "m_btnEth3" would be looked for as the gateway in eth0.conf, so
        // a row for another button needs a case here.
        const char* file = button == "m_btnEth5" ? "/etc/eth1.conf" : "/etc/eth0.conf";
        const char* key = button == "m_btnEth0" ? "IP/ADDRESS" : button == "m_btnEth1" ? "IP/NETMASK" : "IP/GATEWAY";
        QCOMPARE(Setting(file, key).toString(), QString("10.20.30.40"));
    }

    void defaultThenLoad()
    {
        StartPage();
        m_page->show();
        const std::string setup = Read("/home/app/config/setup.ini");
        const std::string eth0 = Read("/etc/eth0.conf");
        // The page stays locked in this whole test: neither Default nor Load asks for the
        // password.
        MxTap(Button("m_btnAct2"));
        QCOMPARE(Addresses(), QStringList({"192.168.0.80", "255.255.255.0", "192.168.0.1", "192.168.1.80",
                                           "255.255.255.0", "192.168.1.1"}));
        QCOMPARE(int(g_mxConfig->nBacklight), 2);
        QCOMPARE(int(g_mxConfig->nSleep), 2);
        QCOMPARE(int(g_mxConfig->nBeep), 1);
        QVERIFY(Button("m_btnBl2")->isChecked() && Button("m_btnSleep2")->isChecked() &&
                Button("m_btnBeep1")->isChecked());
        QCOMPARE(Read("/sys/class/backlight/backlight.8/brightness"), std::string("3"));
        QCOMPARE(Read("/home/app/config/setup.ini"), setup);
        QCOMPARE(Read("/etc/eth0.conf"), eth0);
        QCOMPARE(QString(g_mxConfig->acEth0Address), QString("10.0.0.5"));

        // Load reads the files again, so it undoes Default on the buttons, in the block and on the
        // display.
        MxTap(Button("m_btnAct3"));
        QVERIFY(Button("m_btnAct3")->isEnabled());
        QCOMPARE(int(g_mxConfig->nBacklight), 4);
        QCOMPARE(int(g_mxConfig->nSleep), 1);
        QCOMPARE(int(g_mxConfig->nBeep), 0);
        QVERIFY(Button("m_btnBl4")->isChecked() && Button("m_btnSleep1")->isChecked() &&
                Button("m_btnBeep0")->isChecked());
        QCOMPARE(Addresses()[0], QString("10.0.0.5"));
        QCOMPARE(Addresses()[3], QString("172.16.0.9"));
        QCOMPARE(Read("/sys/class/backlight/backlight.8/brightness"), std::string("5"));
    }

    void defaultThenSave()
    {
        QVERIFY(MxStoreUnlockPassword("8642"));
        StartPage();
        m_page->show();
        Unlock("8642");
        MxTap(Button("m_btnAct2"));
        // Taken after Default, so that only what the Save tap adds is looked at below.
        const size_t gpioBefore = Read("/dev/gpiodev").size();
        QElapsedTimer t;
        t.start();
        MxTap(Button("m_btnAct4"));
        QVERIFY(t.elapsed() >= 115);  // the two beeps block the page meanwhile
        QVERIFY(m_page->SaveButton()->isEnabled());

        QCOMPARE(Setting("/home/app/config/setup.ini", "system/beep").toInt(), 1);
        QCOMPARE(Setting("/home/app/config/setup.ini", "system/backlight").toInt(), 2);
        QCOMPARE(Setting("/home/app/config/setup.ini", "system/sleep").toInt(), 2);
        // The port count is not set on this page; a Save must carry it over from the block.
        QCOMPARE(Setting("/home/app/config/setup.ini", "system/port").toInt(), 8);
        QCOMPARE(Setting("/etc/eth0.conf", "IP/ADDRESS").toString(), QString("192.168.0.80"));
        QCOMPARE(Setting("/etc/eth0.conf", "IP/NETMASK").toString(), QString("255.255.255.0"));
        QCOMPARE(Setting("/etc/eth0.conf", "IP/GATEWAY").toString(), QString("192.168.0.1"));
        QCOMPARE(Setting("/etc/eth1.conf", "IP/ADDRESS").toString(), QString("192.168.1.80"));
        QCOMPARE(Setting("/etc/eth1.conf", "IP/GATEWAY").toString(), QString("192.168.1.1"));
        // Save also moves the pending addresses into the block, which Default alone had left as
        // they were.
        QCOMPARE(QString(g_mxConfig->acEth1Address), QString("192.168.1.80"));
        // Buzzer line 4: on, off, on, off, whatever the setting.
        const std::string gpio = Read("/dev/gpiodev").substr(gpioBefore);
        // Four lines of four characters each make the 16 compared. Only the end is looked at, so
        // lines written earlier during the same tap do not matter.
        QVERIFY2(gpio.size() >= 16 && gpio.substr(gpio.size() - 16) == "4 1\n4 0\n4 1\n4 0\n", gpio.c_str());
        // The installer's password survives the save, and is still not in the file (the
        // record itself is hex digits, which may hold any four by chance: looked past).
        QVERIFY(MxUnlockPasswordMatches("8642"));
        const QByteArray record = Setting("/home/app/config/setup.ini", kMxUnlockKey).toString().toLatin1();
        QVERIFY(record.startsWith("pbkdf2-sha256:"));
        QVERIFY(!QByteArray::fromStdString(Read("/home/app/config/setup.ini")).replace(record, "").contains("8642"));
    }

    void statusLine_data()
    {
        QTest::addColumn<uint>("uptime");
        QTest::addColumn<QString>("temperature");  // file content; "-" for no file
        QTest::addColumn<int>("baud");
        QTest::addColumn<QString>("line");
        // 93784 s = 1 x 86400 + 2 x 3600 + 3 x 60 + 4. The file holds thousandths of a degree, and
        // 45123 shows as 45.
        QTest::newRow("1d 2h 3m 4s") << 93784u << "45123\n" << 115200 << "0001 02:03:04 / 45C / 115200";
        // Without the file the number is left out but the C stays, so the line keeps its parts.
        QTest::newRow("no temperature") << 5u << "-" << 115200 << "0000 00:00:05 / C / 115200";
        // One second short of a day, so the day count is still 0. -2500 is cut towards zero to -2,
        // and a baud rate of -1 is shown as it stands.
        QTest::newRow("ports off, cold") << 86399u << "-2500" << -1 << "0000 23:59:59 / -2C / -1";
        // 864000000 / 86400 = 10000 days: four digits are the least width and not a limit. 99999
        // gives 99, so the temperature is cut, not rounded.
        QTest::newRow("many days") << 864000000u << "99999" << 9600 << "10000 00:00:00 / 99C / 9600";
    }
    void statusLine()
    {
        QFETCH(uint, uptime);
        QFETCH(QString, temperature);
        QFETCH(int, baud);
        QFETCH(QString, line);
        StartPage();
        const std::string temp = m_unit->Path("/sys/devices/virtual/thermal/thermal_zone0/temp");
        if (temperature == "-")
            ::unlink(temp.c_str());
        else
            MxSimRoot::WriteFile(temp, temperature.toStdString());
        // Set by hand, which holds because StartPage() was called without the communication
        // thread.
        g_mxConfig->nUptime = uptime;
        g_mxConfig->nBaudrate = baud;
        // Called directly, so the line is written although the page is hidden; only the tick
        // depends on the page being shown.
        m_page->UpdateStatusLine();
        QCOMPARE(StatusLine()->text(), line);
    }

    // The one-second tick writes the line only while the page is shown.
    void statusLineFollowsWhileShown()
    {
        StartPage();
        // 61 s would read 00:01:01, so a tick that wrote the line while the page is hidden would
        // be seen.
        g_mxConfig->nUptime = 61;
        QTest::qWait(1300);  // more than a tick: a hidden page must not follow (absence is the point)
        QCOMPARE(StatusLine()->text(), QString("0000 00:00:00 / 20C"));
        m_page->show();
        QTRY_COMPARE_WITH_TIMEOUT(StatusLine()->text(), QString("0000 00:01:01 / 45C / 115200"), 5000);
    }

    void helpButtonOpensTheViewer()
    {
        StartPage();
        m_page->show();
        QVERIFY(m_page->Help()->isHidden());
        MxTap(Button("m_btnAct5"));
        QVERIFY(m_page->Help()->isVisible());
        // The geometry is relative to the page, so the viewer covers all of it, buttons included.
        QCOMPARE(m_page->Help()->geometry(), QRect(0, 0, 1024, 505));
    }

    // A "beepon" on a control port saves the settings in the communication thread;
    // the page refreshes from the block, dropping an unsaved address.
    void beeponCommandRefreshesThePage()
    {
        StartPage(true);
        m_page->show();
        // Leaves an unsaved address on the page, to be dropped by the refresh that the command
        // causes.
        MxTap(Button("m_btnEth0"));
        m_page->Keyboard()->Input()->setText("10.9.9.9");
        MxTapKey(m_page->Keyboard(), Qt::Key_Enter);
        QCOMPARE(Button("m_btnEth0")->text(), QString("10.9.9.9"));
        QVERIFY(Button("m_btnBeep0")->isChecked());

        MxWriteAll(m_unit->Board().Master(MxSimRoot::Control0), "beepon.");
        QVERIFY(MxReadUntil(m_unit->Board().Master(MxSimRoot::Control0), "OK.", 20000).contains("OK."));
        // Waited for, because the command runs in another thread and the reply can arrive before
        // the page has refreshed.
        QTRY_VERIFY_WITH_TIMEOUT(Button("m_btnBeep1")->isChecked(), 20000);
        // No wait here: the refresh that checks the buzzer button also puts the stored address
        // back.
        QCOMPARE(Button("m_btnEth0")->text(), QString("10.0.0.5"));
        // Written by the store queue of the communication thread, on its own time.
        QTRY_COMPARE_WITH_TIMEOUT(Setting("/home/app/config/setup.ini", "system/beep").toInt(), 1, 20000);
    }

    void deviceName_data()
    {
        QTest::addColumn<QString>("setting");  // system/friendlyname line, "" for none
        QTest::addColumn<QString>("shown");
        // Without a name the eth0 address stands in, so the label is never left empty.
        QTest::newRow("none given: the eth0 address") << "" << "Device name: 10.0.0.5";
        QTest::newRow("given") << "system/friendlyname=Studio B" << "Device name: Studio B";
        QTest::newRow("UTF-8") << QString::fromUtf8("system/friendlyname=Bühne") << QString::fromUtf8("Device name: Bühne");
        // 64 characters are over the limit. The name is then dropped as a whole and the address
        // shown, not a shortened name.
        QTest::newRow("too long to be a name") << "system/friendlyname=" + QString(64, 'x') << "Device name: 10.0.0.5";
    }

    // The name router clients and the web interface show, from setup.ini.
    void deviceName()
    {
        QFETCH(QString, setting);
        QFETCH(QString, shown);
        QStringList setup = {"system/port=8"};
        // For the first row the key is left out of the file altogether, not written with an empty
        // value.
        if (!setting.isEmpty()) setup << setting;
        MxWriteIni(m_unit->Path("/home/app/config/setup.ini"), setup);
        StartPage();
        m_page->show();
        QLabel* name = m_page->findChild<QLabel*>("m_labName");
        QVERIFY(name && name->isVisible());
        QCOMPARE(name->text(), shown);
    }

    // A router client renames the unit: the page shows the new name within its tick,
    // and an address edit pending on the page stays.
    void deviceNameFollowsTheRouterEndpoint()
    {
        StartPage();
        m_page->show();
        MxTap(Button("m_btnEth0"));
        m_page->Keyboard()->Input()->setText("10.9.9.9");
        MxTapKey(m_page->Keyboard(), Qt::Key_Enter);
        // Works on the unit's comm object, so it has to end before cleanup() deletes the unit. As
        // a local of the test it does, and the client declared after it goes first.
        MxNetwork network(*m_unit->Comm());  // the router endpoint on its thread, as in the unit
        QVERIFY(network.RouterListening());
        network.Start();
        RouterClient c;
        QVERIFY(c.Connect());
        // No name is stored yet, so the endpoint offers the eth0 address just as the page does.
        QVERIFY(c.Prelude().contains("\nFriendly name: 10.0.0.5\n"));
        c.Send("VIDEOHUB DEVICE:\nFriendly name: Rack 2\n\n");
        QCOMPARE(c.Next(), QByteArray("ACK\n\n"));
        QLabel* name = m_page->findChild<QLabel*>("m_labName");
        QTRY_COMPARE_WITH_TIMEOUT(name->text(), QString("Device name: Rack 2"), 20000);
        // Unlike a settings load, a new name leaves the address buttons alone, so the pending edit
        // is still there.
        QCOMPARE(Button("m_btnEth0")->text(), QString("10.9.9.9"));
        // The ACK does not wait for the file, so the file is polled.
        QTRY_COMPARE_WITH_TIMEOUT(Setting("/home/app/config/setup.ini", "system/friendlyname").toString(),
                                  QString("Rack 2"), 20000);
        const QString shots = QStringLiteral(MX_TEST_DATA_DIR "/../screenshots");
        QDir().mkpath(shots);
        // The picture is there to be looked at; no check depends on it.
        m_window->grab().save(shots + "/status_device_name.png");
    }
};

QTEST_MAIN(TstStatusPage)
#include "tst_statuspage.moc"
