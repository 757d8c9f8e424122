/*
 * Wraps a stdio stream and loads a whole file into a byte buffer: the size is measured first, then
 * that many bytes are read in one call.
 */
#include <cstdio>

#include "QbxString.h"

namespace QBX {

bool CFile::Open(const char* path, const char* mode) {
    Close();
    m_fp = path && mode ? std::fopen(path, mode) : nullptr;
    return m_fp != nullptr;
}

void CFile::Close() {
    if (m_fp) std::fclose(m_fp);
    m_fp = nullptr;
}

uint32_t CFile::GetSize(unsigned long long& size) {
    if (!m_fp) return QBX_E_FAIL;
    const off_t pos = ftello(m_fp);
    if (pos < 0) return QBX_E_FAIL;
    if (fseeko(m_fp, 0, SEEK_END) != 0) return QBX_E_FAIL;
    const off_t end = ftello(m_fp);
    // Puts the position back, so that a read after the measurement starts where it would have
    // started before.
    if (fseeko(m_fp, pos, SEEK_SET) != 0 || end < 0) return QBX_E_FAIL;
    size = static_cast<unsigned long long>(end);
    return 0;
}

bool FileHelperT<char>::GetAllData(const char* path, CBufferT<unsigned char>& data) {
    CFile file;
    // "rb+" never creates the file, and it fails when the file may not be written.
    if (!file.Open(path, "rb+")) return false;
    unsigned long long size = 0;
    if (file.GetSize(size) != 0) return false;
    // A buffer holds at most QBX_MAX_BUFFER_LENGTH elements; larger files are refused whole.
    if (size > static_cast<unsigned long long>(QBX_MAX_BUFFER_LENGTH)) return false;
    const int n = static_cast<int>(size);
    data.PrepareWrite2(n);
    unsigned char* p = data.GetBuffer(n);
    const size_t got = std::fread(p, 1, size_t(n), file.GetStream());
    // A short read still succeeds, with the length cut to the bytes received.
    data.SetLength(static_cast<int>(got));
    return true;
}

}  // namespace QBX
