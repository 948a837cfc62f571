/*
 * Shifts the current and next markers through removals, inserts and moves of rows, leaving alone
 * any marker that named no row before the edit.
 */
#include "desk/PlaylistCursor.h"

namespace {
// A marker that named a row of a list of rows rows.
bool NamesRow(int marker, int rows) {
    return marker >= 0 && marker < rows;
}

// Example: moving row 1 to 4 pulls a marker on 3 up to 2, and the marker on 1 goes to 4.
int AfterMove(int marker, int from, int to, int rows) {
    if (!NamesRow(marker, rows))
        return marker;
    if (marker == from)
        return to;
    if (from < marker && marker <= to)
        return marker - 1;
    if (to <= marker && marker < from)
        return marker + 1;
    return marker;
}
} // namespace

void PlaylistCursor::RowRemoved(int index, int rowsLeft) {
    // The range check uses the count before the removal, so a marker on the old last row still
    // counts.
    const int rowsBefore = rowsLeft + 1;
    if (NamesRow(CurrentIndex, rowsBefore)) {
        if (CurrentIndex == index)
            CurrentIndex = -1;
        else if (CurrentIndex > index)
            --CurrentIndex;
    }
    // A removed next row leaves NextIndex on the row that slid into its place; only the last row
    // wraps: 5 rows, next 4 removed, rowsLeft 4 gives 0.
    if (NamesRow(NextIndex, rowsBefore)) {
        if (NextIndex > index)
            --NextIndex;
        else if (NextIndex == index && NextIndex >= rowsLeft)
            NextIndex = 0;
    }
}

void PlaylistCursor::RowsInserted(int first, int count, int rowsBefore) {
    if (count <= 0)
        return;
    if (NamesRow(CurrentIndex, rowsBefore) && CurrentIndex >= first)
        CurrentIndex += count;
    if (NamesRow(NextIndex, rowsBefore) && NextIndex >= first)
        NextIndex += count;
}

void PlaylistCursor::RowMoved(int from, int to, int rowCount) {
    if (from == to || !NamesRow(from, rowCount) || !NamesRow(to, rowCount))
        return;
    CurrentIndex = AfterMove(CurrentIndex, from, to, rowCount);
    NextIndex = AfterMove(NextIndex, from, to, rowCount);
}
