/*
 * Free functions behind the caption list: the editor button's caption, a length test by grapheme,
 * column widths, line-break folding for caption fields and the marquee file, and the rules that
 * renumber a playlist row's 1-based caption link when caption rows are deleted, inserted or moved.
 * The three link updaters share LinkedRow and LinkToRow. A link that is not a number therefore
 * passes through them unchanged, while CaptionRowForLink raises an error for it.
 */
#include "app/CaptionLogic.h"

#include "media/TavoriaError.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

QString CaptionEditorMode::ButtonText() const {
    return m_editing ? QStringLiteral("Edit") : QStringLiteral("Add");
}

bool CaptionTextLongEnough(const QString& text) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // Counting stops at two boundaries, so a long text costs at most two steps. toNextBoundary
    // returns -1 at the end, so a one-grapheme text such as a single emoji gives 1.
    while (count < 2 && graphemes.toNextBoundary() != -1)
        ++count;
    return count >= 2;
}

std::array<int, 3> CaptionColumnWidths(int width) {
    // Example: width 400 gives 133, so the columns are 133, 133 and 108. Width 60 gives 20 and a
    // details width clamped to 0.
    const int third = int(std::lround(width / 3.0));
    return {third, third, std::max(0, third - 25)};
}

int CaptionRowForLink(const QString& link, int rowCount) {
    if (link.isEmpty())
        return -1;
    bool ok = false;
    const int n = link.trimmed().toInt(&ok);
    if (!ok) {
        // A long cell is shortened so the error box stays readable.
        const QString shown = link.size() > 40 ? link.left(40) + QChar(0x2026) : link;
        throw TavoriaError(
            QStringLiteral("El enlace de subtítulo \"%1\" no es un número entero").arg(shown));
    }
    // Example with 5 rows: link "3" gives 2, while "0", "-1" or "6" gives -1.
    return n >= 1 && n <= rowCount ? n - 1 : -1;
}

QString LinesJoined(const QString& text, QChar separator) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r')) {
            // A CR followed by LF counts as one break, so "a\r\nb" gets one separator, not two.
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            out += separator;
        } else if (c == QLatin1Char('\n') || c == QChar::LineSeparator ||
                   c == QChar::ParagraphSeparator) {
            out += separator;
        } else {
            out += c;
        }
    }
    return out;
}

QString MarqueeFileText(const QString& editorText) {
    return LinesJoined(editorText, QLatin1Char('\t'));
}

QString CaptionLine(const QString& text) {
    return LinesJoined(text, QLatin1Char(' '));
}

namespace {

// The 0-based caption row a link names in a list of rowCount rows, or -1.
int LinkedRow(const QString& link, int rowCount) {
    bool ok = false;
    const int n = link.trimmed().toInt(&ok);
    // A link that is not a number gives -1 here instead of throwing, so the updaters below leave
    // it unchanged.
    return ok && n >= 1 && n <= rowCount ? n - 1 : -1;
}

QString LinkToRow(int row) {
    return row < 0 ? QString() : QString::number(row + 1);
}

} // namespace

QString CaptionLinkAfterDeletion(const QString& link, int index, int rowsBefore) {
    const int row = LinkedRow(link, rowsBefore);
    // Links to rows above the deleted one keep their number. Example: deleting index 2 turns link
    // "4" (row 3) into "3" and link "3" into the empty text.
    if (row < 0 || row < index)
        return link;
    return row == index ? QString() : LinkToRow(row - 1);
}

QString CaptionLinkAfterInsertion(const QString& link, int first, int count, int rowsBefore) {
    const int row = LinkedRow(link, rowsBefore);
    // Example: inserting 2 rows at 1 turns link "2" (row 1) into "4", and link "1" (row 0) stays.
    if (row < 0 || row < first || count <= 0)
        return link;
    return LinkToRow(row + count);
}

QString CaptionLinkAfterMove(const QString& link, int from, int to, int rowCount) {
    const int row = LinkedRow(link, rowCount);
    if (row < 0 || from == to)
        return link;
    if (row == from)
        return LinkToRow(to);
    // Rows between the two positions shift one place toward the vacated slot. Example: a move from
    // 1 to 3 turns "3" (row 2) into "2" and "2" (the moved row) into "4".
    if (from < to && row > from && row <= to)
        return LinkToRow(row - 1);
    if (to < from && row >= to && row < from)
        return LinkToRow(row + 1);
    return link;
}
