#pragma once
// How long a caption's field may be: a lower third shows a name, a title and a
// line of details, never a page. The window's editor and the remote control both
// refuse a longer field, so the list never holds texts whose drawing and saving
// would grow with them.
#include <QList>
#include <QString>

constexpr int kMaxCaptionFieldLength = 500;

// The length of a field in characters (code points: an emoji counts once).
inline qsizetype CaptionFieldLength(const QString& text) {
    return text.toUcs4().size();
}

inline bool CaptionFieldTooLong(const QString& text) {
    return CaptionFieldLength(text) > kMaxCaptionFieldLength;
}
