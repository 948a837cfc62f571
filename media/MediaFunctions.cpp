/*
 * Classifies media files by extension, measures ".mp3" lengths through BASS and builds list rows
 * from them, refusing names that hold line breaks. Every folder listing goes through ListFolder,
 * which reads a directory with opendir, sorts the names with SortByName and stats each entry
 * before a filter lambda sees it; the folder functions differ only in that lambda. AddFolderFiles
 * hands each kept file to AddMediaFile, which completes the row with MakeMediaFileRow before
 * appending it. List tables are written into an INI section named after the list view and read
 * back by ReadListTable, which clamps the stored counts, and FillListTable, which appends the
 * rows.
 */
#include "media/MediaFunctions.h"

#include "audio/AudioLayer.h"
#include "media/TIniDocument.h"
#include "media/TavoriaError.h"
#include "media/TextFile.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QVarLengthArray>
#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

// The order matters: a row's image index is the position here, and index 0 (".mp3") is the only
// type measured for its length.
const std::array<QString, 6> MediaExtensions = {QStringLiteral(".mp3"),  QStringLiteral(".mp4"),
                                                QStringLiteral(".webm"), QStringLiteral(".mkv"),
                                                QStringLiteral(".mov"),  QStringLiteral(".mpg")};

int MediaExtensionIndex(const QString& path) {
    const qsizetype slash =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QDir::separator()));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot before the last separator belongs to a folder name, so "a.b/clip" gives -1.
    if (dot < 0 || dot < slash)
        return -1;
    // Compared in lower case, so "CLIP.MP3" matches index 0.
    const QString ext = path.mid(dot).toLower();
    for (size_t i = 0; i < MediaExtensions.size(); ++i)
        if (ext == MediaExtensions[i])
            return int(i);
    return -1;
}

QString SecondsToHms(double seconds) {
    // A NaN or infinite length shows as "00:00:00".
    if (!std::isfinite(seconds))
        seconds = 0;
    // nearbyint rounds halves to the even neighbour in the default rounding mode.
    const double rounded = std::clamp(std::nearbyint(seconds), 0.0, 1e15);
    // The clamp keeps this cast within long long and shows negatives as zero; 3661.5 rounds to the
    // even 3662, giving "01:01:02".
    const long long whole = static_cast<long long>(rounded);
    const long long h = whole / 3600, m = (whole / 60) % 60, s = whole % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
}

QString SecondsText(double seconds) {
    // Zero is spelled exactly "0", the text MeasureUnmeasuredRows looks for; other values follow
    // the default locale's decimal separator.
    if (seconds == 0)
        return QStringLiteral("0");
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(seconds, 'g', 15);
}

double MediaDurationSeconds(const QString& path) {
    const QByteArray file = path.toUtf8();
    // Tried first as a stream, then as a tracker module; the prescan flags ask BASS to scan the
    // whole file for an exact length.
    DWORD handle =
        BASS_StreamCreateFile(0, file.constData(), 0, 0, BASS_UNICODE | BASS_STREAM_PRESCAN);
    if (!handle)
        handle = BASS_MusicLoad(0, file.constData(), 0, 0, BASS_UNICODE | BASS_MUSIC_PRESCAN, 0);
    if (!handle)
        return 0;
    const QWORD bytes = BASS_ChannelGetLength(handle, BASS_POS_BYTE);
    // A byte length of -1 means BASS could not tell it; it counts as 0.
    const double seconds = bytes == QWORD(-1) ? 0.0 : BASS_ChannelBytes2Seconds(handle, bytes);
    BASS_StreamFree(handle);
    // Under one second counts as unmeasured: the row keeps "0" and a later MeasureUnmeasuredRows
    // call tries it again.
    return seconds >= 1.0 ? seconds : 0.0;
}

bool HasLineBreak(const QString& text) {
    // A lone \r counts as well, since it would split a line of config.ini as \n does.
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

namespace {
// The name as a message shows it: its line breaks written as \r and \n.
QString ShownWithBreaks(const QString& path) {
    QString shown = path;
    // A name "a", line feed, "b" is shown as a\nb, keeping the message on one line.
    shown.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    shown.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return shown;
}
} // namespace

void CheckFolderName(const QString& folder) {
    if (HasLineBreak(folder))
        throw TavoriaError(
            QStringLiteral(
                "No se puede usar la carpeta \"%1\": el nombre contiene un salto de línea")
                .arg(ShownWithBreaks(folder)));
}

QTreeWidgetItem* MakeMediaFileRow(const QString& path, const TListView* list) {
    const int ext = MediaExtensionIndex(path);
    // The extension is checked before the line break, so a file of unknown type with a break in
    // its name is ignored rather than refused.
    if (ext < 0 || !list)
        return nullptr;
    if (HasLineBreak(path))
        throw TavoriaError(
            QStringLiteral("No se puede añadir \"%1\": el nombre contiene un salto de línea")
                .arg(ShownWithBreaks(path)));
    // Types other than ".mp3" get 0, shown as "00:00:00" with the seconds text "0".
    const double seconds = ext == 0 ? MediaDurationSeconds(path) : 0.0;
    // Sub-items: file name, "hh:mm:ss", full path, seconds text and an empty fifth one; the
    // extension index is passed as the row's image.
    return list->MakeRow(
        {QFileInfo(path).fileName(), SecondsToHms(seconds), path, SecondsText(seconds), QString()},
        ext);
}

void MeasureUnmeasuredRows(TListView* list) {
    for (int i = 0; i < list->RowCount(); ++i) {
        QTreeWidgetItem* row = list->Row(i);
        // Rows with fewer than four sub-items or a seconds text other than exactly "0" are left
        // alone, and so are paths that are not ".mp3".
        if (TListView::SubItemCount(row) < 4 ||
            TListView::SubItem(row, MediaColumn::Seconds) != QStringLiteral("0"))
            continue;
        const QString path = TListView::SubItem(row, MediaColumn::Path);
        if (MediaExtensionIndex(path) != 0)
            continue;
        const double seconds = MediaDurationSeconds(path);
        // A file still under one second keeps "0" and is tried again on the next call.
        if (seconds <= 0)
            continue;
        list->SetSubItem(row, MediaColumn::Duration, SecondsToHms(seconds));
        list->SetSubItem(row, MediaColumn::Seconds, SecondsText(seconds));
    }
}

void AddMediaFile(const QString& path, TListView* list) {
    // The row is complete before it joins the list, which then announces it.
    if (QTreeWidgetItem* row = MakeMediaFileRow(path, list))
        list->AppendRows({row});
}

void SortByName(QStringList& names) {
    // Windows lists a folder in this order whatever the file system keeps; a fixed
    // collation keeps the order the same on every desk (the C locale would turn
    // numeric mode off).
    QCollator collator{QLocale(QLocale::Spanish, QLocale::Spain)};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    // Each name's sort key is computed once rather than at every comparison; the index leads back
    // to the original string.
    std::vector<std::pair<QCollatorSortKey, qsizetype>> keys;
    keys.reserve(size_t(names.size()));
    for (qsizetype i = 0; i < names.size(); ++i)
        keys.emplace_back(collator.sortKey(names[i]), i);
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        const int c = a.first.compare(b.first);
        // Names equal to the collation ("a", "A") keep one fixed order too.
        return c != 0 ? c < 0 : names[a.second] < names[b.second];
    });
    QStringList sorted;
    sorted.reserve(names.size());
    for (const auto& k : keys)
        sorted.push_back(names[k.second]);
    names = std::move(sorted);
}

namespace {

// Lists a folder in name order (SortByName), calling f(name, stat, full path).
template <typename F> void ListFolder(const QString& folder, F f) {
    // opendir would read the name only up to a NUL and list another folder.
    if (folder.contains(QChar(0)))
        return;
    // The native bytes of the folder also build each entry's full path below, so stat sees the
    // same spelling opendir did.
    const QByteArray native = QFile::encodeName(folder);
    DIR* dir = opendir(native.constData());
    if (!dir)
        return;
    QStringList names;
    while (dirent* entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        names.push_back(QFile::decodeName(name));
    }
    // All names are read and the directory closed before sorting, so f runs in name order after
    // the directory is closed.
    closedir(dir);
    SortByName(names);
    for (const QString& name : names) {
        // stat follows links, so a link is seen as what it points to; an entry that vanished or
        // whose target is missing is skipped.
        struct stat st {};
        const QByteArray full = native + '/' + QFile::encodeName(name);
        if (stat(full.constData(), &st) != 0)
            continue;
        f(name, st, full);
    }
}

} // namespace

void AddFolderFiles(const QString& folder, TListView* list) {
    const QString base = OutputPath(folder, QString());
    QStringList files;
    // "The archive attribute alone": a regular, readable, writable, non-hidden file.
    ListFolder(folder, [&](const QString& name, const struct stat& st, const QByteArray& full) {
        if (!S_ISREG(st.st_mode) || name.startsWith(QLatin1Char('.')))
            return;
        if (access(full.constData(), R_OK | W_OK) != 0)
            return;
        // access() says yes to everything for root: look at the mode bits too.
        if ((st.st_mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR))
            return;
        // Only names are gathered here; rows are added afterwards, each in its own try, so a
        // refused name skips only itself.
        files.push_back(name);
    });
    QStringList refused;
    for (const QString& name : files) {
        try {
            AddMediaFile(base + name, list);
        } catch (const TavoriaError& e) {
            refused << e.message();
        }
    }
    // The other files are listed; the refused ones are reported together.
    if (!refused.isEmpty())
        throw TavoriaError(refused.join(QLatin1Char('\n')));
}

// Names are appended to what strings already holds; the list is not cleared first.
void ListSubfolders(const QString& folder, QStringList& strings) {
    ListFolder(folder, [&](const QString& name, const struct stat& st, const QByteArray&) {
        if (S_ISDIR(st.st_mode) && !name.startsWith(QLatin1Char('.')))
            strings.push_back(name);
    });
}

QString FindSubfolderIgnoringCase(const QString& folder, const QString& name) {
    const QString base = OutputPath(folder, QString());
    // The exact spelling costs one check; only when it is not a folder is the whole folder listed.
    if (QFileInfo(base + name).isDir())
        return base + name;
    QString found;
    ListFolder(folder, [&](const QString& entry, const struct stat& st, const QByteArray&) {
        // The first case-insensitive match in name order wins, so "Music" is found for "music".
        if (found.isEmpty() && S_ISDIR(st.st_mode) && entry.compare(name, Qt::CaseInsensitive) == 0)
            found = entry;
    });
    // Without a match the name is returned as given, a path that does not exist.
    return base + (found.isEmpty() ? name : found);
}

QString DequotedString(const QString& text) {
    if (text.size() < 2 || !text.startsWith(QLatin1Char('\'')) || !text.endsWith(QLatin1Char('\'')))
        return text;
    const QString inner = text.mid(1, text.size() - 2);
    QString out;
    // Set after an apostrophe was left out, so one right after it is kept: three in a row give
    // one, and "'it''s'" gives "it's" while "'a'b'" gives "ab".
    bool droppedPrevious = false;
    for (const QChar c : inner) {
        if (c == QLatin1Char('\'')) {
            if (droppedPrevious) {
                out += c; // the second apostrophe of a doubled pair stays
                droppedPrevious = false;
            } else {
                droppedPrevious = true;
            }
            continue;
        }
        droppedPrevious = false;
        out += c;
    }
    return out;
}

QStringList ListMediaEntries(const QString& folder) {
    QStringList names;
    ListFolder(folder, [&](const QString& name, const struct stat& st, const QByteArray&) {
        // A leading "." hides a file as it hides a folder (the "._" companions that
        // macOS leaves on USB sticks among them): neither is listed.
        if (name.startsWith(QLatin1Char('.')))
            return;
        // A link to a folder lists as a folder; a regular file needs a known extension, and other
        // kinds such as devices or sockets are left out.
        if (S_ISDIR(st.st_mode)) {
            names.push_back(name);
        } else if (S_ISREG(st.st_mode) && MediaExtensionIndex(name) >= 0) {
            names.push_back(name);
        }
    });
    return names;
}

QString TreeNodePath(const QTreeWidgetItem* node) {
    QStringList parts;
    // Walks up to the top-level item, prepending each column-0 text, so the top item's text comes
    // first.
    for (const QTreeWidgetItem* n = node; n; n = n->parent())
        parts.prepend(n->text(0));
    QString path;
    for (int i = 0; i < parts.size(); ++i) {
        path += parts[i];
        // "/" with a child "media" gives "/media", not "//media".
        if (i + 1 < parts.size() && !path.endsWith(QDir::separator()))
            path += QDir::separator();
    }
    return path;
}

namespace {
// The most columns a read table may claim; a larger "totalX" is cut to this.
constexpr int MaxListColumns = 64;

// A key of a list table ("iconindex" or "celda" and numbers) built on the stack.
class TableKey {
public:
    // The 32-character inline buffer holds either prefix plus two numbers, so building keys needs
    // no heap allocation.
    explicit TableKey(const char* prefix) {
        while (*prefix)
            m_buf.push_back(QLatin1Char(*prefix++));
    }
    qsizetype Size() const { return m_buf.size(); }
    void Truncate(qsizetype size) { m_buf.resize(size); }
    // Digits come out least significant first and are copied back reversed; negating through
    // unsigned keeps the most negative int well defined, so -12 gives "-12".
    void AppendNumber(int n) {
        char digits[12];
        int k = 0;
        unsigned v = n < 0 ? 0u - unsigned(n) : unsigned(n);
        do {
            digits[k++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        if (n < 0)
            m_buf.push_back(QLatin1Char('-'));
        while (k > 0)
            m_buf.push_back(QLatin1Char(digits[--k]));
    }
    // The view points into m_buf and holds only until the key changes again.
    QStringView View() const { return QStringView(m_buf.constData(), m_buf.size()); }

private:
    QVarLengthArray<QChar, 32> m_buf;
};

// The returned view lasts only until the next call with the same buffer.
QStringView Number(TableKey& buffer, int n) {
    buffer.Truncate(0);
    buffer.AppendNumber(n);
    return buffer.View();
}
} // namespace

void SaveListTable(TListView* listView, const QString& fileName) {
    TIniDocument ini(fileName);
    SaveListTable(listView, ini);
    // The whole table is written into the document first, then the file is saved once.
    ini.Update();
}

void SaveListTable(TListView* listView, TIniDocument& ini) {
    TIniDocument::SectionWriter table = ini.Writer(listView->objectName());
    const int x = listView->columnCount();
    const int y = listView->RowCount();
    TableKey icon("iconindex"), cell("celda"), number("");
    for (int i = 0; i < y; ++i) {
        const QTreeWidgetItem* row = listView->Row(i);
        // Truncating back to the prefix length (9 for "iconindex", 5 for "celda") reuses one
        // buffer per key kind; row 3, cell 2 gives "celda32".
        icon.Truncate(9);
        icon.AppendNumber(i);
        table.Write(icon.View(), Number(number, TListView::SubItemImage(row)));
        cell.Truncate(5);
        cell.AppendNumber(i);
        // The end of "celda<i>", so each cell replaces only its column number.
        const qsizetype rowKey = cell.Size();
        // A sub-item the row does not have is skipped.
        const int have = std::min(TListView::SubItemCount(row), x + 1);
        // This allows one sub-item beyond columnCount(): a five-column view keeps up to six cells
        // a row.
        for (int j = 0; j < have; ++j) {
            cell.Truncate(rowKey);
            cell.AppendNumber(j);
            table.Write(cell.View(), TListView::SubItem(row, j));
        }
    }
    // The counts are written after the rows and read first on load.
    table.Write(u"totalY", Number(number, y));
    table.Write(u"totalX", Number(number, x));
}

void LoadListTable(TListView* listView, const QString& fileName) {
    const TIniDocument ini(fileName);
    LoadListTable(listView, ini);
}

void LoadListTable(TListView* listView, const TIniDocument& ini) {
    FillListTable(listView, ReadListTable(ini, listView->objectName()));
}

ListTableRows ReadListTable(const TIniDocument& ini, const QString& section) {
    TIniDocument::SectionReader table = ini.Reader(section);
    // A hand-edited table cannot make the desk build millions of empty rows: every
    // stored row has at least its "iconindex" key, and no list has more than a few
    // dozen columns.
    const int entries = table.EntryCount();
    const int x =
        std::clamp(ini.ReadInteger(section, QStringLiteral("totalX"), 0), 0, MaxListColumns);
    // With "totalY=1000000" and 40 entries in the section, at most 40 rows are read.
    const int y = std::clamp(ini.ReadInteger(section, QStringLiteral("totalY"), 0), 0, entries);
    ListTableRows rows;
    rows.cells.reserve(y);
    rows.images.reserve(y);
    TableKey icon("iconindex"), cell("celda");
    QStringView value;
    for (int i = 0; i < y; ++i) {
        // Asked in the order the table is written: the image, then the cells.
        icon.Truncate(9);
        icon.AppendNumber(i);
        int image = -1;
        // A missing or non-numeric "iconindex" leaves -1, no image.
        if (table.Find(icon.View(), value) && !TIniDocument::ParseInteger(value, image))
            image = -1;
        QStringList cells;
        cells.reserve(x);
        cell.Truncate(5);
        cell.AppendNumber(i);
        const qsizetype rowKey = cell.Size();
        for (int j = 0; j < x; ++j) {
            cell.Truncate(rowKey);
            cell.AppendNumber(j);
            // A missing cell reads as a null string, so every row has exactly x cells.
            cells.push_back(table.Find(cell.View(), value) ? value.toString() : QString());
        }
        rows.cells.push_back(std::move(cells));
        rows.images.push_back(image);
    }
    return rows;
}

void FillListTable(TListView* listView, const ListTableRows& rows) {
    QList<QTreeWidgetItem*> items;
    items.reserve(rows.cells.size());
    for (qsizetype i = 0; i < rows.cells.size(); ++i)
        items.push_back(listView->MakeRow(rows.cells[i], rows.images.value(i, -1)));
    // All rows join in one AppendRows call, after any rows the view already holds.
    listView->AppendRows(items);
}
