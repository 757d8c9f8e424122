#include "CertItem.h"

namespace {

const char kPemBegin[] = "-----BEGIN CERTIFICATE-----";
const char kPemEnd[] = "-----END CERTIFICATE-----";
constexpr size_t kLine = 64;

// The Base64 between the PEM lines (to the end when the closing line is missing), else the whole item.
std::string Unarmour(const char* text, size_t length) {
    std::string item(text, length);
    const size_t begin = item.find(kPemBegin);
    if (begin == std::string::npos) return item;
    const size_t from = begin + sizeof kPemBegin - 1;
    const size_t end = item.find(kPemEnd, from);
    return item.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// A line feed after every full 64 characters, unless the text is already broken into lines there.
std::string BreakLines(const std::string& item) {
    if (item.size() <= kLine || item[kLine] == '\n' || item[kLine] == '\r') return item;
    std::string out;
    out.reserve(item.size() + item.size() / kLine);
    for (size_t at = 0; at < item.size(); at += kLine) {
        out.append(item, at, kLine);
        if (at + kLine <= item.size()) out += '\n';
    }
    return out;
}

}  // namespace

std::string CertItemBase64(const char* text, size_t length) { return BreakLines(Unarmour(text, length)); }
