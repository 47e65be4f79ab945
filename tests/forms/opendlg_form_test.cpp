/*
 * Drives the file dialog over a temporary folder tree, with a recording popup taking the warnings.
 * Apart from the Prepare test, the tests ask through Choose, and the dialog's callback stores its
 * answer in one optional. While that optional is empty the dialog still waits, so the tests read
 * it both to see an answer and to see that none came. The window stack shows whether the dialog
 * holds the front or has given it back to the main window.
 */
#include "forms/opendlg_form.h"

#include "core/global.h"
#include "operator/update_po_fakes.h"
#include "forms/window_stack.h"
#include "support/recording_runner.h"
#include "support/screen/screen_kit.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <optional>

namespace norva {
namespace {

// What the callback was given. After a cancel the tests look only at chosen.
struct Answer {
    bool chosen = false;
    QString path;
};

class OpendlgFormTest : public test::TScreenTest {
protected:
    OpendlgFormTest()
    {
        global.InfoPopup = &popup;
        temp.WriteFile(temp.Under("/media/usb/conf.vantor"), "db");
        temp.WriteFile(temp.Under("/media/usb/panel.log"), "log");
        temp.WriteFile(temp.Under("/media/usb/notes.txt"), "txt");
        temp.WriteFile(temp.Under("/media/usb/norva_update.zip"), "zip");
        temp.WriteFile(temp.Under("/norva/oldConfs/a.vantor"), "old");
        // A real file outside /media, so that a refused link or "../" path cannot be put down to a
        // missing target.
        temp.WriteFile(temp.Under("/norva/secret.txt"), "outside");
        QDir().mkpath(temp.Under("/media/empty"));
        screen.resize(1920, 1200);
        // Gives the dialog a window to lie over; the cancel test checks that this one is in front
        // again.
        stack.Add(&mainWindow);
        stack.Show(&mainWindow);
        screen.show();
    }
    void Choose(const TFileChoice& choice)
    {
        // Emptied for the new ask, so the check in the callback fails only on a second answer to
        // it.
        answer.reset();
        form.ChooseFile(choice, [this](bool chosen, const QString& path) {
            EXPECT_FALSE(answer.has_value()) << "answered twice";
            answer = Answer{chosen, path};
        });
    }
    // Waits until the file list shows the folder's files (it fills in the background).
    QStringList Listed(const QStringList& expected)
    {
        // The result of the wait is dropped on purpose: after a timeout the caller compares
        // whatever is listed, and the failure then prints the real names.
        test::WaitUntil([&] { return form.ListedFiles() == expected; }, std::chrono::seconds(10));
        return form.ListedFiles();
    }
    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // The order of these members matters: global takes its options from temp and runner, stack
    // needs screen, and form needs both global and stack. They are destroyed in reverse, so the
    // form goes before what it uses.
    test::TTempRoot temp;
    test::TRecordingRunner runner;
    TGlobal global{temp.Options(&runner)};
    test::TUpdateRecordingPopup popup;
    QWidget screen;
    TWindowStack stack{&screen};
    QWidget mainWindow;
    TopendlgForm form{global, stack};
    std::optional<Answer> answer;
};

TEST_F(OpendlgFormTest, PrepareMapsTheRootOfEachKind)
{
    const struct {
        int kind;
        const char* root;
    } cases[] = {{0, "/norva/oldConfs"}, {1, "/media"}, {2, "/media"}, {3, ""}};
    for (const auto& c : cases) {
        // Text put in before each call shows that Prepare empties the name for every kind in the
        // table.
        form.SetFileName(QStringLiteral("left over"));
        form.Prepare(c.kind);
        EXPECT_EQ(form.RootFolder(), temp.Root() + QString::fromUtf8(c.root)) << c.kind;
        EXPECT_TRUE(form.NameEdit()->text().isEmpty());
    }
}

TEST_F(OpendlgFormTest, TheMaskChoosesTheFilesAndATappedFileFillsTheName)
{
    // The values are the kind, as in the Prepare test, then the mask, the title and the starting
    // name.
    Choose({1, QStringLiteral("*.vantor"), QStringLiteral("Открыть конфигурацию"), {}});
    EXPECT_TRUE(stack.IsActive(&form));
    EXPECT_EQ(form.Title()->text(), QStringLiteral("Открыть конфигурацию"));
    form.SelectFolder(temp.Under("/media/usb"));
    EXPECT_EQ(Listed({"conf.vantor"}), QStringList{"conf.vantor"});
    // A new mask refills the list for the folder already selected, without selecting it again.
    form.SetMask(QStringLiteral("*.*"));
    const QStringList all = {"conf.vantor", "norva_update.zip", "notes.txt", "panel.log"};
    EXPECT_EQ(Listed(all), all);
    EXPECT_EQ(TopendlgForm::PictureOf("panel.log"), 3);
    EXPECT_EQ(TopendlgForm::PictureOf("conf.vantor"), 2);
    // The ending is matched by case: in capitals it gives -1, as notes.txt does.
    EXPECT_EQ(TopendlgForm::PictureOf("conf.VANTOR"), -1);
    EXPECT_EQ(TopendlgForm::PictureOf("notes.txt"), -1);

    QListView* list = form.List();
    // Row 1 is norva_update.zip in the order checked above. Rows count from the list's root index,
    // which stands for the selected folder, not from the top of the model.
    const QModelIndex zip = list->model()->index(1, 0, list->rootIndex());
    list->scrollTo(zip);
    // visualRect() is in viewport coordinates, and the viewport is what takes an item view's mouse
    // events. The scroll comes first because it moves the rectangle.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(zip).center());
    EXPECT_EQ(form.NameEdit()->text(), QStringLiteral("norva_update.zip"));
    Click(form.EnterButton());
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->chosen);
    EXPECT_EQ(answer->path, temp.Under("/media/usb/norva_update.zip"));
    EXPECT_FALSE(stack.IsShowing(&form));
}

TEST_F(OpendlgFormTest, AnEmptyNameGivesTheFolderAndANewNameAFileInIt)
{
    Choose({1, QStringLiteral("*.*"), QStringLiteral("Сохранить"), QStringLiteral("journal.txt")});
    EXPECT_EQ(form.NameEdit()->text(), QStringLiteral("journal.txt"));
    form.SelectFolder(temp.Under("/media/empty"));
    // Spaces at the ends are cut and the one inside stays, which gives "new file.txt". The folder
    // is empty, so the name need not exist.
    form.NameEdit()->setText(QStringLiteral("  new file.txt "));
    EXPECT_EQ(form.GetChosenPath(), temp.Under("/media/empty/new file.txt"));
    form.NameEdit()->clear();
    // With no name the path is the folder with a closing slash, and Enter accepts it as the
    // answer.
    EXPECT_EQ(form.GetChosenPath(), temp.Under("/media/empty/"));
    Click(form.EnterButton());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->path, temp.Under("/media/empty/"));
}

TEST_F(OpendlgFormTest, TypedNamesThatLeaveTheRootAreRefusedAndTheDialogStays)
{
    // The first two links sit under /media but lead to /norva. The third points inside the root at
    // a file that does not exist, so it is refused for leading nowhere, not for leaving.
    ASSERT_TRUE(QFile::link(temp.Under("/norva/secret.txt"), temp.Under("/media/usb/link.txt")));
    ASSERT_TRUE(QFile::link(temp.Under("/norva"), temp.Under("/media/norva")));
    ASSERT_TRUE(QFile::link(temp.Under("/media/usb/nowhere"), temp.Under("/media/usb/dangling")));
    // A plain name passes whether or not the file exists. " .. " shows that trimming comes before
    // the check, and "sub/x" that a name with a folder in it is refused even when it points
    // further down.
    const struct {
        const char* folder;
        const char* name;
        bool refused;
    } cases[] = {
        {"/media/usb", "conf.vantor", false},
        {"/media/usb", "  conf.vantor  ", false},
        {"/media/usb", "brand new.vantor", false},
        {"/media/usb", ".", true},
        {"/media/usb", "..", true},
        {"/media/usb", " .. ", true},
        {"/media/usb", "../../norva/secret.txt", true},
        {"/media/usb", "sub/x", true},
        {"/media/usb", "link.txt", true},
        {"/media/usb", "dangling", true},
        {"/media/norva", "secret.txt", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " [" + c.name + "]");
        // The popup keeps the texts of earlier rows, and the checks below compare the whole list.
        popup.shown.clear();
        Choose({1, QStringLiteral("*.*"), QString(), {}});
        form.SelectFolder(temp.Under(QString::fromUtf8(c.folder)));
        // The linked folder can be selected and keeps its own path, so for /media/norva the
        // refusal comes at Enter, not here.
        ASSERT_EQ(form.SelectedFolder(), temp.Under(QString::fromUtf8(c.folder)));
        form.NameEdit()->setText(QString::fromUtf8(c.name));
        Click(form.EnterButton());
        if (c.refused) {
            EXPECT_FALSE(answer);
            EXPECT_EQ(popup.shown, QStringList{"Недопустимое имя файла"});
            EXPECT_TRUE(stack.IsActive(&form));
            // Ends the waiting ask; otherwise the next row's Choose would be a second ask and be
            // cancelled at once.
            Click(form.CancelButton());
            ASSERT_TRUE(answer);
            EXPECT_FALSE(answer->chosen);
        } else {
            ASSERT_TRUE(answer);
            EXPECT_TRUE(answer->chosen);
            EXPECT_EQ(answer->path, temp.Under(QString::fromUtf8(c.folder)) + u'/' +
                                        QString::fromUtf8(c.name).trimmed());
            EXPECT_TRUE(popup.shown.isEmpty());
        }
    }
}

TEST_F(OpendlgFormTest, CancelFromOutsideAnswersOnceAndASecondAskIsCancelledAtOnce)
{
    IFileChooser* chooser = &form;
    Choose({1, QStringLiteral("*.*"), QString(), {}});
    std::optional<bool> second;
    // The refusal arrives before ChooseFile returns, and the first ask goes on waiting untouched.
    form.ChooseFile({}, [&](bool chosen, const QString&) { second = chosen; });
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    EXPECT_FALSE(answer);

    // The main window taking the screen back.
    chooser->Cancel();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->chosen);
    EXPECT_FALSE(stack.IsShowing(&form));
    EXPECT_TRUE(stack.IsActive(&mainWindow));
    chooser->Cancel();  // nothing waits: nothing happens
}

}  // namespace
}  // namespace norva
