#pragma once
// The front panel around a unit in front-panel mode: the LCD decoded from the SPI
// record, the keypad board (keys 1..40, 51..90 and six function keys, with the
// indicators the unit lights) and the infra-red receiver. Shown as a window when a
// display is there; driven by script commands from the command line or a file either
// way (see Commands()).

#include "mxst7920.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class MxSimRoot;
class QCommandLineParser;
class QTimer;
class MxVirtualPanelWindow;

struct MxPanelOptions {
    bool window = true;        // show the window when a display is there
    int scale = 4;             // LCD enlargement in the window
    QString script;            // file of commands
    QStringList commands;      // commands from the command line
};

class MxVirtualPanel : public QObject {
    Q_OBJECT
public:
    static void AddOptions(QCommandLineParser& p);
    static MxPanelOptions TakeOptions(const QCommandLineParser& p);
    static QString Commands();  // help text of the script commands

    // A panel for the unit in board when its settings choose front-panel mode (or
    // always when force is set); null otherwise. unitDir holds images/.
    static std::unique_ptr<MxVirtualPanel> Create(MxSimRoot& board, const MxPanelOptions& opt,
                                                  const QString& unitDir, bool force = false);
    ~MxVirtualPanel() override;

    // Puts the start picture of the picture set on the frame-buffer file, as the
    // board's display would hold it when the unit reads it (top 64 lines, 16 bits).
    static bool WriteFrameBuffer(const QString& png, const QString& fbPath);

    void SendKey(int code);
    void SendIr(const QByteArray& chars);
    const MxSt7920& Lcd() const { return m_lcd; }
    bool Lit(int code) const { return code >= 0 && code < 128 && m_lit[code]; }
    bool GpioLine(int line) const { return line >= 0 && line < 16 && m_gpio[line]; }
    bool SavePicture(const QString& path, int scale) const;  // .png, or .txt as '#'/'.'

    // Runs one script command; false with a reason on a bad one.
    bool Run(const QString& command, QString* error = nullptr);

signals:
    void Changed();  // LCD picture, indicators or lines changed

private:
    MxVirtualPanel(MxSimRoot& board, const MxPanelOptions& opt);
    void Poll();
    void ReadKeypad();
    void NextCommand();

    MxSimRoot& m_board;
    MxPanelOptions m_opt;
    MxSt7920 m_lcd;
    qint64 m_spiOffset = 0;
    qint64 m_gpioOffset = 0;
    QByteArray m_gpioPartial;
    bool m_lit[128] = {};
    bool m_gpio[16] = {};
    QTimer* m_poll = nullptr;
    QStringList m_queue;       // script commands still to run
    QTimer* m_script = nullptr;
    QString m_waitText;        // waittext in progress
    qint64 m_waitUntil = 0;
    std::unique_ptr<MxVirtualPanelWindow> m_window;
};
