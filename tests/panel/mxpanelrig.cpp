/*
 * Stands in for the panel hardware around a started unit: keys and infra-red characters go into
 * the pseudo-terminals, and Poll() gathers what comes back. It feeds new bytes of the SPI record
 * to the LCD decoder and keeps the bytes sent to the keypad board. The waits call Poll() in a
 * loop, so the picture and the keypad bytes move on only while a test polls or waits.
 */
#include "mxpanelrig.h"
#include "mxretry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <unistd.h>

bool MxPanelRig::Start(const QStringList& setup, const QByteArray& frameBuffer, bool waitSwitchPage)
{
    QStringList lines = {"system/keypad=1"};
    lines << setup;
    m_unit.SetSetup(lines);
    if (!frameBuffer.isEmpty()) MxSimRoot::WriteFile(m_unit.Path("/dev/fb0"), frameBuffer.toStdString());
    if (!m_unit.Start()) return false;
    return !waitSwitchPage || WaitText("SWITCH", true, 30000);
}

void MxPanelRig::Key(int code)
{
    // Bit 7 marks a key press: code 53 goes out as 0xB5.
    MxWriteAll(m_unit.Board().Master(MxSimRoot::Keypad), QByteArray(1, char(0x80 | code)));
}

void MxPanelRig::Ir(const QByteArray& chars)
{
    MxWriteAll(m_unit.Board().Master(MxSimRoot::Ir), chars);
}

void MxPanelRig::Poll(const std::function<void()>& onFrame)
{
    QFile spi(QString::fromStdString(m_unit.Path("/dev/spidev2.0")));
    if (spi.open(QIODevice::ReadOnly) && spi.size() > m_spiOffset && spi.seek(m_spiOffset)) {
        const QByteArray got = spi.readAll();
        m_spiOffset += got.size();
        // A graphic row at a time, so that every whole picture sent is looked at,
        // even when several arrived since the last poll.
        const int kRow = 70;
        // A refresh is 32 rows of 70 bytes, so one step can end at most one picture, and onFrame
        // misses none.
        for (int at = 0; at < got.size(); at += kRow) {
            const uint64_t frames = m_lcd.Frames();
            m_lcd.Feed(reinterpret_cast<const uint8_t*>(got.constData()) + at, size_t(qMin(kRow, got.size() - at)));
            if (onFrame && m_lcd.Frames() != frames) onFrame();
        }
    }
    char buf[4096];
    ssize_t n;
    while ((n = MxReadRetry(m_unit.Board().Master(MxSimRoot::Keypad), buf, sizeof buf)) > 0) m_keypad.append(buf, int(n));
}

bool MxPanelRig::WaitFor(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (true) {
        Poll();
        if (pred()) return true;
        if (t.elapsed() > timeoutMs) return false;
        QThread::msleep(10);
        QCoreApplication::processEvents();
    }
}

bool MxPanelRig::WaitPicture(const std::function<bool(const MxLcdPicture&)>& pred, int timeoutMs)
{
    // The picture already decoded counts too, so a match that came before the call is not waited
    // for again.
    bool seen = pred(Picture());
    QElapsedTimer t;
    t.start();
    while (!seen) {
        // Once true, seen stays true though a later picture in the same poll no longer matches, so
        // Picture() may differ afterwards.
        Poll([&] { seen = seen || pred(Picture()); });
        if (seen || t.elapsed() > timeoutMs) break;
        QThread::msleep(10);
        QCoreApplication::processEvents();
    }
    return seen;
}

bool MxPanelRig::WaitText(const char* text, bool inverted, int timeoutMs)
{
    return WaitPicture([&](const MxLcdPicture& p) { return p.Find(text, inverted); }, timeoutMs);
}

QStringList MxPanelRig::GpioLines() const
{
    return QString::fromStdString(MxSimRoot::ReadFile(m_unit.Path("/dev/gpiodev"))).split('\n', Qt::SkipEmptyParts);
}

QString MxPanelRig::Keep(const QString& name) const
{
    return "LCD picture left in " + MxLcdKeep(Picture(), name);
}
