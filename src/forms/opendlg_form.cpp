/*
 * Lets the operator pick a file through two file system models: one lists folders for the tree,
 * the other the files of the folder current in it. ChooseFile sets root, mask, name and title,
 * keeps the callback and shows the form; moving in the tree or list then updates the file list or
 * the name field. The path is put together from both and checked when it is entered, not while it
 * is typed. Both buttons and Cancel end in Finish, which hides the form and then answers. The
 * stored callback doubles as the sign that a choice is waiting.
 */
#include "forms/opendlg_form.h"

#include "core/global.h"
#include "forms/form_widgets.h"
#include "forms/window_stack.h"

#include <QAbstractFileIconProvider>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

#include <memory>

namespace norva {

namespace {

const QColor kOpenDlgBackground(0x01, 0x1B, 0x40);  // $401B01

QIcon Picture(const QColor& color, bool folder)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(Qt::black);
    p.setBrush(color);
    if (folder)
        p.drawRect(1, 4, 13, 10);
    else
        p.drawRect(3, 1, 9, 13);
    return QIcon(pixmap);
}

// The four pictures of the chooser: folders, configurations and logs; other
// files show none.
class TChooserIcons : public QAbstractFileIconProvider {
public:
    QIcon icon(IconType type) const override
    {
        return type == Folder ? folder_ : QIcon();
    }
    QIcon icon(const QFileInfo& info) const override
    {
        // Folders are tested before the name, so a folder called "old.log" still gets the folder
        // picture.
        if (info.isDir())
            return folder_;
        switch (TopendlgForm::PictureOf(info.fileName())) {
        case 2: return config_;
        case 3: return log_;
        default: return {};
        }
    }

private:
    QIcon folder_ = Picture(QColor(240, 200, 80), true);
    QIcon config_ = Picture(QColor(80, 160, 240), false);
    QIcon log_ = Picture(QColor(200, 200, 200), false);
};

QFont DialogFont(int pixels)
{
    QFont font;
    font.setPixelSize(pixels);
    return font;
}

// True when a canonical path is the root or lies below it. The added "/" keeps a neighbour with
// the same beginning out: for root "/media", "/media/usb" passes and "/media2" does not. The root
// "/" has its own case because "/" plus "/" would match no canonical path. An empty path, which Qt
// gives for something that does not exist, is outside.
bool Inside(const QString& canonical, const QString& root)
{
    if (canonical.isEmpty() || root.isEmpty())
        return false;
    if (root == u"/")
        return true;
    return canonical == root || canonical.startsWith(root + u'/');
}

}  // namespace

TopendlgForm::TopendlgForm(TGlobal& global, TWindowStack& stack, QWidget* parent)
    : QWidget(parent), global_(global), stack_(stack)
{
    BuildControls();
    // Gives SelectedFolder and Refusal a root before the first choice; Prepare replaces it.
    root_ = global_.Paths.Map(QStringLiteral("/norva"));
    setCursor(Qt::BlankCursor);
    stack_.Add(this, TWindowStack::TLayer::Dialog);
}

TopendlgForm::~TopendlgForm() = default;

void TopendlgForm::BuildControls()
{
    PaintRgb(this, kOpenDlgBackground);

    // The models keep this pointer without owning it, so the provider has to outlive them. Being
    // static, it serves every chooser and is built once.
    static TChooserIcons icons;
    folders_ = new QFileSystemModel(this);
    folders_->setIconProvider(&icons);
    folders_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    folders_->setReadOnly(true);
    files_ = new QFileSystemModel(this);
    files_->setIconProvider(&icons);
    files_->setFilter(QDir::Files | QDir::NoDotAndDotDot);
    // Files that do not match the mask are hidden; by default the model would list them greyed
    // out.
    files_->setNameFilterDisables(false);
    files_->setReadOnly(true);

    ShellTreeView1 = new QTreeView;
    ShellTreeView1->setModel(folders_);
    for (int column = 1; column < folders_->columnCount(); ++column)
        ShellTreeView1->hideColumn(column);
    ShellTreeView1->header()->hide();
    ShellTreeView1->setSortingEnabled(true);
    ShellTreeView1->sortByColumn(0, Qt::AscendingOrder);
    ShellTreeView1->setFont(DialogFont(53));
    ShellTreeView1->setFixedWidth(500);
    ShellTreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);

    ShellListView1 = new QListView;
    ShellListView1->setModel(files_);
    ShellListView1->setFont(DialogFont(53));
    ShellListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);

    titleLbl = new QLabel;
    titleLbl->setAlignment(Qt::AlignCenter);
    titleLbl->setFont(DialogFont(53));
    FilenameEdt = new QLineEdit;
    FilenameEdt->setFont(DialogFont(38));
    EnterBtn = new QPushButton(QStringLiteral("Ввод"));
    EnterBtn->setFixedWidth(151);
    EnterBtn->setFont(DialogFont(53));
    EnterBtn->setStyleSheet(QStringLiteral("color: white; background: #011B40;"));
    btnCancel = new QPushButton(QStringLiteral("Отменить"));
    btnCancel->setFixedWidth(300);
    btnCancel->setFont(DialogFont(53));
    btnCancel->setStyleSheet(QStringLiteral("color: white; background: olive;"));

    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->addWidget(titleLbl);
    rightLayout->addWidget(ShellListView1, 1);
    auto* splitter = new QSplitter;
    splitter->addWidget(ShellTreeView1);
    splitter->addWidget(right);
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(20, 20, 20, 20);
    bottom->addWidget(FilenameEdt, 1);
    bottom->addWidget(EnterBtn);
    bottom->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(splitter, 1);
    layout->addLayout(bottom);

    // These connections come after setModel, because a view gets a new selection model with each
    // model. In the tree a click folds or unfolds, while a change of the current item, by keyboard
    // too, picks the folder.
    connect(ShellTreeView1, &QTreeView::clicked, this, &TopendlgForm::ShellTreeView1Click);
    connect(ShellTreeView1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { FolderChosen(current); });
    // Both signals are needed: keys move the current item without a click, and a click on the file
    // already current puts its name back after the field was edited.
    connect(ShellListView1, &QListView::clicked, this, &TopendlgForm::ShellListView1SelectItem);
    connect(ShellListView1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { ShellListView1SelectItem(current); });
    connect(EnterBtn, &QPushButton::clicked, this, &TopendlgForm::EnterBtnClick);
    connect(btnCancel, &QPushButton::clicked, this, &TopendlgForm::btnCancelClick);
}

// The endings are compared with case, so "a.log" gives 3 but "A.LOG" gives -1.
int TopendlgForm::PictureOf(const QString& fileName)
{
    if (fileName.endsWith(QStringLiteral(".log")))
        return 3;
    if (fileName.endsWith(QStringLiteral(".vantor")))
        return 2;
    return -1;
}

// Resets what the last choice left, so a caller sets its own mask and name after this, as
// ChooseFile does.
void TopendlgForm::Prepare(int kind)
{
    FilenameEdt->clear();
    SetMask(QStringLiteral("*.*"));
    const QString panelRoot = kind == 0 ? QStringLiteral("/norva/oldConfs")
                              : kind == 3 ? QStringLiteral("/")
                                          : QStringLiteral("/media");
    root_ = QDir::cleanPath(global_.Paths.Map(panelRoot));
    // The tree starts at the index of the root, so folders above it are not offered.
    ShellTreeView1->setRootIndex(folders_->setRootPath(root_));
}

void TopendlgForm::SetTitle(const QString& text)
{
    titleLbl->setText(text);
}

void TopendlgForm::SetFileName(const QString& text)
{
    FilenameEdt->setText(text);
}

// Taken literally, "*.*" asks for a dot in the name and would leave out a file such as "README".
void TopendlgForm::SetMask(const QString& mask)
{
    // "*.*" admits every file, as on the panel's original system.
    files_->setNameFilters({mask == u"*.*" ? QStringLiteral("*") : mask});
}

QString TopendlgForm::SelectedFolder() const
{
    const QModelIndex current = ShellTreeView1->currentIndex();
    if (!current.isValid())
        return root_;
    return folders_->filePath(current);
}

// Making the folder current also fires FolderChosen, so the file list follows. A path the model
// cannot find leaves the selection as it was.
void TopendlgForm::SelectFolder(const QString& path)
{
    const QModelIndex index = folders_->index(path);
    if (index.isValid())
        ShellTreeView1->setCurrentIndex(index);
}

QStringList TopendlgForm::ListedFiles() const
{
    QStringList names;
    const QModelIndex parent = ShellListView1->rootIndex();
    for (int row = 0; row < files_->rowCount(parent); ++row)
        names << files_->fileName(files_->index(row, 0, parent));
    names.sort();
    return names;
}

// Folder "/media/usb" and name " a.txt " give "/media/usb/a.txt". The root "/" already ends in a
// slash and gets no second one. With an empty name the result is the folder with its slash.
QString TopendlgForm::GetChosenPath() const
{
    QString folder = SelectedFolder();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder + FilenameEdt->text().trimmed();
}

// Checks the name, then the folder, then the file itself. Without a "/" and not being a dot name,
// the name can only mean an entry directly in the folder. The folder is compared by its canonical
// path, so a link in the tree that leads out of the root is refused, as is a folder that has
// vanished. A name that does not exist yet passes, which allows a new file; an empty one passes
// too.
QString TopendlgForm::Refusal() const
{
    const QString refused = QStringLiteral("Недопустимое имя файла");
    const QString name = FilenameEdt->text().trimmed();
    if (name == u"." || name == u".." || name.contains(u'/'))
        return refused;
    const QString root = QFileInfo(root_).canonicalFilePath();
    if (!Inside(QFileInfo(SelectedFolder()).canonicalFilePath(), root))
        return refused;
    if (!name.isEmpty()) {
        const QFileInfo file(GetChosenPath());
        // A link counts where it leads; one that leads nowhere is refused.
        if ((file.exists() || file.isSymLink()) && !Inside(file.canonicalFilePath(), root))
            return refused;
    }
    return {};
}

void TopendlgForm::ChooseFile(const TFileChoice& choice, std::function<void(bool, const QString&)> done)
{
    // The second caller gets its answer before this call returns; the choice already open keeps
    // its fields and callback.
    if (IsWaiting()) {
        global_.Log(QStringLiteral("Выбор файла уже открыт: второй запрос отменён"));
        if (done)
            done(false, QString());
        return;
    }
    // Prepare comes first because it clears the name and resets the mask set below.
    Prepare(choice.rootKind);
    SetMask(choice.mask);
    if (!choice.fileName.isEmpty())
        SetFileName(choice.fileName);
    SetTitle(choice.title);
    done_ = std::move(done);
    FormActivate();
    stack_.Show(this);
}

// Starts at the root with no folder selected. FolderChosen is called directly because clearing a
// current item that was not set sends no signal, and the list would keep its old folder.
void TopendlgForm::FormActivate()
{
    ShellTreeView1->setCurrentIndex(QModelIndex());
    ShellTreeView1->clearSelection();
    FolderChosen(QModelIndex());
}

void TopendlgForm::ShellTreeView1Click(const QModelIndex& index)
{
    ShellTreeView1->setExpanded(index, !ShellTreeView1->isExpanded(index));
}

// An invalid index means no folder is current, and the list shows the root. The name field is left
// alone, so a name given by the caller stays while the operator looks for a folder.
void TopendlgForm::FolderChosen(const QModelIndex& index)
{
    const QString folder = index.isValid() ? folders_->filePath(index) : root_;
    ShellListView1->setRootIndex(files_->setRootPath(folder));
}

void TopendlgForm::ShellListView1SelectItem(const QModelIndex& index)
{
    if (index.isValid())
        FilenameEdt->setText(files_->fileName(index));
}

// A refusal is logged and shown, but the callback is kept, so the operator can correct the name
// and try again.
void TopendlgForm::EnterBtnClick()
{
    const QString refusal = Refusal();
    if (!refusal.isEmpty()) {
        global_.Log(QStringLiteral("Выбор файла: отказано, ") + refusal + QStringLiteral(": ") +
                    FilenameEdt->text());
        global_.ShowInfo(refusal);
        return;
    }
    Finish(mrOk);
}

void TopendlgForm::btnCancelClick()
{
    Finish(mrCancel);
}

// Without a waiting choice this neither hides the form nor calls anyone.
void TopendlgForm::Cancel()
{
    if (IsWaiting())
        Finish(mrCancel);
}

// Ends the choice, and the order matters. The path is read before the callback can start another
// choice and clear the fields. The form is hidden and done_ emptied before the call, so a callback
// that calls ChooseFile again is not turned away as a second request, and its form is not hidden
// afterwards. The explicit nullptr is needed because a moved-from std::function may still hold
// something.
void TopendlgForm::Finish(TModalResult result)
{
    const QString path = result == mrOk ? GetChosenPath() : QString();
    stack_.Hide(this);
    auto done = std::move(done_);
    done_ = nullptr;
    if (done)
        done(result == mrOk, path);
}

}  // namespace norva
