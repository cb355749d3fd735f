#pragma once
// The full-page touch keyboard of the caption and settings pages: it covers its
// owner page, edits one line of text and writes it onto the button the entry was
// opened for. Capslock and the character set it chose stay in force from one entry
// to the next.
#include <QWidget>
#include <cstdint>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QValidator;

class QMxKeyboard : public QWidget {
    Q_OBJECT
public:
    // Entry modes of showModal.
    enum { ModeText = 0, ModeAddress = 2, ModePassword = 3 };

    explicit QMxKeyboard(QWidget* parent);
    ~QMxKeyboard() override;

    // Opens an entry on target (may be null) with at most maxLength characters in
    // mode ModeText, ModeAddress or ModePassword, shows the keyboard and returns.
    // prompt names what is edited ("Input 2", "Password"); it shows at the left end
    // of the entry line.
    void showModal(QPushButton* target, int maxLength, int mode, const QString& prompt = QString());

    // The prompt of the current entry (empty when none is shown).
    QString Prompt() const;

    // Mode of the current entry; the owner reads it when onEnter arrives.
    int Mode() const { return m_nMode; }
    // The entry line and the key group, for the owner's tests and screenshots.
    QLineEdit* Input() const { return m_editInput; }
    QButtonGroup* Keys() const { return m_grpKeys; }

signals:
    void onEnter(QString text);
    void onCancel();

public slots:
    void onKeyClicked(int id);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SetPrompt(const QString& prompt);
    void ForgetPassword();
    void Relabel(bool upper);
    void EnableCharacterKeys(int from, bool enabled);

    int32_t m_anKeyChar[100];
    QButtonGroup* m_grpKeys = nullptr;
    QLineEdit* m_editInput = nullptr;
    QLabel* m_labPrompt = nullptr;
    QValidator* m_pAddressShape = nullptr;
    QPushButton* m_pTarget = nullptr;
    int m_nMode = 0;
};
