// Building command APDUs: header, Lc or Le in short or extended form, data.
#pragma once
#include <cstdint>
#include <vector>

namespace Ulvex {

class CApdu {
public:
    CApdu(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2) : m_bytes{cla, ins, p1, p2} {}
    // Lc and data: one byte while length <= shortMax, else 00 Lhi Llo.
    CApdu& Data(const unsigned char* data, unsigned int length, unsigned int shortMax = 255);
    // Lc always extended (00 Lhi Llo).
    CApdu& DataExt(const unsigned char* data, unsigned int length) { return Data(data, length, 0); }
    // Appends raw bytes (a short Lc given by the caller, data).
    CApdu& Raw(std::initializer_list<unsigned char> bytes);
    CApdu& Raw(const unsigned char* data, unsigned int length);
    // Le: one byte below 256, else 00 Lhi Llo.
    CApdu& Le(unsigned int length);
    const unsigned char* data() const { return m_bytes.data(); }
    unsigned int size() const { return static_cast<unsigned int>(m_bytes.size()); }
    std::vector<unsigned char>& bytes() { return m_bytes; }
    ~CApdu();

private:
    std::vector<unsigned char> m_bytes;
};

}  // namespace Ulvex
