/*
 * Formats one integer or one text with a printf-style format that is checked first, so that a
 * format cannot make snprintf read arguments that were not passed. parse splits the format into
 * literal pieces and conversions; formatInt and formatText then count the conversions and check
 * their kind. A format that fails parsing or these checks is returned unchanged. Integers go
 * through snprintf, texts through textConversion.
 */
#include "platform/ui/CheckedFormat.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace ulvex {
namespace ui {

namespace {

// One piece of a format: literal text, or a conversion in its normalised form.
struct Piece {
    bool conversion = false;
    std::string text;  // literal text ("%%" already undone), or the conversion without length and kind
    char kind = 0;     // 'd', 'i', 'u', 's' ('@' is read as 's')
};

size_t digits(const std::string& f, size_t i, size_t* count) {
    size_t n = 0;
    while (i + n < f.size() && f[i + n] >= '0' && f[i + n] <= '9') n++;
    *count = n;
    return i + n;
}

// Splits format into pieces; nullopt when it holds anything but literal text, "%%" and
// conversions of the accepted forms.
std::optional<std::vector<Piece>> parse(const std::string& f) {
    // The list starts with an empty literal and gains another after each conversion, so
    // pieces.back() is a literal whenever text is appended.
    std::vector<Piece> pieces(1);
    size_t i = 0;
    while (i < f.size()) {
        if (f[i] != '%') {
            pieces.back().text += f[i++];
            continue;
        }
        if (i + 1 < f.size() && f[i + 1] == '%') {
            pieces.back().text += '%';
            i += 2;
            continue;
        }
        size_t j = i + 1;
        std::string spec = "%";
        while (j < f.size() && std::strchr("-+ 0#", f[j]) && f[j] != '\0') spec += f[j++];
        size_t n;
        size_t end = digits(f, j, &n);
        // At most three digits keep the width to 999, which the buffer in apply relies on; the
        // precision is held to the same limit below.
        if (n > 3) return std::nullopt;
        spec.append(f, j, end - j);
        j = end;
        if (j < f.size() && f[j] == '.') {
            end = digits(f, j + 1, &n);
            if (n > 3) return std::nullopt;
            spec.append(f, j, end - j);
            j = end;
        }
        // The lengths h, hh, l and ll are accepted but dropped: formatInt passes a long long and
        // adds ll itself, so %hhd prints 300 as 300.
        std::string length;
        while (j < f.size() && (f[j] == 'h' || f[j] == 'l') && length.size() < 2) length += f[j++];
        if (length.size() == 2 && length[0] != length[1]) return std::nullopt;
        if (j >= f.size()) return std::nullopt;
        char kind = f[j];
        if (kind == '@') kind = 's';
        if (!std::strchr("dius", kind)) return std::nullopt;
        if (kind == 's' && (!length.empty() || spec.find_first_of("+ 0#") != std::string::npos)) return std::nullopt;
        Piece p;
        p.conversion = true;
        p.text = spec;
        p.kind = kind;
        pieces.push_back(p);
        pieces.emplace_back();
        i = j + 1;
    }
    return pieces;
}

template <class T>
std::string apply(const std::string& spec, T value) {
    char buf[1200];  // room for the widest accepted width (999)
    int n = std::snprintf(buf, sizeof buf, spec.c_str(), value);
    // snprintf returns the length it wanted to write, so the copy is capped at what the buffer
    // holds.
    return n < 0 ? std::string() : std::string(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

std::string textConversion(const std::string& spec, const std::string& text) {
    // Width and precision are applied by hand: the text may be longer than any fixed buffer.
    bool left = spec.find('-') != std::string::npos;
    size_t width = 0, precision = std::string::npos;
    size_t dot = spec.find('.');
    // For %-5.3s, w is "-5" and the precision is 3: "abcdef" gives "abc" followed by two spaces.
    std::string w = spec.substr(1, dot == std::string::npos ? std::string::npos : dot - 1);
    for (char c : w)
        if (c >= '0' && c <= '9') width = width * 10 + (c - '0');
    // Without a dot the precision stays npos and substr keeps the whole text. Width and precision
    // count bytes, not characters.
    if (dot != std::string::npos) precision = std::strtoul(spec.c_str() + dot + 1, nullptr, 10);
    std::string s = text.substr(0, precision);
    if (s.size() >= width) return s;
    std::string pad(width - s.size(), ' ');
    return left ? s + pad : pad + s;
}

}  // namespace

std::string formatInt(const std::string& format, long long n) {
    auto pieces = parse(format);
    if (!pieces) return format;
    int conversions = 0;
    for (const Piece& p : *pieces)
        if (p.conversion) conversions++;
    if (conversions != 1) return format;
    std::string out;
    // The value is printed at its full width whatever length the format named; with %u, -1 comes
    // out as 18446744073709551615.
    for (const Piece& p : *pieces) {
        if (!p.conversion) out += p.text;
        else if (p.kind == 's') return format;
        else if (p.kind == 'u') out += apply(p.text + "llu", static_cast<unsigned long long>(n));
        else out += apply(p.text + "lld", n);
    }
    return out;
}

std::string formatText(const std::string& format, const std::string& text) {
    auto pieces = parse(format);
    if (!pieces) return format;
    int conversions = 0;
    for (const Piece& p : *pieces)
        if (p.conversion) conversions++;
    // No conversion at all is accepted here, unlike in formatInt: "100%%" gives "100%".
    if (conversions > 1) return format;
    std::string out;
    for (const Piece& p : *pieces) {
        if (!p.conversion) out += p.text;
        else if (p.kind != 's') return format;
        else out += textConversion(p.text, text);
    }
    return out;
}

}  // namespace ui
}  // namespace ulvex
