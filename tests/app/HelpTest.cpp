// Help › Open Help File: the guide beside the program whatever the current
// folder, the HTML pages where no CHM viewer is registered, and a message
// naming the guide's place when the desktop opens neither. The desktop is a
// stand-in URL handler; the registered viewers come from private XDG folders.
#include "app/DialogLayer.h"
#include "app/HelpGuide.h"
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "profiles/Catalogue.h"
#include "tests/support/TestSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

using testsupport::TestApp;

namespace {

// Receives what QDesktopServices would hand to the desktop. The handler is called by its slot
// name, hence the QObject and the public slot.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QStringList opened;  // local paths
public slots:
    // A web or mail address has no local path and is noted as an empty string. It still adds an
    // entry, so for those only the number of entries tells anything.
    void open(const QUrl& url) { opened << url.toLocalFile(); }
};

// Makes the missing parent folders too. The content is a single byte by default because the tests
// ask only whether a guide exists. A failed open ends this function but not the test that called
// it.
void writeFile(const QString& path, const QByteArray& content = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Builds an entry whose second group, an action, always claims CHM. A reader that took MimeType
// from any group would find a viewer in every entry, even one made for "text/html;". Hidden has to
// stand before that group, since a key belongs to the header above it.
QByteArray desktopEntry(const QByteArray& mimeTypes, bool hidden = false)
{
    return "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %f\n"
           "MimeType=" + mimeTypes + "\n" + (hidden ? "Hidden=true\n" : "") +
           "[Desktop Action Other]\nName=Other\nExec=viewer\nMimeType=application/x-chm;\n";
}

// Private user and system data folders, so that the machine's own desktop
// entries decide nothing; a stand-in handler for file addresses on request.
class Help : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An unset variable reads as empty and is put back as empty, which the XDG rules treat as
        // unset.
        m_savedHome = qgetenv("XDG_DATA_HOME");
        m_savedDirs = qgetenv("XDG_DATA_DIRS");
        const QString root = testsupport::freshDir("help-xdg");
        // Desktop entries are looked up in "applications" below each data folder, so the variables
        // name the parent folders.
        m_userApps = root + "/home/applications";
        m_systemApps = root + "/system/applications";
        QDir().mkpath(m_userApps);
        QDir().mkpath(m_systemApps);
        qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/home"));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(root + "/system"));
    }
    void TearDown() override
    {
        // The handler points at m_desktop, which dies with the fixture, so it must be withdrawn
        // first. Withdrawing one that was never installed does nothing.
        QDesktopServices::unsetUrlHandler("file");
        qputenv("XDG_DATA_HOME", m_savedHome);
        qputenv("XDG_DATA_DIRS", m_savedDirs);
    }
    // Goes into the system folder, so a test takes the viewer away again by emptying that folder.
    void registerChmViewer() { writeFile(m_systemApps + "/chmviewer.desktop", desktopEntry("application/vnd.ms-htmlhelp;")); }
    void installHandler() { QDesktopServices::setUrlHandler("file", &m_desktop, "open"); }

    QString m_userApps;
    QString m_systemApps;
    UrlRecorder m_desktop;

private:
    QByteArray m_savedHome;
    QByteArray m_savedDirs;
};

TEST_F(Help, ViewerRegistrationFromDesktopEntries)
{
    const struct {
        const char* name;
        const char* systemEntry;  // path under the system folder, "" for none
        // The alias case leaves off the closing semicolon, so the last type of a list has to count
        // without one.
        QByteArray systemTypes;
        bool userHides;           // the user's entry of the same id is Hidden
        bool registered;
    } cases[] = {
        {"canonical name", "viewer.desktop", "text/html;application/vnd.ms-htmlhelp;", false, true},
        {"alias", "viewer.desktop", "application/x-chm", false, true},
        {"vendor subfolder", "kde/viewer.desktop", "application/vnd.ms-htmlhelp;", false, true},
        {"hidden by the user", "viewer.desktop", "application/x-chm;", true, false},
        {"other types only, CHM in an action", "viewer.desktop", "text/html;application/pdf;", false, false},
        {"no entries", "", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders start empty in each case; an entry left from the case before would decide
        // this one.
        QDir(m_systemApps).removeRecursively();
        QDir(m_userApps).removeRecursively();
        QDir().mkpath(m_systemApps);
        QDir().mkpath(m_userApps);
        if (*c.systemEntry) writeFile(m_systemApps + "/" + c.systemEntry, desktopEntry(c.systemTypes));
        // The same path below "applications" gives the same id, and the user's folder comes before
        // the system's. With Hidden=true the entry counts as deleted and covers the system's
        // viewer, although its own types name no CHM at all.
        if (c.userHides) writeFile(m_userApps + "/" + c.systemEntry, desktopEntry("text/plain;", true));
        EXPECT_EQ(chmViewerRegistered(), c.registered);
    }
}

TEST_F(Help, TheDesktopIsHandedOnlyWhatSomeProgramDeclaresItOpens)
{
    // Takes web and mail addresses, while m_desktop takes folders, so an accepted target is noted
    // whichever handler it goes to.
    UrlRecorder web;
    QDesktopServices::setUrlHandler("https", &web, "open");
    QDesktopServices::setUrlHandler("mailto", &web, "open");
    installHandler();
    const QString folder = testsupport::freshDir("open-folder");
    const struct {
        QString target;
        // When empty, no entry is written at all and no program is registered.
        QByteArray declared;  // what the only program's entry declares
        bool opened;
    } cases[] = {
        {"https://example.org/", "x-scheme-handler/https;", true},
        {"https://example.org/", "x-scheme-handler/mailto;", false},
        {"mailto:someone@example.org", "x-scheme-handler/mailto;", true},
        {"mailto:someone@example.org", "", false},
        {folder, "inode/directory;", true},
        {folder, "text/html;", false},
    };
    // One opener serves all cases while the entries change under it, so an answer remembered from
    // an earlier case would show as a failure.
    QtDesktopOpener opener;
    for (const auto& c : cases) {
        SCOPED_TRACE((c.target + " " + c.declared).toStdString());
        QDir(m_systemApps).removeRecursively();
        QDir().mkpath(m_systemApps);
        if (!c.declared.isEmpty()) writeFile(m_systemApps + "/program.desktop", desktopEntry(c.declared));
        // The recorders are not emptied between cases, so the growth is compared: one more for an
        // opened target, none for a refused one.
        const qsizetype before = web.opened.size() + m_desktop.opened.size();
        EXPECT_EQ(opener.open(c.target), c.opened);
        // Checked beside the return value: a refusal must not reach the desktop, and a success
        // must reach it exactly once.
        EXPECT_EQ(web.opened.size() + m_desktop.opened.size(), before + (c.opened ? 1 : 0));
    }
    // The recorder for these two is local to this test, so they are withdrawn before it goes out
    // of scope.
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("mailto");
}

TEST_F(Help, ChmOnlyWithAViewerElseHtmlElseNothing)
{
    enum Opened { None, Chm, Html };
    const struct {
        const char* name;
        // In this order: help.chm exists, the HTML guide exists, a CHM viewer is registered, the
        // desktop accepts file addresses.
        bool chmFile, htmlFile, viewer, desktopOpens;
        Opened opened;
    } cases[] = {
        {"viewer registered", true, true, true, true, Chm},
        {"no viewer: the HTML guide", true, true, false, true, Html},
        {"viewer but no help.chm", false, true, true, true, Html},
        {"no viewer, no HTML guide", true, false, false, true, None},
        {"the desktop opens nothing", true, true, true, false, None},
        {"no guide at all", false, false, true, true, None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The guide functions take the program folder with its closing slash.
        const QString folder = testsupport::freshDir("help-program") + "/";
        if (c.chmFile) writeFile(helpChmPath(folder));
        if (c.htmlFile) writeFile(helpHtmlPath(folder));
        QDir(m_systemApps).removeRecursively();
        QDir().mkpath(m_systemApps);
        if (c.viewer) registerChmViewer();
        // Withdrawn first, since the case before may have installed it and this one may want a
        // desktop that opens nothing.
        QDesktopServices::unsetUrlHandler("file");
        if (c.desktopOpens) installHandler();
        m_desktop.opened.clear();

        EXPECT_EQ(openHelpGuide(folder), c.opened != None);
        // The whole list is compared, not just its first entry. With both files and a viewer,
        // opening the CHM and then the HTML page as well would fail here.
        const QStringList expected = c.opened == Chm    ? QStringList{helpChmPath(folder)}
                                     : c.opened == Html ? QStringList{helpHtmlPath(folder)}
                                                        : QStringList{};
        EXPECT_EQ(m_desktop.opened, expected);
    }
}

TEST_F(Help, MenuCommandFindsTheGuideBesideTheProgram)
{
    auto app = TestApp::create();
    ASSERT_FALSE(app->form->terminateRequested());
    const QString programFolder = app->form->context().programFolder;
    ASSERT_TRUE(QFileInfo::exists(helpHtmlPath(programFolder))) << "the build puts the HTML guide beside the program";

    // started from elsewhere, with a decoy guide in the current folder
    const QString saved = QDir::currentPath();
    const QString elsewhere = testsupport::freshDir("help-elsewhere");
    writeFile(elsewhere + "/help.chm");
    writeFile(elsewhere + "/help/index.html");
    // A relative lookup would now hit the decoys, and the recorded path would give it away.
    ASSERT_TRUE(QDir::setCurrent(elsewhere));

    installHandler();
    // The private data folders hold no viewer yet, so HTML is expected even where help.chm exists.
    app->form->OpenHelpFile1->trigger();
    EXPECT_EQ(m_desktop.opened, QStringList{helpHtmlPath(programFolder)});

    // The CHM guide may be absent from a build, and then this half is passed over; the HTML guide
    // is required above.
    if (QFileInfo::exists(helpChmPath(programFolder))) {
        registerChmViewer();
        m_desktop.opened.clear();
        app->form->OpenHelpFile1->trigger();
        EXPECT_EQ(m_desktop.opened, QStringList{helpChmPath(programFolder)});
    }
    EXPECT_TRUE(app->dialogs.shownMessages.empty());

    // nothing can open it: the user is told where the guide is
    QDesktopServices::unsetUrlHandler("file");
    app->form->OpenHelpFile1->trigger();
    // Exactly one message, as the openings that worked must have shown none.
    ASSERT_EQ(app->dialogs.shownMessages.size(), 1u);
    const ShownMessage& shown = app->dialogs.shownMessages.front();
    EXPECT_EQ(shown.caption, "Information");
    EXPECT_EQ(shown.icon, MsgIcon::Information);
    EXPECT_EQ(shown.text, helpNotOpenedMessage(programFolder));
    EXPECT_TRUE(shown.text.contains(helpHtmlPath(programFolder))) << shown.text.toStdString();
    QDir::setCurrent(saved);
}

TEST(HelpMessage, NamesTheGuideOrWhereItBelongs)
{
    const QString folder = testsupport::freshDir("help-message") + "/";
    // With no guide on disk the last line of the message is the folder where it belongs. Once the
    // start page exists, it is that page's full path instead.
    EXPECT_TRUE(helpNotOpenedMessage(folder).endsWith("\n" + folder + "help")) << helpNotOpenedMessage(folder).toStdString();
    writeFile(helpHtmlPath(folder));
    EXPECT_TRUE(helpNotOpenedMessage(folder).endsWith("\n" + folder + "help/index.html"));
}

// The guide's text as a reader sees it: tags gone, entities read, blanks
// and line breaks as one blank.
QString guideText()
{
    QString all;
    const QDir dir(QStringLiteral(CLIPVALE_SOURCE_DIR) + "/resources/help");
    for (const QString& page : dir.entryList({"*.html"}, QDir::Files)) {
        QFile file(dir.filePath(page));
        // An ASSERT cannot be used in a function that returns a value. An unreadable page fails
        // the test here and adds no text.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << page.toStdString();
        // The blank keeps the last word of one page from running into the first of the next.
        all += QString::fromUtf8(file.readAll()) + u' ';
    }
    // Tags vanish without leaving a blank, so a name with markup inside it stays whole:
    // "Vid<b>eo</b>" becomes "Video".
    all.remove(QRegularExpression("<[^>]*>"));
    // The ampersand comes last. Read first, "&amp;lt;" would turn into "&lt;" and then into "<",
    // where the reader sees "&lt;".
    for (const auto& [entity, text] : {std::pair{"&gt;", ">"}, {"&lt;", "<"}, {"&quot;", "\""}, {"&#39;", "'"},
                                       {"&nbsp;", " "}, {"&amp;", "&"}})
        all.replace(QLatin1String(entity), QLatin1String(text));
    return all.simplified();
}

// A control's text as the guide names it: no mnemonic mark, no trailing
// "..." or ":", no blanks at the ends.
QString asNamed(QString text)
{
    text.remove(u'&');
    // The ends are trimmed before the marks are looked for and again afterwards. "Volume : "
    // becomes "Volume :", then "Volume " without its colon, and at last "Volume".
    text = text.trimmed();
    if (text.endsWith(QLatin1String("..."))) text.chop(3);
    if (text.endsWith(u':')) text.chop(1);
    return text.trimmed();
}

// Goes down through submenus and adds the entries at the ends. The title of a submenu is not
// added, and the actions in leaveOut are passed over at every depth.
void addMenuItems(const QMenu* menu, const QList<QAction*>& leaveOut, QStringList& names)
{
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || leaveOut.contains(action)) continue;
        if (action->menu()) addMenuItems(action->menu(), leaveOut, names);
        else names << asNamed(action->text());
    }
}

// Every option of the options dialog (its labels, check boxes, groups and
// list choices), every menu item (the main menu's and the file list's) and
// every output entry is named somewhere in the guide.
TEST(HelpGuide, NamesEveryOptionMenuItemAndOutputEntry)
{
    auto app = TestApp::create();
    app->show();
    TForm1* f = app->form;
    QStringList names;
    for (const QLabel* label : f->Form4->findChildren<QLabel*>()) names << asNamed(label->text());
    for (const QAbstractButton* button : f->Form4->findChildren<QAbstractButton*>()) names << asNamed(button->text());
    for (const QGroupBox* group : f->Form4->findChildren<QGroupBox*>()) names << asNamed(group->title());
    for (const QComboBox* list : f->Form4->findChildren<QComboBox*>())
        for (int i = 0; i < list->count(); ++i) names << asNamed(list->itemText(i));
    // the presets menu's own items; those of saved presets are the user's
    QList<QAction*> savedPresets;
    // Whatever is not one of the two fixed commands counts as a saved preset; separators caught
    // here would be skipped anyway.
    for (QAction* action : f->MenuPresets->actions())
        if (action != f->SaveCurrentSettingsAs1 && action != f->ManagePresets1) savedPresets << action;
    for (const QAction* top : f->menuBar()->actions()) {
        // The top titles are added here because addMenuItems() takes only what lies below them.
        // Every top entry must have a menu, as it is used unchecked.
        names << asNamed(top->text());
        addMenuItems(top->menu(), savedPresets, names);
    }
    addMenuItems(f->PopupListView1, {}, names);
    int entries = 0;
    for (int i = 0; i < f->ComboOutputFormat->count(); ++i) {
        const QString entry = f->ComboOutputFormat->itemText(i);
        if (entry.contains(kOutputFormatSeparatorMark)) continue;
        // Added as it stands, without asNamed(), so the guide must spell an output entry exactly
        // as the list does.
        names << entry;
        ++entries;
    }
    // A lower bound, so that a list which failed to fill cannot pass by having nothing to look up.
    EXPECT_GE(entries, 41);
    names.removeAll(QString());
    // A text shared by several controls is then reported once if it is missing.
    names.removeDuplicates();

    const QString guide = guideText();
    QStringList missing;
    // The search minds upper and lower case and accepts a name inside longer text, so "Video Size"
    // is found within "Video Size list". All the missing names are gathered and told in one
    // failure.
    for (const QString& name : names)
        if (!guide.contains(name)) missing << name;
    EXPECT_TRUE(missing.isEmpty()) << "not in the guide: " << missing.join(" | ").toStdString();
}

}  // namespace

#include "HelpTest.moc"
