/*
 * Shows the archive's records in a table, or its memory list in a plain list while ListMode()
 * holds, and writes either one to a file. Each activation by the window stack reloads the data:
 * LoadTable fills grid_, and ShowGrid copies it into the table widget. Details and the CSV export
 * read grid_, not the widget, so grid_ is the source and the widget a view of it. Grid records
 * start at row 1 and widget rows at 0, and CurrentRow() and SetCurrentRow() convert between the
 * two. An export waits for the file chooser's callback, with savePending_ and saveInterrupted_
 * carrying its state meanwhile.
 */
#include "forms/journal_form.h"

#include "core/core.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "core/model_services.h"
#include "devices/archive_manager.h"
#include "forms/form_widgets.h"
#include "forms/window_stack.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

namespace norva {

namespace {

// Column numbers that hold for both grid_ and the table widget; they must agree with the order in
// ColumnTitles().
constexpr int kIdCol = 0;
constexpr int kAliasdCol = 4;

// Text without a comma, quote or line break passes unchanged; other text is wrapped in quotes, so
// a"b becomes "a""b".
QString CsvField(const QString& text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString quoted = text;
    // Inner quotes are doubled before the outer pair is added; the other way round would double
    // the outer pair too.
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

}  // namespace

// An empty clock is replaced by the system time, so now_ can be called without a test.
TJournalForm::TJournalForm(TGlobal& global, const TOperatorServices& operators, TWindowStack& stack, TClock now)
    : messageTMR(std::chrono::milliseconds(3000)), global_(global), operators_(operators), stack_(stack),
      now_(now ? std::move(now) : TClock([] { return QDateTime::currentDateTime(); }))
{
    setObjectName(QStringLiteral("JournalForm"));
    // Must come before the visibility calls below, because the widget pointers are null until it
    // has run.
    BuildControls();
    // The engine's mode is read once: a panel in extended mode keeps the list.
    const bool extended = global_.Core && global_.Core->ExtendedMode();
    // The two views share the same place in the column, and just one of them is left visible.
    MSGLB->setVisible(extended);
    MsgSG->setVisible(!extended);
    SBtnErrors->setVisible(false);
    SBtnDelAllEvetns->hide();
    stack_.Add(this);
    connect(&stack_, &TWindowStack::Activated, this, [this](QWidget* window) {
        if (window == this)
            FormActivate();
    });
    // Hidden while the chooser waits: the main window took the screen back.
    connect(&stack_, &TWindowStack::Deactivated, this, [this](QWidget* window) {
        if (window == this && !stack_.IsShowing(this))
            InterruptSave();
    });
    connect(&messageTMR, &TNotifyTimer::Ticked, this, [this] { messageTMR.SetEnabled(false); });
    connect(&messageTMR, &TNotifyTimer::Stopped, pnlMsgEmptyDB, &QWidget::hide);
}

void TJournalForm::BuildControls()
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0x01, 0x1B, 0x40));
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Журнал событий"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(40);
    titleFont.setUnderline(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: #FFFBF0; margin: 30px;"));
    column->addWidget(title);

    MsgSG = new QTableWidget(this);
    MsgSG->setObjectName(QStringLiteral("MsgSG"));
    MsgSG->setColumnCount(5);
    MsgSG->setHorizontalHeaderLabels(ColumnTitles());
    // Hiding and sizing act only on columns that exist, so both follow setColumnCount. The hidden
    // columns are still filled with the others.
    MsgSG->setColumnHidden(kIdCol, true);
    MsgSG->setColumnHidden(kAliasdCol, true);
    MsgSG->setColumnWidth(1, 140);
    MsgSG->setColumnWidth(2, 140);
    MsgSG->setColumnWidth(3, 1610);
    MsgSG->verticalHeader()->hide();
    MsgSG->verticalHeader()->setDefaultSectionSize(60);
    MsgSG->setWordWrap(true);
    MsgSG->setAlternatingRowColors(true);
    MsgSG->setSelectionBehavior(QAbstractItemView::SelectRows);
    MsgSG->setSelectionMode(QAbstractItemView::SingleSelection);
    // Without this a double click would open a cell editor, while here it has to open the record's
    // details.
    MsgSG->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MsgSG->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MsgSG->setStyleSheet(QStringLiteral("QTableWidget { color: white; background: grey; alternate-background-color: "
                                        "#A0A0A0; gridline-color: black; font-size: 24px; }"));
    // The signal's row and column are dropped: the click has already made its row current, and the
    // handler asks CurrentRow().
    connect(MsgSG, &QTableWidget::cellDoubleClicked, this, [this] { MsgSGDblClick(); });
    column->addWidget(MsgSG, 1);

    MSGLB = new QListWidget(this);
    MSGLB->setObjectName(QStringLiteral("MSGLB"));
    column->addWidget(MSGLB, 1);

    pnlMsgEmptyDB = new QLabel(QStringLiteral("Записи отсутствуют!"), this);
    pnlMsgEmptyDB->hide();

    auto* bottomPnl = new QWidget(this);
    bottomPnl->setObjectName(QStringLiteral("bottomPnl"));
    bottomPnl->setFixedHeight(150);
    auto* bar = new QHBoxLayout(bottomPnl);
    SpeedButtonUp = ListBarButton(bottomPnl, QStringLiteral("Вверх"), QStringLiteral("SpeedButtonUp"));
    SpeedButtonDown = ListBarButton(bottomPnl, QStringLiteral("Вниз"), QStringLiteral("SpeedButtonDown"));
    enterArchiveBtn = ListBarButton(bottomPnl, QStringLiteral("Подробнее"), QStringLiteral("enterArchiveBtn"));
    SaveArchiveBtn = ListBarButton(bottomPnl, QStringLiteral("Сохранить"), QStringLiteral("SaveArchiveBtn"));
    SpeedButtonExit = ListBarButton(bottomPnl, QStringLiteral("Выход"), QStringLiteral("SpeedButtonExit"));
    bar->addWidget(SpeedButtonUp);
    bar->addWidget(SpeedButtonDown);
    bar->addWidget(enterArchiveBtn);
    bar->addStretch();
    bar->addWidget(SaveArchiveBtn);
    bar->addWidget(SpeedButtonExit);
    column->addWidget(bottomPnl);

    // Below the screen's visible rows, as on the panel.
    SBtnErrors = ListBarButton(this, QStringLiteral("Ошибки"), QStringLiteral("SBtnErrors"));
    SBtnErrors->setGeometry(188, 2258, 300, 130);
    SBtnDelAllEvetns = ListBarButton(bottomPnl, QStringLiteral("Очистить базу"), QStringLiteral("SBtnDelAllEvetns"));

    connect(SpeedButtonUp, &QPushButton::clicked, this, &TJournalForm::SpeedButtonUpClick);
    connect(SpeedButtonDown, &QPushButton::clicked, this, &TJournalForm::SpeedButtonDownClick);
    connect(enterArchiveBtn, &QPushButton::clicked, this, &TJournalForm::enterArchiveBtnClick);
    connect(SaveArchiveBtn, &QPushButton::clicked, this, &TJournalForm::SaveArchiveBtnClick);
    connect(SpeedButtonExit, &QPushButton::clicked, this, &TJournalForm::SpeedButtonExitClick);
    connect(SBtnErrors, &QPushButton::clicked, this, &TJournalForm::SBtnErrorsClick);
    connect(SBtnDelAllEvetns, &QPushButton::clicked, this, &TJournalForm::SBtnDelAllEvetnsClick);
}

// One list gives the table its headers, the CSV its title line and the copying loops their column
// count. A change here must be matched by the column count in BuildControls, the column constants
// and the columns the archive fills.
const QStringList& TJournalForm::ColumnTitles()
{
    static const QStringList titles{QStringLiteral("id"), QStringLiteral("Дата"), QStringLiteral("Время"),
                                    QStringLiteral("Событие"), QStringLiteral("aliasd")};
    return titles;
}

// Day and month carry no leading zero, while the time does: day 5, month 3, year 24 at 09:07:03
// gives "archive_5-3-24_09-07-03.csv", or ".txt" in list mode.
QString TJournalForm::ExportName(const QDateTime& moment, bool listMode)
{
    // A private format: the program-wide separators may be ":" or "/", which
    // cannot stand in a file name.
    return QStringLiteral("archive_") + moment.toString(QStringLiteral("d-M-yy")) + u'_' +
           moment.toString(QStringLiteral("hh-mm-ss")) + (listMode ? QStringLiteral(".txt") : QStringLiteral(".csv"));
}

QByteArray TJournalForm::GridCsv(const TTextGrid& grid)
{
    QString text;
    // Appends one finished line to the text, and every line ends with a line feed, the last one
    // too.
    const auto line = [&text](const QStringList& fields) {
        QStringList quoted;
        for (const QString& field : fields)
            quoted << CsvField(field);
        text += quoted.join(u',') + u'\n';
    };
    line(ColumnTitles());
    // Row 0 is skipped because the title line is already written; a grid with no records gives
    // that line alone.
    for (int row = 1; row < grid.RowCount(); ++row) {
        QStringList fields;
        for (int col = 0; col < ColumnTitles().size(); ++col)
            fields << grid.Cell(col, row);
        line(fields);
    }
    return text.toUtf8();
}

// A missing dispatcher, an empty slot or a manager without the lookup interface all count as table
// mode, since dynamic_cast turns a null or unrelated pointer into null. The answer is worked out
// afresh on each call and may change between two calls.
bool TJournalForm::ListMode() const
{
    auto* loops = global_.ManagerDispatcher
                      ? dynamic_cast<IShleyfLookup*>(global_.ManagerDispatcher->GetManager(TSlot::Shleyf))
                      : nullptr;
    return loops && loops->AutoConfig();
}

void TJournalForm::FormActivate()
{
    Reload();
    // Coming back with an export still pending marks it as interrupted, so a cancel that arrives
    // later shows no message.
    if (savePending_) {
        saveInterrupted_ = true;
        savePending_ = false;
    }
}

void TJournalForm::ShowErrorsButton(bool on) { SBtnErrors->setVisible(on); }

// Leaves savePending_ set; the chooser's answer or the next activation clears it.
void TJournalForm::InterruptSave()
{
    if (savePending_)
        saveInterrupted_ = true;
}

void TJournalForm::Reload()
{
    if (ListMode()) {
        auto* archive =
            global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TArchiveManager>(TSlot::Archive) : nullptr;
        // Cleared before the archive is tested, so a missing archive leaves an empty list and not
        // old entries.
        MSGLB->clear();
        if (archive)
            MSGLB->addItems(archive->MemoryList());
        return;
    }
    LoadTable(QStringLiteral("event_msg"));
}

// Replaces grid_ with the named table's rows and redraws the widget.
void TJournalForm::LoadTable(const QString& table)
{
    auto* archive = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TArchiveManager>(TSlot::Archive) : nullptr;
    // Starts from a fresh grid, so records of the table shown before cannot remain when the
    // archive is missing.
    grid_ = TTextGrid();
    if (!archive)
        global_.Log(QStringLiteral("Журнал: архив событий недоступен"));
    else
        archive->FillJournalGrid(table, &grid_);
    // Keeps at least the titles' row, because ShowGrid takes one off the count: 0 rows would ask
    // the widget for -1.
    if (grid_.RowCount() < 1)
        grid_.SetRowCount(1);
    table_ = table;
    ShowGrid();
}

// Grid row n goes to widget row n - 1, so a grid of 4 rows shows 3 records.
void TJournalForm::ShowGrid()
{
    MsgSG->clearContents();
    MsgSG->setRowCount(grid_.RowCount() - 1);
    for (int row = 1; row < grid_.RowCount(); ++row)
        for (int col = 0; col < ColumnTitles().size(); ++col) {
            auto* item = new QTableWidgetItem(grid_.Cell(col, row));
            if (col == 1 || col == 2)
                item->setTextAlignment(Qt::AlignCenter);
            // The table takes ownership of the item and deletes it when the contents are cleared.
            MsgSG->setItem(row - 1, col, item);
        }
    // Makes the first record current, in column 1 because column 0 is hidden, so that the buttons
    // have a row to start from.
    if (MsgSG->rowCount() > 0)
        MsgSG->setCurrentCell(0, 1);
}

// Qt reports -1 for no current row, which becomes 0; widget row 0 becomes 1, the first record.
int TJournalForm::CurrentRow() const { return MsgSG->currentRow() < 0 ? 0 : MsgSG->currentRow() + 1; }

void TJournalForm::SetCurrentRow(int row)
{
    // A row outside the records is ignored and the current one stays.
    if (row >= 1 && row <= MsgSG->rowCount())
        MsgSG->setCurrentCell(row - 1, 1);
}

void TJournalForm::SpeedButtonUpClick()
{
    if (ListMode()) {
        // Stops at the first entry without wrapping round, and does nothing when no entry is
        // current.
        if (MSGLB->currentRow() >= 1)
            MSGLB->setCurrentRow(MSGLB->currentRow() - 1);
        return;
    }
    if (MsgSG->rowCount() > 0 && CurrentRow() > 1)
        SetCurrentRow(CurrentRow() - 1);
}

void TJournalForm::SpeedButtonDownClick()
{
    if (ListMode()) {
        // With no current entry the row is -1, so the first press selects entry 0; in an empty
        // list -1 < -1 fails and nothing moves.
        if (MSGLB->currentRow() < MSGLB->count() - 1)
            MSGLB->setCurrentRow(MSGLB->currentRow() + 1);
        return;
    }
    // The last record's number equals the row count: with 3 records, 3 < 3 fails and the selection
    // stays.
    if (CurrentRow() < MsgSG->rowCount())
        SetCurrentRow(CurrentRow() + 1);
}

void TJournalForm::enterArchiveBtnClick()
{
    // 0 means that no record is current.
    if (CurrentRow() > 0)
        ShowDetails(CurrentRow());
}

void TJournalForm::MsgSGDblClick() { ShowDetails(CurrentRow()); }

void TJournalForm::ShowDetails(int row)
{
    // The key comes from a column the operator does not see; a record with a blank key has no
    // details to open.
    const QString aliasd = grid_.Cell(kAliasdCol, row);
    if (aliasd.trimmed().isEmpty())
        return;
    // Calling an empty std::function would throw, so an unset handler is logged instead.
    if (!openDetails_) {
        global_.Log(QStringLiteral("Журнал: окно сообщения недоступно"));
        return;
    }
    openDetails_(aliasd);
}

// Asks for a path and leaves the writing to the callback.
void TJournalForm::SaveArchiveBtnClick()
{
    // Read once and captured, so the proposed extension and the written content follow the same
    // mode even if it changes while the chooser is open.
    const bool listMode = ListMode();
    // Both flags are set before the chooser is called, so its answer finds them ready whenever it
    // comes.
    saveInterrupted_ = false;
    savePending_ = true;
    TFileChoice choice;
    choice.rootKind = 1;
    choice.mask = QStringLiteral("*.*");
    choice.title = QStringLiteral("Сохранить архив");
    choice.fileName = ExportName(now_(), listMode);
    if (!operators_.fileChooser) {
        global_.Log(QStringLiteral("Журнал: выбор файла недоступен, архив не сохранён"));
        savePending_ = false;
        global_.ShowInfo(QStringLiteral("Сохранение отменино"));
        return;
    }
    // The form may be destroyed while the chooser waits; the guarded pointer then turns null and
    // the answer is dropped.
    QPointer<TJournalForm> self(this);
    operators_.fileChooser->ChooseFile(choice, [self, listMode](bool chosen, const QString& path) {
        if (!self)
            return;
        if (chosen) {
            self->savePending_ = false;
            self->WriteExport(path, listMode);
            return;
        }
        self->savePending_ = false;
        // An interrupted export ends without the message; an ordinary cancel is reported.
        if (!self->saveInterrupted_)
            self->global_.ShowInfo(QStringLiteral("Сохранение отменино"));
    });
}

void TJournalForm::WriteExport(const QString& path, bool listMode)
{
    QByteArray data;
    if (listMode) {
        for (int i = 0; i < MSGLB->count(); ++i)
            data += MSGLB->item(i)->text().toUtf8() + '\n';
    } else {
        data = GridCsv(grid_);
    }
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed export
    // leaves an existing file as it was.
    QSaveFile file(path);
    // The steps run in order and stop at the first failure; a short write counts as one, and
    // without commit nothing reaches the path.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        global_.Log(QStringLiteral("Журнал: архив не сохранён в %1: %2").arg(path, file.errorString()));
        global_.ShowInfo(QStringLiteral("Ошибка сохранения"));
        return;
    }
    global_.Log(QStringLiteral("Журнал: архив сохранён в %1").arg(path));
}

void TJournalForm::SBtnErrorsClick()
{
    // The caption is the toggle's state: it picks the table to load and is then swapped for the
    // other one.
    if (SBtnErrors->text() == QStringLiteral("Ошибки")) {
        LoadTable(QStringLiteral("errors_msg"));
        SBtnErrors->setText(QStringLiteral("События"));
    } else {
        LoadTable(QStringLiteral("event_msg"));
        SBtnErrors->setText(QStringLiteral("Ошибки"));
    }
}

void TJournalForm::SBtnDelAllEvetnsClick()
{
    // Loaded first, so that the test for records below looks at the events even when the errors
    // were on screen.
    LoadTable(QStringLiteral("event_msg"));
    if (grid_.Cell(kIdCol, 1).isEmpty()) {
        global_.ShowInfo(QStringLiteral("Записи отсутствуют!"));
        return;
    }
    if (!operators_.accessGate) {
        global_.Log(QStringLiteral("Журнал: проверка пароля недоступна, архив не очищен"));
        return;
    }
    QPointer<TJournalForm> self(this);
    operators_.accessGate->AskLevel([self](int level) {
        // Only level 3 exactly clears the archive; with any other answer nothing changes.
        if (!self || level != 3)
            return;
        if (self->global_.ManagerDispatcher)
            self->global_.ManagerDispatcher->SendByName(QStringLiteral("Archive_manager"), Code(TArchiveCode::Clear),
                                                        QString());
        // Reads the table again after the command, so the screen shows what the archive returns
        // now.
        self->LoadTable(QStringLiteral("event_msg"));
        self->messageTMR.SetEnabled(true);
    });
}

void TJournalForm::SpeedButtonExitClick() { stack_.Hide(this); }

}  // namespace norva
