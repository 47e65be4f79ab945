#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPushButton;

namespace norva {

// One key press and release on the target, through its own key handling, so an
// edit's length limit and change handling apply as to a real key.
void PressKey(QWidget* target, int key, const QString& text = QString());

// Rows of digit buttons that type their caption into the target edit.
// Buttons take no focus: the edit keeps it while the keypad is used.
class TKeypad : public QWidget {
    Q_OBJECT
public:
    TKeypad(const QList<QStringList>& rows, QWidget* target, int fontPixels, QWidget* parent = nullptr);

    // The button with that caption; null when there is none.
    QPushButton* Button(const QString& caption) const;

    // A button of the panel's look that takes no focus.
    static QPushButton* MakeButton(const QString& caption, int fontPixels, QWidget* parent);

private:
    QList<QPushButton*> buttons_;
};

}  // namespace norva
