#pragma once

#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;

namespace norva {

class TMsgManager;

// The main window's list of every message of one class: the class name over
// the messages' log texts, with "Просмотр", "Вверх", "Вниз" and "Выход".
// The message manager fills it; hidden until a counter tile is tapped.
class TAllEventsPanel : public QWidget {
    Q_OBJECT
public:
    TAllEventsPanel(QWidget* parent, TMsgManager* messages);

    QLabel* EventTypeLabel() const { return heading_; }
    QListWidget* AllEventsListBox() const { return list_; }
    QPushButton* ShowEventButton() const { return show_; }
    QPushButton* UpButton() const { return up_; }
    QPushButton* DownButton() const { return down_; }
    QPushButton* CloseButton() const { return close_; }

    // The tile behind the selected line opens as a tap on it would; nothing
    // without a selection or when that tile is gone.
    void ShowEventClick();
    void UpAllEventsClick();
    void DownAllEventsClick();
    void closeAllEventsClick();

private:
    TMsgManager* messages_;
    QLabel* heading_;
    QListWidget* list_;
    QPushButton* show_;
    QPushButton* up_;
    QPushButton* down_;
    QPushButton* close_;
};

}  // namespace norva
