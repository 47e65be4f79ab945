#pragma once

#include "core/notify_timer.h"
#include "core/text_grid.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace norva {

class TGlobal;
struct TOperatorServices;
class TWindowStack;

// The event journal: the archive's rows newest first (or, while the loop
// manager auto-configures, the archive's memory list), the details of one row
// in the event message window, and an export to removable media.
class TJournalForm : public QWidget {
    Q_OBJECT
public:
    using TClock = std::function<QDateTime()>;
    using TOpenDetails = std::function<void(const QString& aliasd)>;

    TJournalForm(TGlobal& global, const TOperatorServices& operators, TWindowStack& stack, TClock now = {});

    // The event message window in journal mode; nothing opens until set.
    void SetOpenDetails(TOpenDetails open) { openDetails_ = std::move(open); }
    // "Ошибки" shows on a PC only (the main window's PC mode); hidden until set.
    void ShowErrorsButton(bool on);
    // The main window took the screen back: a pending export ends silently.
    void InterruptSave();

    void FormActivate();
    void SpeedButtonUpClick();
    void SpeedButtonDownClick();
    void enterArchiveBtnClick();
    void MsgSGDblClick();
    void SaveArchiveBtnClick();
    void SBtnErrorsClick();
    void SBtnDelAllEvetnsClick();
    void SpeedButtonExitClick();

    // Grid rows as the archive gives them: row 0 the titles' row, records from 1.
    const TTextGrid& Grid() const { return grid_; }
    // The grid's current row in those numbers; 0 when no record is current.
    int CurrentRow() const;
    void SetCurrentRow(int row);
    bool ListMode() const;
    bool SavePending() const { return savePending_; }
    bool SaveInterrupted() const { return saveInterrupted_; }

    QTableWidget* MsgSG = nullptr;
    QListWidget* MSGLB = nullptr;
    QPushButton* SpeedButtonUp = nullptr;
    QPushButton* SpeedButtonDown = nullptr;
    QPushButton* enterArchiveBtn = nullptr;
    QPushButton* SaveArchiveBtn = nullptr;
    QPushButton* SpeedButtonExit = nullptr;
    QPushButton* SBtnErrors = nullptr;
    QPushButton* SBtnDelAllEvetns = nullptr;
    QWidget* pnlMsgEmptyDB = nullptr;
    TNotifyTimer messageTMR;

    static const QStringList& ColumnTitles();
    // The export's proposed name; "-" between the fields whatever the locale.
    static QString ExportName(const QDateTime& moment, bool listMode);
    // The grid as CSV: titles, then the records in the grid's order, all five
    // columns; quoted where a field holds a comma, a quote or a line break.
    static QByteArray GridCsv(const TTextGrid& grid);

private:
    void BuildControls();
    void Reload();
    void LoadTable(const QString& table);
    void ShowGrid();
    void ShowDetails(int row);
    void WriteExport(const QString& path, bool listMode);

    TGlobal& global_;
    const TOperatorServices& operators_;
    TWindowStack& stack_;
    TClock now_;
    TOpenDetails openDetails_;
    TTextGrid grid_;
    QString table_ = QStringLiteral("event_msg");
    bool savePending_ = false;
    bool saveInterrupted_ = false;
};

}  // namespace norva
