#pragma once

#include "tiles/adv_widget.h"

#include <QList>

class QPushButton;

namespace norva {

// Command buttons: each one sends the register as a command. Captions and
// colours are those of the register's value at construction.
class TadvBtnWidget : public tAdvWidget {
    Q_OBJECT
public:
    TadvBtnWidget(QWidget* host, int width, int height, int fontSize, TRegister* reg,
                  const TAdvWidgetServices& services);

    // A button tile keeps its captions.
    void ShowValue(std::int32_t) override {}
    void ButtonClick();

    const QList<QPushButton*>& Buttons() const { return buttons_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPushButton* AddButton(const QString& caption);
    void ColourButton(QPushButton* button, const QString& explanation);
    void PlaceButtons();

    QList<QPushButton*> buttons_;
};

}  // namespace norva
