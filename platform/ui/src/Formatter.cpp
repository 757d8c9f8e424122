#include "platform/ui/Formatter.h"

#include <climits>

namespace ulvex {
namespace ui {

Formatter::~Formatter() = default;

LimitFormatter::LimitFormatter() : m_maxLength(INT_MAX), m_maxSize(INT_MAX) {}

bool LimitFormatter::fits(const QString& text) const {
    return text.toUtf8().size() <= m_maxSize && text.size() <= m_maxLength;
}

bool LimitFormatter::isPartialStringValid(QString& partial, TextRange& proposed, const QString& /*original*/,
                                          TextRange originalSelection) {
    for (QChar c : partial)
        if (c.unicode() < m_first || c.unicode() > m_last) return false;
    if (fits(partial)) return true;
    if (!m_cutMultiByte && partial.size() != partial.toUtf8().size()) return false;
    // Too long: drop the end of the inserted text, as little as needed, never between the two
    // halves of a surrogate pair.
    const int insertion = proposed.location;
    for (int i = insertion - 1; i >= originalSelection.location && i >= 0; i--) {
        if (i > 0 && partial.at(i).isLowSurrogate() && partial.at(i - 1).isHighSurrogate()) continue;
        QString rest = partial.left(i) + partial.mid(insertion);
        if (fits(rest)) {
            partial = rest;
            proposed = TextRange{i, 0};
            return false;
        }
    }
    return false;
}

}  // namespace ui
}  // namespace ulvex
