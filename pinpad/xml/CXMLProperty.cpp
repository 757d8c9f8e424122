/*
 * Reads one attribute from its name="value" text and writes it back. ParsePair scans a span,
 * stores what it finds through SetName and SetValue and reports how far it got; SetPropData runs
 * it over a zero-terminated text. AppendText builds the written form, which GetProperData checks
 * for size and copies to a raw buffer.
 */
#include "xml/CXMLProperty.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "xml/XmlScan.h"

using namespace xmlmodel;

CXMLProperty::CXMLProperty() : m_value(nullptr), m_next(nullptr) { m_name[0] = 0; }

CXMLProperty::~CXMLProperty() { std::free(m_value); }

void CXMLProperty::SetName(const char* text, int length) { CopyField(m_name, kNameSize, text, length); }

// The old value is freed before text is read, so text must not point into it. With a length of 0
// or less, a non-NULL text gives an empty value, not a missing one.
void CXMLProperty::SetValue(const char* text, int length) {
    std::free(m_value);
    m_value = nullptr;
    if (!text) return;
    const size_t n = length > 0 ? strnlen(text, static_cast<size_t>(length)) : 0;
    m_value = static_cast<char*>(std::malloc(n + 1));
    if (!m_value) throw std::bad_alloc();
    std::memcpy(m_value, text, n);
    m_value[n] = 0;
}

bool CXMLProperty::ParsePair(const char* text, size_t length, size_t& consumed) {
    size_t p = 0;
    while (p < length && IsBlank(text[p])) p++;
    // Failures that set no nearer end use up the whole span, so a caller stepping by consumed
    // reaches its end.
    consumed = length;
    if (p == length) return false;
    const size_t eq = FindFirst(text, p, length, '=');
    if (eq == npos) return false;
    size_t q = eq + 1;
    while (q < length && IsBlank(text[q])) q++;
    if (q == length) return false;
    const char quote = text[q];
    if (quote != '"') {
        // Single-quoted or bare values are not accepted: skip the value and drop the pair.
        const size_t stop = quote == '\'' ? FindFirst(text, q + 1, length, '\'') : q;
        // For a='x y' b="1" the closing quote is at 6, so consumed becomes 7 and b can still be
        // read.
        size_t next = stop == npos ? length : stop + 1;
        while (next < length && !IsBlank(text[next])) next++;
        consumed = next;
        return false;
    }
    const size_t close = FindFirst(text, q + 1, length, '"');
    if (close == npos) return false;
    size_t nameBegin = p, nameEnd = eq;
    Trim(text, nameBegin, nameEnd);
    // Clamped before the cast to int: a 60-byte name is passed as 50, of which SetName keeps 49.
    SetName(text + nameBegin, static_cast<int>(nameEnd - nameBegin < kNameSize ? nameEnd - nameBegin : kNameSize));
    const size_t valueLength = close - q - 1;
    if (valueLength > static_cast<size_t>(INT32_MAX)) return false;
    SetValue(text + q + 1, static_cast<int>(valueLength));
    consumed = close + 1;
    return true;
}

int CXMLProperty::SetPropData(const char* text) {
    if (!text) return 0;
    size_t consumed = 0;
    return ParsePair(text, std::strlen(text), consumed) ? 1 : 0;
}

void CXMLProperty::AppendText(std::string& out) const {
    out.append(m_name).append("=\"");
    if (m_value) out.append(m_value);
    out.push_back('"');
}

int CXMLProperty::GetProperData(char* out) const {
    if (!out) return 0;
    std::string text;
    AppendText(text);
    if (text.size() > kMaxNodeText) return 0;
    std::memcpy(out, text.data(), text.size());
    return static_cast<int>(text.size());
}
