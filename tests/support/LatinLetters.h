#pragma once
// Every text the window shows is Simplified Chinese; a Latin letter in a message is the system's
// or Qt's English text leaking through.
#include <QString>
#include <QStringList>

#include <algorithm>

inline bool hasLatinLetter(const QString &text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.isLetter() && c.script() == QChar::Script_Latin; });
}

// The first captured text that holds a Latin letter, or an empty text when none does.
inline QString firstWithLatinLetter(const QStringList &texts) {
    const auto found = std::find_if(texts.begin(), texts.end(), hasLatinLetter);
    return found == texts.end() ? QString() : *found;
}
