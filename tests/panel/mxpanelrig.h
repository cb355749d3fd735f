#pragma once
// The real unit in front-panel mode with the devices around its panel played by the
// test: keypad board and infra-red receiver on their pseudo-terminals, the LCD
// decoded from the SPI record, the GPIO lines read from their record.

#include "mxlcdpicture.h"
#include "mxst7920.h"
#include "mxtestunit.h"

#include <functional>

class MxPanelRig {
public:
    // Writes setup.ini (system/keypad=1 and the given lines), optionally a frame
    // buffer file, starts the unit and waits for the switch page. False on failure.
    bool Start(const QStringList& setup, const QByteArray& frameBuffer = QByteArray(), bool waitSwitchPage = true);
    MxTestUnit& Unit() { return m_unit; }
    MxConfig* Block() { return m_unit.Block(); }

    void Key(int code);                  // a key press from the keypad board
    void Ir(const QByteArray& chars);    // characters from the infra-red receiver
    // Reads what arrived: SPI bytes into the LCD (onFrame after each whole picture),
    // bytes sent to the keypad board.
    void Poll(const std::function<void()>& onFrame = nullptr);

    // Polls until pred holds on the LCD picture, now or on any whole picture sent since
    // (true), or timeoutMs passes (false).
    bool WaitPicture(const std::function<bool(const MxLcdPicture&)>& pred, int timeoutMs = 20000);
    bool WaitText(const char* text, bool inverted = false, int timeoutMs = 20000);
    bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 20000);
    MxLcdPicture Picture() const { return MxLcdPicture::FromDecoder(m_lcd); }
    const MxSt7920& Lcd() const { return m_lcd; }

    // Bytes the unit sent to the keypad board since the start, or since Clear().
    const QByteArray& KeypadBytes() const { return m_keypad; }
    void ClearKeypadBytes() { m_keypad.clear(); }
    // The GPIO record so far, as "line level" lines.
    QStringList GpioLines() const;

    // Leaves the picture beside the test and returns a message naming it.
    QString Keep(const QString& name) const;

private:
    MxTestUnit m_unit;
    MxSt7920 m_lcd;
    qint64 m_spiOffset = 0;
    QByteArray m_keypad;
};
