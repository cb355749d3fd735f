// The touch keyboard on a page-sized parent: keys, modes, mask, length limit, Esc
// and Enter with and without a target button, Capslock across entries.
#include "mxuitest.h"
#include "ui/mxuistyle.h"
#include "ui/qmxkeyboard.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <memory>

namespace {
// Index i is the id of the key that types character i, so the order here is the order of the keys.
// Twelve characters make a row until the last, which has ten: index 11 is "|", 12 is "q", 35 is
// "]" and 36 is the space. Both strings must hold 46 characters, or the loops over the keys read
// past the end.
const QString kLower = "1234567890.|qwertyuiop-=asdfghjkl;[] zxcvbnm()";
const QString kUpper = "1234567890.@QWERTYUIOP_+ASDFGHJKL:{} ZXCVBNM<>";
}

// Opens the keyboard with showModal, taps its keys as an operator would, and compares the entry
// line, the target button and the emitted signals with what was typed. init builds a fresh page,
// target button and keyboard before every test function and data row, so no text, mode or Capslock
// state carries over. The page owns both widgets, and the raw pointers to them are valid only
// until it is reset. Tests pass either the target button or null to showModal; with null the
// result can be read only from onEnter.
class TstKeyboard : public QObject {
    Q_OBJECT
    std::unique_ptr<QWidget> m_page;
    QMxKeyboard* m_kb = nullptr;
    QPushButton* m_target = nullptr;

    // Taps ids 0 to 45 in order, so an empty line ends up equal to kLower or kUpper. The keyboard
    // must be open with a length limit of at least 46 and all character keys enabled.
    void TapAllCharacterKeys()
    {
        for (int i = 0; i < 46; ++i) MxTapKey(m_kb, i);
    }

private slots:
    // The unit's own look, so that what is checked is what the operator sees.
    void initTestCase()
    {
        qApp->setStyleSheet(MxStyleSheet());
        qApp->setFont(MxApplicationFont());
    }

    // The page is shown and active before a test begins, because hasFocus() is true only inside
    // the active window. The target starts with the text "before", which tests use to see whether
    // it was written.
    void init()
    {
        m_page.reset(new QWidget);
        m_page->setFixedSize(1024, 505);
        m_target = new QPushButton("before", m_page.get());
        m_kb = new QMxKeyboard(m_page.get());
        m_page->show();
        QVERIFY(QTest::qWaitForWindowActive(m_page.get()));
    }
    // Deleting the page deletes the target and the keyboard with it, and also ends the connections
    // a test made to the keyboard's signals.
    void cleanup() { m_page.reset(); }

    void hiddenUntilOpenedAndCoversThePage()
    {
        QVERIFY(m_kb->isHidden());
        m_kb->showModal(m_target, 16, QMxKeyboard::ModeText);
        QVERIFY(m_kb->isVisible());
        QCOMPARE(m_kb->geometry(), QRect(0, 0, 1024, 505));
        QVERIFY(m_kb->Input()->hasFocus());
    }

    // Five rows of 991 pixels, centred: every row starts at x 16 and ends at 1007.
    void rowsAreCentred()
    {
        // A null target is enough here, since only the geometry is read. The events are processed
        // first so that a pending layout pass has placed the keys.
        m_kb->showModal(nullptr, 16, QMxKeyboard::ModeText);
        QCoreApplication::processEvents();
        // The outer keys of each row. The top and bottom rows begin or end with a function key,
        // which is registered under its Qt key code rather than an index into the character
        // strings.
        const int firstOfRow[5] = {Qt::Key_Escape, 0, 12, 24, 36};
        const int lastOfRow[5] = {Qt::Key_Enter, 11, 23, 35, Qt::Key_CapsLock};
        int lastY = -1;
        for (int r = 0; r < 5; ++r) {
            QRect first = m_kb->Keys()->button(firstOfRow[r])->geometry();
            QRect last = m_kb->Keys()->button(lastOfRow[r])->geometry();
            QCOMPARE(first.left(), 16);
            // QRect::right() is left + width - 1, so a row of 991 pixels from x 16 gives 16 + 991
            // - 1 = 1006, one less than the x where the row ends.
            QCOMPARE(last.right(), 1006);
            QCOMPARE(first.top(), last.top());
            // Each row has to lie below the one before. The start value of -1 lets the first row
            // sit at y 0.
            QVERIFY(first.top() > lastY);
            lastY = first.top();
        }
        QCOMPARE(m_kb->Input()->size(), QSize(410, 78));
        // 46 character keys plus Esc, Enter, Left, Right, Backspace and Capslock.
        QCOMPARE(m_kb->Keys()->buttons().size(), 52);
    }

    // What each key types, in both sets: the visible label is what goes in.
    void bothCharacterSets()
    {
        // The limit of 100 leaves room for all 46 characters; with the usual 16 the comparison
        // would fail on the length limit instead of on a wrong key.
        m_kb->showModal(nullptr, 100, QMxKeyboard::ModeText);
        TapAllCharacterKeys();
        QCOMPARE(m_kb->Input()->text(), kLower);
        m_kb->Input()->clear();
        MxTapKey(m_kb, Qt::Key_CapsLock);
        // The labels have to change with the Capslock tap itself, before any character is typed.
        for (int i = 0; i < 46; ++i) QCOMPARE(m_kb->Keys()->button(i)->text(), QString(kUpper[i]));
        TapAllCharacterKeys();
        QCOMPARE(m_kb->Input()->text(), kUpper);
        // A second tap goes back to the lower set; key 11 differs between the sets, "|" against
        // "@", so it shows which one is active.
        MxTapKey(m_kb, Qt::Key_CapsLock);
        QCOMPARE(m_kb->Keys()->button(11)->text(), QString("|"));
    }

    void modes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("enabledKeys");  // character keys 0..n-1 usable, the rest not
        QTest::addColumn<int>("echo");
        QTest::addColumn<QString>("mask");
        QTest::newRow("text") << int(QMxKeyboard::ModeText) << 46 << int(QLineEdit::Normal) << QString();
        // Keys 0 to 10 are the ten digits and ".", which makes 11 usable keys. The mask column is
        // empty in this row too: the address entry does its filtering without an input mask.
        QTest::newRow("address") << int(QMxKeyboard::ModeAddress) << 11 << int(QLineEdit::Normal) << QString();
        QTest::newRow("password") << int(QMxKeyboard::ModePassword) << 46 << int(QLineEdit::Password)
                                  << QString();
    }
    void modes()
    {
        QFETCH(int, mode);
        QFETCH(int, enabledKeys);
        QFETCH(int, echo);
        QFETCH(QString, mask);
        // Open an address entry first, so each mode has to set the keys itself.
        m_kb->showModal(m_target, 15, QMxKeyboard::ModeAddress);
        // Address mode has locked keys 11 to 45 by now, so a text or password entry that failed to
        // enable them again would be caught by the loop below.
        MxTapKey(m_kb, Qt::Key_Escape);
        m_kb->showModal(nullptr, 15, mode);
        QCOMPARE(m_kb->Mode(), mode);
        for (int i = 0; i < 46; ++i) QCOMPARE(m_kb->Keys()->button(i)->isEnabled(), i < enabledKeys);
        // The function keys have to work in every mode, or an entry could not be corrected or
        // closed.
        for (int id : {int(Qt::Key_Escape), int(Qt::Key_Left), int(Qt::Key_Right), int(Qt::Key_Backspace),
                       int(Qt::Key_Enter), int(Qt::Key_CapsLock)})
            QVERIFY(m_kb->Keys()->button(id)->isEnabled());
        QCOMPARE(int(m_kb->Input()->echoMode()), echo);
        QCOMPARE(m_kb->Input()->inputMask(), mask);
    }

    // In address mode only digits and "." go in; a touch on a locked key does nothing.
    void addressEntry_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("backspaces");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");
        QTest::newRow("unchanged") << "192.168.0.80" << 0 << "" << "192.168.0.80";
        QTest::newRow("partly filled groups") << "10.0.0.1" << 0 << "" << "10.0.0.1";
        // Fifteen is the length of the longest address, so that many backspaces empty the line
        // from any start text. Here 12 do the work and the last three fall on an empty line and
        // change nothing.
        QTest::newRow("cleared and typed with dots") << "192.168.0.80" << 15 << "10.1.2.3" << "10.1.2.3";
        // The keyboard limits a group to three digits but not to 255; the range is left to whoever
        // takes the result.
        QTest::newRow("group above 255 as typed") << "192.168.0.80" << 15 << "300.1.1.1" << "300.1.1.1";
        QTest::newRow("last group changed") << "192.168.0.80" << 2 << "99" << "192.168.0.99";
        // Two backspaces leave "192.168.0.", then 1, 2 and 3 go in and 4 is refused. The full text
        // would have had 14 characters, so it is the group and not the limit of 15 that stops it.
        QTest::newRow("fourth digit refused") << "192.168.0.80" << 2 << "1234" << "192.168.0.123";
        // The fourth group admits no further ".", but the "1" after it is still taken as that
        // group's third digit, which turns 80 into 801.
        QTest::newRow("fifth group refused") << "192.168.0.80" << 0 << ".1" << "192.168.0.801";
    }
    void addressEntry()
    {
        QFETCH(QString, start);
        QFETCH(int, backspaces);
        QFETCH(QString, typed);
        QFETCH(QString, result);
        m_target->setText(start);
        m_kb->showModal(m_target, 15, QMxKeyboard::ModeAddress);
        MxTap(m_kb->Keys()->button(12));  // "q": locked in this mode
        MxTap(m_kb->Keys()->button(11));  // "|": locked too
        QCOMPARE(m_kb->Input()->text(), start);
        for (int i = 0; i < backspaces; ++i) MxTapKey(m_kb, Qt::Key_Backspace);
        MxType(m_kb, typed);
        // The line shows the address as typed: no blank positions of a mask.
        QCOMPARE(m_kb->Input()->displayText(), result);
        // The spy is attached just before Enter and must see exactly one signal; its first
        // argument carries the text.
        QSignalSpy entered(m_kb, &QMxKeyboard::onEnter);
        MxTapKey(m_kb, Qt::Key_Enter);
        QCOMPARE(entered.size(), 1);
        QCOMPARE(entered[0][0].toString(), result);
        QCOMPARE(m_target->text(), result);
    }

    void seventeenthCharacterRefused()
    {
        m_target->setText("");
        m_kb->showModal(m_target, 16, QMxKeyboard::ModeText);
        // Exactly 16 characters, which fills the line to its limit; the "z" that follows must be
        // dropped without replacing or shifting anything.
        MxType(m_kb, "abcdefghjklmnbvc");
        QCOMPARE(m_kb->Input()->text().size(), 16);
        MxType(m_kb, "z");
        QCOMPARE(m_kb->Input()->text(), QString("abcdefghjklmnbvc"));
        MxTapKey(m_kb, Qt::Key_Enter);
        QCOMPARE(m_target->text(), QString("abcdefghjklmnbvc"));
    }

    void cursorAndBackspace()
    {
        m_target->setText("ac");
        m_kb->showModal(m_target, 16, QMxKeyboard::ModeText);
        // The cursor starts at the end, so Left puts it between "a" and "c" and the "b" goes in
        // there. The next Left stops after "a", Backspace removes the "a", and two Rights move
        // from the start of "bc" to its end for the "d".
        MxTapKey(m_kb, Qt::Key_Left);
        MxType(m_kb, "b");
        QCOMPARE(m_kb->Input()->text(), QString("abc"));
        MxTapKey(m_kb, Qt::Key_Left);
        MxTapKey(m_kb, Qt::Key_Backspace);
        QCOMPARE(m_kb->Input()->text(), QString("bc"));
        MxTapKey(m_kb, Qt::Key_Right);
        MxTapKey(m_kb, Qt::Key_Right);
        MxType(m_kb, "d");
        QCOMPARE(m_kb->Input()->text(), QString("bcd"));
    }

    void escapeAndEnter_data()
    {
        QTest::addColumn<bool>("withTarget");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mode");
        QTest::newRow("Esc, target") << true << int(Qt::Key_Escape) << int(QMxKeyboard::ModeText);
        QTest::newRow("Esc, no target") << false << int(Qt::Key_Escape) << int(QMxKeyboard::ModePassword);
        QTest::newRow("Enter, target") << true << int(Qt::Key_Enter) << int(QMxKeyboard::ModeText);
        QTest::newRow("Enter, no target") << false << int(Qt::Key_Enter) << int(QMxKeyboard::ModePassword);
    }
    void escapeAndEnter()
    {
        QFETCH(bool, withTarget);
        QFETCH(int, key);
        QFETCH(int, mode);
        m_target->setText("before");
        m_kb->showModal(withTarget ? m_target : nullptr, 16, mode);
        // An entry opens with the target's text; without a target it opens empty.
        QCOMPARE(m_kb->Input()->text(), withTarget ? QString("before") : QString());
        m_kb->Input()->clear();
        MxType(m_kb, "1234");
        if (mode == QMxKeyboard::ModePassword) QCOMPARE(m_kb->Input()->displayText(), QString(4, QChar('*')));

        QSignalSpy entered(m_kb, &QMxKeyboard::onEnter);
        QSignalSpy cancelled(m_kb, &QMxKeyboard::onCancel);
        QString targetAtEnter;
        // Reads the target at the moment onEnter is emitted. Looking only after the tap could not
        // tell whether the button was written before or after the signal, and a slot that reads
        // the button depends on that order.
        connect(m_kb, &QMxKeyboard::onEnter, this, [&] { targetAtEnter = m_target->text(); });
        MxTapKey(m_kb, key);

        QVERIFY(m_kb->isHidden());
        const bool enter = key == Qt::Key_Enter;
        QCOMPARE(entered.size(), enter ? 1 : 0);
        // Exactly one of the two signals ends an entry, never both.
        QCOMPARE(cancelled.size(), enter ? 0 : 1);
        if (enter) QCOMPARE(entered[0][0].toString(), QString("1234"));
        const QString expected = enter && withTarget ? "1234" : "before";
        // Without a target nothing may be written to the button, even on Enter, so it keeps
        // "before".
        QCOMPARE(m_target->text(), expected);
        if (enter) QCOMPARE(targetAtEnter, expected);  // written before onEnter
        // A password does not stay behind in the closed keyboard.
        if (mode == QMxKeyboard::ModePassword) QVERIFY(m_kb->Input()->text().isEmpty());
    }

    // The entry line names what is edited; an entry without a prompt shows none.
    void prompt()
    {
        m_target->setText("Camera");
        m_kb->showModal(m_target, 16, QMxKeyboard::ModeText, "Input 2");
        QCOMPARE(m_kb->Prompt(), QString("Input 2"));
        auto* label = m_kb->findChild<QLabel*>("m_labPrompt");
        QVERIFY(label && label->isVisible());
        // The prompt sits left of the text, which starts after it.
        QVERIFY(label->geometry().right() < m_kb->Input()->textMargins().left());
        QCOMPARE(m_kb->Input()->text(), QString("Camera"));
        MxTapKey(m_kb, Qt::Key_Escape);
        // Opened again without a prompt, the keyboard has to drop the earlier one: the label is
        // hidden and the left margin returns to 0, so the text starts at the edge again.
        m_kb->showModal(m_target, 16, QMxKeyboard::ModeText);
        QVERIFY(m_kb->Prompt().isEmpty());
        QVERIFY(label->isHidden());
        QCOMPARE(m_kb->Input()->textMargins().left(), 0);
    }

    // The keyboard's page hidden by the menu and shown again: the entry line has
    // the focus back, so the cursor shows where the next key goes.
    void focusBackWhenShownAgain()
    {
        // Replaces the page from init with a window holding two stacked pages. This deletes the
        // old target and keyboard, so both pointers are set anew before they are used.
        m_page.reset(new QWidget);
        m_page->setFixedSize(1024, 600);
        auto* own = new QWidget(m_page.get());
        own->setGeometry(0, 95, 1024, 505);
        auto* other = new QWidget(m_page.get());
        other->setGeometry(0, 95, 1024, 505);
        auto* otherEdit = new QLineEdit(other);
        other->hide();
        m_target = new QPushButton("ab", own);
        m_kb = new QMxKeyboard(own);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowActive(m_page.get()));
        m_kb->showModal(m_target, 16, QMxKeyboard::ModeText, "Input 1");
        QVERIFY(m_kb->Input()->hasFocus());

        own->hide();
        other->show();
        // Focus has to move to another widget first; otherwise the last check could pass without
        // the keyboard having taken it back.
        otherEdit->setFocus();
        QVERIFY(!m_kb->Input()->hasFocus());
        other->hide();
        own->show();
        QVERIFY(m_kb->isVisible());
        QVERIFY(m_kb->Input()->hasFocus());
        // The text and the cursor survive the hiding: the cursor is still after "ab", Left puts it
        // between the letters and "x" gives "axb".
        MxTapKey(m_kb, Qt::Key_Left);
        MxType(m_kb, "x");
        QCOMPARE(m_kb->Input()->text(), QString("axb"));
    }

    void capslockKeptBetweenEntries()
    {
        m_kb->showModal(m_target, 16, QMxKeyboard::ModeText);
        MxTapKey(m_kb, Qt::Key_CapsLock);
        // The first entry ends with Enter and the second with Esc, so both ways of closing have to
        // leave Capslock as it was.
        MxTapKey(m_kb, Qt::Key_Enter);

        m_target->setText("");
        m_kb->showModal(m_target, 16, QMxKeyboard::ModeText);
        // The button state and the character set are checked separately: a checked Capslock with
        // lower case letters would be just as wrong.
        QVERIFY(m_kb->Keys()->button(Qt::Key_CapsLock)->isChecked());
        MxTapKey(m_kb, 12);
        QCOMPARE(m_kb->Input()->text(), QString("Q"));
        MxTapKey(m_kb, Qt::Key_Escape);

        // Another mode: still the upper set, "@" on the last key of row 2.
        m_kb->showModal(nullptr, 8, QMxKeyboard::ModePassword);
        QCOMPARE(m_kb->Keys()->button(11)->text(), QString("@"));
        QCOMPARE(m_kb->Keys()->button(20)->text(), QString("O"));
    }
};

// The class has Q_OBJECT and is defined in a .cpp file, so the moc output is included below, after
// the definition it needs.
QTEST_MAIN(TstKeyboard)
#include "tst_keyboard.moc"
