#pragma once

#include "core/forms_services.h"

#include <QString>
#include <QWidget>

#include <functional>

class QFileSystemModel;
class QLabel;
class QLineEdit;
class QListView;
class QModelIndex;
class QPushButton;
class QTreeView;

namespace norva {

class TGlobal;
class TWindowStack;

// The panel's file chooser: a folder tree under one root on the left, the
// files of the chosen folder on the right, a name field, "Ввод" and
// "Отменить". It opens on the stack's dialog layer and answers once, by
// callback. Roots are panel paths, so they go through the root mapping; a
// typed name that would leave the root is refused and the dialog stays.
class TopendlgForm : public QWidget, public IFileChooser {
    Q_OBJECT
public:
    enum TModalResult { mrOk = 1, mrCancel = 3 };

    TopendlgForm(TGlobal& global, TWindowStack& stack, QWidget* parent = nullptr);
    ~TopendlgForm() override;

    // IFileChooser. A second choice while one waits is answered as cancelled at once.
    void ChooseFile(const TFileChoice& choice, std::function<void(bool chosen, const QString& path)> done) override;
    bool IsWaiting() const override { return static_cast<bool>(done_); }
    void Cancel() override;

    // Empties the name, admits every file and sets the root by kind: 0 the old
    // configurations, 3 the whole file system, anything else removable media.
    void Prepare(int kind);
    void SetTitle(const QString& text);
    void SetFileName(const QString& text);
    void SetMask(const QString& mask);
    // The selected folder (the root when none) with a trailing "/" and the name.
    QString GetChosenPath() const;
    // Why the name field cannot be taken; empty when it can.
    QString Refusal() const;

    // The root as mapped onto this machine.
    const QString& RootFolder() const { return root_; }
    QString SelectedFolder() const;
    void SelectFolder(const QString& path);
    // The names the file list shows now (it fills in the background).
    QStringList ListedFiles() const;
    QTreeView* Tree() const { return ShellTreeView1; }
    QListView* List() const { return ShellListView1; }
    QLineEdit* NameEdit() const { return FilenameEdt; }
    QLabel* Title() const { return titleLbl; }
    QPushButton* EnterButton() const { return EnterBtn; }
    QPushButton* CancelButton() const { return btnCancel; }
    // The picture of a file of the list: 2 configuration, 3 log, -1 none.
    static int PictureOf(const QString& fileName);

private:
    void BuildControls();
    void FormActivate();
    void ShellTreeView1Click(const QModelIndex& index);
    void FolderChosen(const QModelIndex& index);
    void ShellListView1SelectItem(const QModelIndex& index);
    void EnterBtnClick();
    void btnCancelClick();
    void Finish(TModalResult result);

    TGlobal& global_;
    TWindowStack& stack_;
    QString root_;
    QFileSystemModel* folders_ = nullptr;
    QFileSystemModel* files_ = nullptr;
    QTreeView* ShellTreeView1 = nullptr;
    QListView* ShellListView1 = nullptr;
    QLabel* titleLbl = nullptr;
    QLineEdit* FilenameEdt = nullptr;
    QPushButton* EnterBtn = nullptr;
    QPushButton* btnCancel = nullptr;
    std::function<void(bool, const QString&)> done_;
};

}  // namespace norva
