/*
 * Builds a grid of digit buttons and turns each click into a key press and release sent straight
 * to one target widget. The target need not have focus to receive them. The click handlers keep
 * the target's raw pointer, so it must live as long as the buttons can be clicked.
 */
#include "forms/keypad.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPushButton>

namespace norva {

void PressKey(QWidget* target, int key, const QString& text)
{
    if (!target)
        return;
    // sendEvent delivers at once and takes no ownership, so both events can live on the stack.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

QPushButton* TKeypad::MakeButton(const QString& caption, int fontPixels, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    button->setFocusPolicy(Qt::NoFocus);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QFont font = button->font();
    font.setPixelSize(fontPixels);
    button->setFont(font);
    return button;
}

TKeypad::TKeypad(const QList<QStringList>& rows, QWidget* target, int fontPixels, QWidget* parent) : QWidget(parent)
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < rows[r].size(); ++c) {
            const QString caption = rows[r][c];
            QPushButton* button = MakeButton(caption, fontPixels, this);
            button->setObjectName(QStringLiteral("digit") + caption);
            grid->addWidget(button, r, c);
            buttons_ << button;
            // Captions are expected to be single digits: "7" gives Qt::Key_0 + 7, which is
            // Qt::Key_7.
            const int key = Qt::Key_0 + caption.toInt();
            connect(button, &QPushButton::clicked, this, [target, key, caption] { PressKey(target, key, caption); });
        }
    }
}

QPushButton* TKeypad::Button(const QString& caption) const
{
    for (QPushButton* button : buttons_) {
        if (button->text() == caption)
            return button;
    }
    return nullptr;
}

}  // namespace norva
