// Decides each edit of a text field before it takes effect (typing, pasting, dropping,
// programmatic insertion).
#pragma once
#include <QString>

#include "platform/ui/UiApi.h"

namespace ulvex {
namespace ui {

// A selection: start and length in UTF-16 units (QString positions).
struct TextRange {
    int location = 0;
    int length = 0;
};

class ULVEX_UI_API Formatter {
public:
    virtual ~Formatter();

    // partial: the field's whole text as the edit would leave it; proposed: the selection after
    // the edit (length 0: the insertion point); original and originalSelection: the field before.
    // True accepts the edit. False refuses it, unless the formatter changed partial (and
    // proposed): then the field shows that text and selection instead.
    virtual bool isPartialStringValid(QString& partial, TextRange& proposed, const QString& original,
                                      TextRange originalSelection) = 0;
};

// A formatter with a most number of characters, a most number of UTF-8 bytes and a set of
// allowed characters. An edit with a character outside the set is refused. An edit that is too
// long keeps as much of the newly inserted text, from its beginning, as fits, and never keeps half
// of a surrogate pair; an edit of which nothing fits (a key typed into a full field) is refused,
// and so is a too-long edit of multi-byte text unless cutMultiByteText is set.
class ULVEX_UI_API LimitFormatter : public Formatter {
public:
    LimitFormatter();
    void setMaximumLength(int characters) { m_maxLength = characters; }
    int maximumLength() const { return m_maxLength; }
    void setMaximumSize(int bytes) { m_maxSize = bytes; }
    int maximumSize() const { return m_maxSize; }
    // Allowed characters as an inclusive range of code units; the default is printable ASCII
    // (space to tilde).
    void setAllowedRange(char16_t first, char16_t last) { m_first = first; m_last = last; }
    // Whether a too-long edit holding characters of more than one UTF-8 byte is cut like one of
    // single-byte characters (true) or refused (false, the default).
    void setCutMultiByteText(bool cut) { m_cutMultiByte = cut; }

    bool isPartialStringValid(QString& partial, TextRange& proposed, const QString& original,
                              TextRange originalSelection) override;

private:
    bool fits(const QString& text) const;
    int m_maxLength;
    int m_maxSize;
    char16_t m_first = 0x20, m_last = 0x7E;
    bool m_cutMultiByte = false;
};

}  // namespace ui
}  // namespace ulvex
