// Drags from the window's own lists onto the playlist: reordering rows, linking a
// caption to a row, and files from the explorer tree.
#include "app/RowFileCheck.h"
#include "app/TfrmMain.h"
#include "media/MediaFunctions.h"
#include "tests/DeskTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUrl>
#include <QtTest>
#include <memory>

namespace {
// Returns the first column of every row in display order, so a reorder can be checked against one
// list of names.
QStringList Names(TListView* lv) {
    QStringList out;
    for (int i = 0; i < lv->RowCount(); ++i)
        out << TListView::SubItem(lv->Row(i), 0);
    return out;
}
// Gives the centre of the row's rectangle in viewport coordinates, the point a drop onto that row
// lands on.
QPoint RowPoint(TListView* lv, int row) {
    return lv->visualItemRect(lv->Row(row)).center();
}
// Clears the selection and then selects the given rows in the given order; an empty list leaves
// nothing selected.
void Select(TListView* lv, QList<int> rows) {
    lv->clearSelection();
    for (int r : rows)
        lv->Row(r)->setSelected(true);
}
} // namespace

// Qt Test calls init before each test and cleanup after it, so every test starts in a new work
// folder with a new window holding the same five playlist rows.
class TstPlaylistDrops : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void reorderRows();
    void markersStayOnTheirRows_data();
    void markersStayOnTheirRows();
    void importReplacesRowsAndMarkers();
    void linkCaptions();
    void filesFromTheExplorer();

private:
    // Owns the work folder; both members are handed to CloseDesk in cleanup.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TfrmMain> m_w;
};

void TstPlaylistDrops::init() {
    QVERIFY(desktest::EnterNewWorkFolder(m_dir));
    QVERIFY(desktest::OpenDesk(m_w, {}, QSize(1176, 900)));
    // Row i gets five columns: name "ri", a zero duration, the path "/m/ri.mp4", "0" and an empty
    // column 4, which linkCaptions later fills with a caption link.
    for (int i = 1; i <= 5; ++i) {
        QTreeWidgetItem* row = m_w->lstPlayList->AddItem();
        for (const QString& s :
             {QStringLiteral("r%1").arg(i), QStringLiteral("00:00:00"),
              QStringLiteral("/m/r%1.mp4").arg(i), QStringLiteral("0"), QString()})
            m_w->lstPlayList->AddSubItem(row, s);
        // Every row gets image 1, so reorderRows can check that the image travels with its row.
        m_w->lstPlayList->SetSubItemImage(row, 1);
    }
}

void TstPlaylistDrops::cleanup() {
    desktest::CloseDesk(m_w, m_dir);
}

void TstPlaylistDrops::reorderRows() {
    TListView* pl = m_w->lstPlayList;
    // The fifth row dropped on the second takes second place.
    Select(pl, {4});
    // Row 4 (r5) is dropped on row 1 (r2): r5 is taken out and put in front of r2, giving r1 r5 r2
    // r3 r4.
    m_w->lstPlayListDragDrop(pl, RowPoint(pl, 1));
    QCOMPARE(Names(pl), (QStringList{"r1", "r5", "r2", "r3", "r4"}));
    QCOMPARE(TListView::SubItemImage(pl->Row(1)), 1);
    QCOMPARE(TListView::SubItem(pl->Row(1), 2), QStringLiteral("/m/r5.mp4"));
    // The second dropped on the fifth lands in front of it, in fourth place.
    Select(pl, {1});
    // r5 sits at index 1 and the target r4 at index 4; once r5 is taken out, r4 is at index 3, and
    // r5 goes in front of it.
    m_w->lstPlayListDragDrop(pl, RowPoint(pl, 4));
    QCOMPARE(Names(pl), (QStringList{"r1", "r2", "r3", "r5", "r4"}));
    // Only the first selected row moves; a drop below the last row does nothing.
    Select(pl, {0, 2});
    // r1 and r3 are selected but only r1 moves: dropped on r5, it lands in front of r5, giving r2
    // r3 r1 r5 r4.
    m_w->lstPlayListDragDrop(pl, RowPoint(pl, 3));
    QCOMPARE(Names(pl), (QStringList{"r2", "r3", "r1", "r5", "r4"}));
    Select(pl, {0});
    // This point is two pixels above the bottom of the viewport, below every row, so no row is hit
    // and the order stays the same.
    m_w->lstPlayListDragDrop(pl, QPoint(5, pl->viewport()->height() - 2));
    QCOMPARE(Names(pl), (QStringList{"r2", "r3", "r1", "r5", "r4"}));
    // The deletion handling ran: NextIndex names a row.
    QVERIFY(m_w->NextIndex >= 0 && m_w->NextIndex < pl->RowCount());
}

// Table of edits against the two markers; the target is read only by "drag", so -1 fills it
// elsewhere.
void TstPlaylistDrops::markersStayOnTheirRows_data() {
    QTest::addColumn<QString>("edit"); // "delete", "drag" (first selected onto target), "drop"
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("current"); // the row's name, "" for none
    QTest::addColumn<QString>("next");
    // r2 is playing (green), r4 is next (yellow).
    QTest::newRow("delete above both") << "delete" << QList<int>{0} << -1 << "r2"
                                       << "r4";
    // Deleting the playing row clears the current marker, while the next marker stays on r4 even
    // though r4 moves up an index.
    QTest::newRow("delete the playing row") << "delete" << QList<int>{1} << -1 << ""
                                            << "r4";
    QTest::newRow("delete between") << "delete" << QList<int>{2} << -1 << "r2"
                                    << "r4";
    // When the next row is deleted, the next marker moves to the row that followed it, r5.
    QTest::newRow("delete the next row") << "delete" << QList<int>{3} << -1 << "r2"
                                         << "r5";
    QTest::newRow("delete below both") << "delete" << QList<int>{4} << -1 << "r2"
                                       << "r4";
    // Rows r1, r2 and r4 go together: there is no playing row any more, and next moves on to r5.
    QTest::newRow("delete playing and next together") << "delete" << QList<int>{0, 1, 3} << -1 << ""
                                                      << "r5";
    QTest::newRow("drag a row from below to the top") << "drag" << QList<int>{4} << 0 << "r2"
                                                      << "r4";
    QTest::newRow("drag a row from above to below both") << "drag" << QList<int>{0} << 4 << "r2"
                                                         << "r4";
    QTest::newRow("drag the playing row down") << "drag" << QList<int>{1} << 4 << "r2"
                                               << "r4";
    QTest::newRow("drag the next row above the playing one") << "drag" << QList<int>{3} << 0 << "r2"
                                                             << "r4";
    // The two dropped files add rows, making seven, and both markers keep their names.
    QTest::newRow("drop files") << "drop" << QList<int>{} << -1 << "r2"
                                << "r4";
}

// Markers are checked by the name of the row they point at, so a marker that shifts index along
// with its row still passes.
void TstPlaylistDrops::markersStayOnTheirRows() {
    QFETCH(QString, edit);
    QFETCH(QList<int>, selected);
    QFETCH(int, target);
    QFETCH(QString, current);
    QFETCH(QString, next);
    TListView* pl = m_w->lstPlayList;
    // The fixture's files do not exist: once they are checked, their marks are taken
    // off, so that only the markers decide the colours here.
    QCoreApplication::processEvents();
    // The marks are cleared only once the file check is idle, so a result arriving late cannot
    // mark a row again.
    QTRY_VERIFY(!m_w->FileCheck()->Busy());
    QCoreApplication::processEvents();
    for (int i = 0; i < pl->RowCount(); ++i)
        m_w->MarkRowFailed(pl->Row(i), false);
    // The indexes are set directly: r2 is playing and r4 is next.
    m_w->CurrentIndex = 1;
    m_w->NextIndex = 3;
    Select(pl, selected);
    if (edit == QStringLiteral("delete")) {
        // The key goes through the list's own key handling, the same path the operator's Delete
        // key takes.
        QTest::keyClick(pl, Qt::Key_Delete);
    } else if (edit == QStringLiteral("drag")) {
        m_w->lstPlayListDragDrop(pl, RowPoint(pl, target));
    } else {
        QStringList files;
        QList<QUrl> urls;
        // Empty files of two media extensions in the work folder; files that exist keep their new
        // rows from being marked failed.
        for (const char* name : {"a.mp4", "b.mkv"}) {
            files << m_dir->filePath(QString::fromLatin1(name));
            QFile f(files.last());
            QVERIFY(f.open(QIODevice::WriteOnly));
            urls << QUrl::fromLocalFile(files.last());
        }
        QMimeData mime;
        mime.setUrls(urls);
        QVERIFY(m_w->HandleFileDrop(&mime));
        QCOMPARE(pl->RowCount(), 7);
    }
    // Any index out of range, -1 included, maps to an empty name, which matches "" in the table
    // for no playing row.
    auto nameAt = [&](int index) {
        return index >= 0 && index < pl->RowCount() ? TListView::SubItem(pl->Row(index), 0)
                                                    : QString();
    };
    QCOMPARE(nameAt(m_w->CurrentIndex), current);
    QCOMPARE(nameAt(m_w->NextIndex), next);
    // Checks that "none" means exactly -1, not some other index outside the list.
    if (current.isEmpty())
        QCOMPARE(m_w->CurrentIndex, -1);
    // The colours follow: one green row (the playing one), one yellow row.
    for (int i = 0; i < pl->RowCount(); ++i) {
        // An invalid colour means the row is drawn with no marker colour; next is tested first, so
        // yellow is expected on the next row.
        const QColor colour = m_w->lstPlayListCustomDrawItem(i);
        const QString name = nameAt(i);
        if (name == next)
            QCOMPARE(colour, QColor(255, 255, 0));
        else if (name == current)
            QCOMPARE(colour, QColor(0, 128, 0));
        else
            QVERIFY2(!colour.isValid(), qPrintable(name));
    }
}

// A two-entry .pls file names one file that exists and one that does not.
void TstPlaylistDrops::importReplacesRowsAndMarkers() {
    const QString here = m_dir->filePath(QStringLiteral("here.mp4"));
    {
        QFile f(here);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString gone = m_dir->filePath(QStringLiteral("gone.mp4"));
    const QString pls = m_dir->filePath(QStringLiteral("list.pls"));
    {
        QFile f(pls);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[playlist]\nNumberOfEntries=2\nFile1=%1\nTitle1=here\nLength1=0\n"
                               "File2=%2\nTitle2=gone\nLength2=0\n")
                    .arg(here, gone)
                    .toUtf8());
    }
    m_w->CurrentIndex = 1;
    m_w->NextIndex = 3;
    // The file picker is replaced by a function returning the path, so no dialog opens.
    m_w->PickPlaylistToOpen = [pls] { return pls; };
    m_w->Abrir1Click();
    // The import runs without blocking, so the test waits until it is no longer running.
    QTRY_VERIFY_WITH_TIMEOUT(m_w->RunningImport() == nullptr, 30000);
    TListView* pl = m_w->lstPlayList;
    QCOMPARE(Names(pl), (QStringList{"here.mp4", "gone.mp4"}));
    // The playing row went with the old rows; the first imported row is next.
    QCOMPARE(m_w->CurrentIndex, -1);
    QCOMPARE(m_w->NextIndex, 0);
    // The missing file is marked as soon as it is known.
    QTRY_VERIFY_WITH_TIMEOUT(TfrmMain::RowFailed(pl->Row(1)), 30000);
    QVERIFY(!TfrmMain::RowFailed(pl->Row(0)));
}

// A caption dropped on a playlist row writes its one-based number into column 4: the caption at
// index 2 becomes "3".
void TstPlaylistDrops::linkCaptions() {
    TListView* captions = m_w->lstTextos;
    for (const char* who : {"Ana", "Luis", "Marta"}) {
        QTreeWidgetItem* row = captions->AddItem();
        captions->AddSubItem(row, QString::fromUtf8(who));
        captions->AddSubItem(row, QStringLiteral("Charla"));
        captions->AddSubItem(row, QString());
    }
    Select(captions, {2});
    m_w->lstPlayListDragDrop(captions, RowPoint(m_w->lstPlayList, 1));
    QCOMPARE(TListView::SubItem(m_w->lstPlayList->Row(1), 4), QStringLiteral("3"));
    captions->clearSelection();
    // With no caption selected, the link written is "0".
    m_w->lstPlayListDragDrop(captions, RowPoint(m_w->lstPlayList, 2));
    QCOMPARE(TListView::SubItem(m_w->lstPlayList->Row(2), 4), QStringLiteral("0"));
    // Other sources change nothing.
    m_w->lstPlayListDragDrop(m_w->lstJingles, RowPoint(m_w->lstPlayList, 0));
    QCOMPARE(m_w->lstPlayList->RowCount(), 5);
    QCOMPARE(TListView::SubItem(m_w->lstPlayList->Row(0), 4), QString());
}

// Four files, one of them in Sub: c.txt is not a media file, and a.MKV is listed despite its
// upper-case extension.
void TstPlaylistDrops::filesFromTheExplorer() {
    const QString root = m_dir->filePath(QStringLiteral("media"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/Sub")));
    for (const char* f : {"b.mp4", "c.txt", "a.MKV", "Sub/d.mov"}) {
        QFile file(root + QLatin1Char('/') + QString::fromUtf8(f));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    m_w->txtRootFolder->setText(root);
    QTreeWidget* tree = m_w->lstExplorer;
    // The sub-folder first, then the media files; c.txt is never listed.
    QCOMPARE(tree->topLevelItemCount(), 3);
    QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Sub"));
    tree->expandItem(tree->topLevelItem(0));
    QCOMPARE(tree->topLevelItem(0)->childCount(), 1);
    // The path is relative to the root folder and uses a forward slash.
    QCOMPARE(TreeNodePath(tree->topLevelItem(0)->child(0)), QStringLiteral("Sub/d.mov"));
    // Only siblings of one folder are selected together: a node in another folder
    // takes the place of the earlier selection.
    tree->clearSelection();
    tree->topLevelItem(0)->setSelected(true);
    tree->topLevelItem(0)->child(0)->setSelected(true);
    // Selecting the child after its parent folder leaves only the child selected.
    QCOMPARE(tree->selectedItems(), QList<QTreeWidgetItem*>{tree->topLevelItem(0)->child(0)});
    // In selection order; the selected folder adds nothing.
    tree->clearSelection();
    tree->topLevelItem(2)->setSelected(true);
    tree->topLevelItem(0)->setSelected(true);
    tree->topLevelItem(1)->setSelected(true);
    // The two files are appended at rows 5 and 6 rather than inserted at the drop row; they follow
    // selection order, item 2 before item 1.
    m_w->lstPlayListDragDrop(tree, RowPoint(m_w->lstPlayList, 0));
    QCOMPARE(m_w->lstPlayList->RowCount(), 7);
    QCOMPARE(TListView::SubItem(m_w->lstPlayList->Row(5), 2),
             root + QLatin1Char('/') + tree->topLevelItem(2)->text(0));
    QCOMPARE(TListView::SubItem(m_w->lstPlayList->Row(6), 2),
             root + QLatin1Char('/') + tree->topLevelItem(1)->text(0));
}

int main(int argc, char** argv) {
    // A full QApplication is needed because the window under test is made of real widgets.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavoria 3 (beta)"));
    TstPlaylistDrops t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_playlistdrops.moc"
