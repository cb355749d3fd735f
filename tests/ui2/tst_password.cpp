// The unlock password: hash records, the factory value, and the installer's tool
// writing into a real board root.
#include "mxtestunit.h"
#include "core/mxpassword.h"
#include "core/qmxcomm.h"
#include "platform/mxboardroot.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <memory>

// Checks the unlock password three ways: the hash and match functions called directly, the rule
// for what may be chosen, and the command line tool run as a process of its own. Each test and
// each data row gets a new MxTestComm from init(), so a record stored by one cannot reach the
// next. The tool and the functions called here meet only in setup.ini under that board root, which
// is how a password set by the process becomes visible to MxUnlockPasswordMatches().
class TstPassword : public QObject {
    Q_OBJECT
    std::unique_ptr<MxTestComm> m_unit;

    QString SetupIni() const { return QString::fromStdString(m_unit->Path("/home/app/config/setup.ini")); }

    // Runs the tool on the test's board root with stdin text; returns the exit code.
    int Tool(const QStringList& args, const QByteArray& input, QByteArray* out = nullptr)
    {
        // Returns -1 when the tool does not start or does not end in time. The tests expect 0, 1
        // or 2, so either case fails the comparison of the caller.
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(MX_PASSWD_BIN, QStringList{"--root", QString::fromStdString(m_unit->Board().Dir())} + args);
        if (!p.waitForStarted(5000)) return -1;
        p.write(input);
        // End of input for the tool: with an empty input it sees the end of stdin at once instead
        // of waiting for a line.
        p.closeWriteChannel();
        if (!p.waitForFinished(20000)) return -1;
        if (out) *out = p.readAll();
        return p.exitCode();
    }

private slots:
    void init() { m_unit.reset(new MxTestComm); }
    void cleanup() { m_unit.reset(); }

    void records_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("tried");
        QTest::addColumn<bool>("matches");
        // One record shared by several rows. Qt calls a data function before init(), so nothing
        // here may use m_unit.
        const QString r2468 = MxPasswordHash("2468");
        // An empty record stands for "nothing stored", and then the factory value counts. The rows
        // below change its last digit, drop it, add one and try nothing at all.
        QTest::newRow("factory, right") << QString() << QByteArray("40617293") << true;
        QTest::newRow("factory, wrong") << QString() << QByteArray("40617292") << false;
        QTest::newRow("factory, prefix") << QString() << QByteArray("4061729") << false;
        QTest::newRow("factory, longer") << QString() << QByteArray("406172930") << false;
        QTest::newRow("factory, empty") << QString() << QByteArray() << false;
        QTest::newRow("stored, right") << r2468 << QByteArray("2468") << true;
        QTest::newRow("stored, factory refused") << r2468 << QByteArray("40617293") << false;
        // A count of 0 and fields that are not hex: a record that cannot be read must not fall
        // back to the factory value.
        QTest::newRow("garbled record matches nothing") << QString("pbkdf2-sha256:0:zz:zz")
                                                        << QByteArray("40617293") << false;
        QTest::newRow("foreign scheme") << QString("md5:1:00:00") << QByteArray("") << false;
        // Two characters are one hex byte off the end. The right password must still fail, so
        // comparing only the bytes that are left would show up here.
        QTest::newRow("cut record") << r2468.left(r2468.size() - 2) << QByteArray("2468") << false;
    }
    void records()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, tried);
        QFETCH(bool, matches);
        QCOMPARE(MxPasswordMatches(tried, record), matches);
    }

    void recordHoldsNoPasswordAndSaltsDiffer()
    {
        const QString a = MxPasswordHash("40617293");
        const QString b = MxPasswordHash("40617293");
        QVERIFY(a != b);
        QVERIFY(!a.contains("40617293"));
        QVERIFY(!a.contains(QByteArray("40617293").toHex()));
        // Both records match although they differ, since each carries its own salt.
        QVERIFY(MxPasswordMatches("40617293", a) && MxPasswordMatches("40617293", b));
    }

    void acceptable_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<bool>("ok");
        // Four and eight characters are the accepted ends of the range; three and nine are refused
        // below.
        QTest::newRow("eight digits") << QByteArray("13572468") << true;
        QTest::newRow("four keys") << QByteArray("a.B@") << true;
        QTest::newRow("too short") << QByteArray("123") << false;
        QTest::newRow("too long for the entry") << QByteArray("123456789") << false;
        QTest::newRow("not on the keyboard") << QByteArray("12#45") << false;
        QTest::newRow("tab") << QByteArray("12\t45") << false;
    }
    void acceptable()
    {
        QFETCH(QByteArray, password);
        QFETCH(bool, ok);
        QString reason;
        QCOMPARE(MxPasswordAcceptable(password, &reason), ok);
        QCOMPARE(reason.isEmpty(), ok);
    }

    // The installer's path: set, check, keep other keys, survive a settings save, reset.
    void toolSetsChecksAndResets()
    {
        MxWriteIni(m_unit->Path("/home/app/config/setup.ini"), {"system/port=16", "system/images=night"});
        QByteArray out;
        QCOMPARE(Tool({}, "97531\n", &out), 0);
        QByteArray file = MxSimRoot::ReadFile(m_unit->Path("/home/app/config/setup.ini")).c_str();
        QVERIFY(!out.contains("97531"));
        QSettings ini(SetupIni(), QSettings::IniFormat);
        QCOMPARE(ini.value("system/port").toInt(), 16);
        QCOMPARE(ini.value("system/images").toString(), QString("night"));
        const QByteArray record = ini.value(kMxUnlockKey).toString().toLatin1();
        QVERIFY(record.startsWith("pbkdf2-sha256:"));
        // The record is hex digits, which may hold any five by chance: looked past.
        QVERIFY2(!file.replace(record, "").contains("97531"), file.constData());

        // Exit codes of a check: 0 for a match, 1 for none. A refused input or option gives 2, see
        // toolRefusesBadPasswords().
        QCOMPARE(Tool({"--check"}, "97531\n"), 0);
        QCOMPARE(Tool({"--check"}, "40617293\n"), 1);
        QVERIFY(MxUnlockPasswordMatches("97531"));

        // A settings save of the running unit keeps the record.
        m_unit->Start();
        g_mxComm->SaveConfig();
        QVERIFY(MxUnlockPasswordMatches("97531"));
        QVERIFY(!MxUnlockPasswordMatches("40617293"));

        QCOMPARE(Tool({"--reset"}, ""), 0);
        QVERIFY(MxStoredUnlockRecord().isEmpty());
        QVERIFY(MxUnlockPasswordMatches("40617293"));
        QCOMPARE(QSettings(SetupIni(), QSettings::IniFormat).value("system/port").toInt(), 16);
    }

    void toolRefusesBadPasswords_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("too short") << QByteArray("12\n");
        QTest::newRow("too long") << QByteArray("123456789\n");
        QTest::newRow("not typeable") << QByteArray("12~34\n");
    }
    void toolRefusesBadPasswords()
    {
        QFETCH(QByteArray, input);
        QByteArray out;
        QCOMPARE(Tool({}, input, &out), 2);
        QVERIFY(!out.isEmpty());
        QVERIFY(MxStoredUnlockRecord().isEmpty());
        QCOMPARE(Tool({"--bogus"}, ""), 2);
    }
};

QTEST_MAIN(TstPassword)
#include "tst_password.moc"
