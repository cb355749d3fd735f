#include "mxvirtualpanelwindow.h"

#include "mxvirtualpanel.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const char kKeyStyle[] =
    "QPushButton { min-width: 30px; min-height: 24px; }"
    "QPushButton:checked { background: #f0a020; color: black; font-weight: bold; }";

} // namespace

MxVirtualPanelWindow::MxVirtualPanelWindow(MxVirtualPanel& panel, int scale)
    : m_panel(panel), m_scale(scale)
{
    setWindowTitle("mxsim front panel");
    // The unit shows a full-screen splash in front-panel mode too: the panel stays
    // in front of it, or it is hidden behind the unit's window at start.
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setStyleSheet(kKeyStyle);
    auto* top = new QVBoxLayout(this);

    m_lcd = new QLabel;
    m_lcd->setFixedSize(128 * scale, 64 * scale);
    m_lamps = new QLabel;
    auto* lcdRow = new QHBoxLayout;
    lcdRow->addWidget(m_lcd);
    lcdRow->addWidget(m_lamps);
    top->addLayout(lcdRow);

    auto makeKey = [this](int code, const QString& label) {
        auto* b = new QPushButton(label);
        b->setCheckable(true);
        b->setFocusPolicy(Qt::NoFocus);
        // The key sends; only the unit's indication lights it.
        connect(b, &QPushButton::clicked, this, [this, b, code] {
            b->setChecked(m_panel.Lit(code));
            m_panel.SendKey(code);
        });
        m_keys[code] = b;
        return b;
    };
    // A short title (a long one is cut at the width of the keys) and a line of notes.
    auto keyGroup = [&](const QString& title, const QString& note, int first) {
        auto* box = new QGroupBox(title);
        auto* grid = new QGridLayout(box);
        grid->setSpacing(2);
        int row = 0;
        if (!note.isEmpty()) {
            auto* line = new QLabel(note);
            line->setWordWrap(true);
            grid->addWidget(line, row++, 0, 1, 10);
        }
        for (int i = 0; i < 40; ++i) grid->addWidget(makeKey(first + i, QString::number(i + 1)), row + i / 10, i % 10);
        return box;
    };
    top->addWidget(keyGroup("Inputs (keys 1..40)", "Scene numbers on the scene page, digits on the setup page.", 1));
    top->addWidget(keyGroup("Outputs (keys 51..90)", QString(), 51));

    auto* fn = new QHBoxLayout;
    const struct { int code; const char* label; } functions[] = {
        {111, "ALL / prev / <"}, {112, "OFF / next / >"}, {113, "SAVE"}, {114, "RECALL"}, {115, "PAGE"}, {116, "EDIT"},
    };
    for (const auto& f : functions) fn->addWidget(makeKey(f.code, f.label));
    top->addLayout(fn);

    auto* irRow = new QHBoxLayout;
    irRow->addWidget(new QLabel("Infra-red:"));
    m_ir = new QLineEdit;
    m_ir->setPlaceholderText("e.g. 3X (input 3), 5N (output 5), 2R (recall scene 2), 2S (save)");
    irRow->addWidget(m_ir);
    auto* send = new QPushButton("Send");
    irRow->addWidget(send);
    auto* save = new QPushButton("Save LCD picture...");
    irRow->addWidget(save);
    top->addLayout(irRow);
    auto sendIr = [this] {
        m_panel.SendIr(m_ir->text().toLatin1());
        m_ir->clear();
    };
    connect(m_ir, &QLineEdit::returnPressed, this, sendIr);
    connect(send, &QPushButton::clicked, this, sendIr);
    connect(save, &QPushButton::clicked, this, &MxVirtualPanelWindow::SavePicture);

    connect(&m_panel, &MxVirtualPanel::Changed, this, &MxVirtualPanelWindow::Refresh);
    Refresh();
    // The unit opens its splash a moment after this window, and a window manager
    // puts the newest on top: come back to the front while the unit starts.
    for (int ms : {1000, 2500, 5000}) QTimer::singleShot(ms, this, [this] { raise(); });
}

void MxVirtualPanelWindow::Refresh()
{
    const bool on = m_panel.GpioLine(2) && m_panel.GpioLine(3);
    QImage img = m_panel.Lcd().Image(m_scale);
    if (!on) img.fill(QColor(0x50, 0x58, 0x50));
    m_lcd->setPixmap(QPixmap::fromImage(img));
    auto lamp = [](bool lit, const char* name) {
        return QString("<p><span style='color:%1'>&#9679;</span> %2</p>").arg(lit ? "#f0a020" : "#606060", name);
    };
    m_lamps->setText(lamp(on, "LCD") + lamp(m_panel.GpioLine(10), "SWITCH (line 10)") +
                     lamp(m_panel.GpioLine(9), "SCENE (line 9)"));
    for (int code = 0; code < 128; ++code)
        if (m_keys[code]) m_keys[code]->setChecked(m_panel.Lit(code));
}

void MxVirtualPanelWindow::SavePicture()
{
    const QString path = QFileDialog::getSaveFileName(this, "Save LCD picture", "lcd.png", "PNG (*.png)");
    if (!path.isEmpty()) m_panel.SavePicture(path, 1);
}
