#pragma once
// A push button for captions: a caption wider than the button ends in an ellipsis
// ("Camera Left W…") instead of being cut at both ends. text() keeps the whole
// caption, so a page that stores button texts stores what was typed.
#include <QPushButton>

class MxCaptionButton : public QPushButton {
    Q_OBJECT
public:
    explicit MxCaptionButton(QWidget* parent = nullptr);

    // The text as drawn: the caption, or its start and an ellipsis.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Width the style leaves for the label.
    int TextWidth() const;
};
