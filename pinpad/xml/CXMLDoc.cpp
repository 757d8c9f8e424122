/*
 * Holds a private copy of a document's text, checks its declaration and hands the part between the
 * outermost tags to a CXMLNode, which builds the tree. Loading only stores the bytes; parsing
 * waits for the first FindRootNode, which also fills the declaration. SaveXML needs that call to
 * have succeeded, since it writes the existing tree and not the stored text. Loading new text
 * deletes the old tree, so node pointers obtained earlier become invalid.
 */
#include "xml/CXMLDoc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "xml/XmlScan.h"

using namespace xmlmodel;

namespace {

// write may take fewer bytes than asked, so the rest is offered again until nothing is left. An
// interrupted call is repeated, and a result of 0 counts as failure so that the loop cannot spin.
bool WriteAll(int fd, const char* data, size_t length) {
    while (length) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

CXMLDoc::CXMLDoc() : m_buffer(nullptr), m_length(0), m_root(nullptr) { m_declaration[0] = 0; }

CXMLDoc::~CXMLDoc() { Reset(); }

void CXMLDoc::Reset() {
    delete m_root;
    m_root = nullptr;
    std::free(m_buffer);
    m_buffer = nullptr;
    m_length = 0;
    m_declaration[0] = 0;
}

int CXMLDoc::SetXMLData(const unsigned char* data, uint32_t length) {
    if (!data && length) return 0;
    // The length is widened before 1 is added, so with a 64-bit size_t the largest length does not
    // wrap to 0.
    char* buffer = static_cast<char*>(std::malloc(size_t(length) + 1));
    if (!buffer) return 0;
    if (length) std::memcpy(buffer, data, length);
    buffer[length] = 0;
    // The old text goes after the copy is made, so data may point into it, and a failed allocation
    // leaves the document as it was.
    Reset();
    m_buffer = buffer;
    m_length = length;
    return 1;
}

int CXMLDoc::LoadXML(const char* path) {
    if (!path) return 0;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    // The size has to fit the 32-bit m_length, and requiring a regular file rules out folders and
    // pipes, whose st_size says nothing about the bytes to read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) >= UINT32_MAX) {
        close(fd);
        return 0;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    char* buffer = static_cast<char*>(std::malloc(size + 1));
    if (!buffer) {
        close(fd);
        return 0;
    }
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    buffer[got] = 0;
    Reset();
    m_buffer = buffer;
    // The length is what was actually read, so a file that shrank in the meantime leaves no
    // uninitialised bytes in the text.
    m_length = static_cast<uint32_t>(got);
    return 1;
}

// The declaration runs from the start of the text to the first "?>" and must hold "?xml".
bool CXMLDoc::ParseXmlTitle() {
    m_declaration[0] = 0;
    for (size_t i = 0; i + 1 < m_length; i++) {
        if (m_buffer[i] != '?' || m_buffer[i + 1] != '>') continue;
        const size_t n = i + 2;
        // n includes the "?>". One byte is kept for the zero, so 99 bytes are accepted and 100 are
        // refused.
        if (n >= kDeclarationSize) return false;
        std::memcpy(m_declaration, m_buffer, n);
        m_declaration[n] = 0;
        return memmem(m_declaration, n, "?xml", 4) != nullptr;
    }
    return false;
}

// The root runs from the first "<" not followed by "?" to the last ">" not preceded by "?".
CXMLNode* CXMLDoc::ParseRootNode() {
    // For "<?xml?><r/>" begin is 7 and end is 10, which passes the four bytes "<r/>" on.
    size_t begin = npos, end = npos;
    for (size_t i = 0; i < m_length; i++)
        if (m_buffer[i] == '<' && (i + 1 >= m_length || m_buffer[i + 1] != '?')) {
            begin = i;
            break;
        }
    for (size_t i = m_length; i-- > 0;)
        if (m_buffer[i] == '>' && (i == 0 || m_buffer[i - 1] != '?')) {
            end = i;
            break;
        }
    // The node takes its length as an int, so a longer span is refused before the cast.
    if (begin == npos || end == npos || end < begin || end - begin >= size_t(INT_MAX)) return nullptr;
    auto* root = new CXMLNode();
    // SetNodeData can run out of memory halfway. Deleting the root then also frees the children
    // already linked to it.
    try {
        if (!root->SetNodeData(m_buffer + begin, static_cast<int>(end - begin + 1))) {
            delete root;
            return nullptr;
        }
    } catch (...) {
        delete root;
        throw;
    }
    return root;
}

CXMLNode* CXMLDoc::FindRootNode() {
    if (m_root) return m_root;
    // A failure is not remembered: m_root stays null, and the next call examines the text again.
    if (!m_buffer || !ParseXmlTitle()) return nullptr;
    try {
        m_root = ParseRootNode();
    } catch (const std::bad_alloc&) {
        m_root = nullptr;
    }
    return m_root;
}

int CXMLDoc::SaveXML(const char* path) {
    if (!path || !m_root) return 0;
    std::string text(m_declaration);
    text.push_back('\n');
    try {
        // With the limit at max_size, it is the bound on the indentation prefix that refuses a
        // tree, when it nests too deep.
        if (!m_root->AppendText(text, std::string(), text.max_size())) return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // The whole text is ready before the file is opened, so a refused tree does not truncate an
    // existing file.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    const bool ok = WriteAll(fd, text.data(), text.size());
    // close comes first in the condition so that it runs even after a failed write. Its result
    // counts, because some file systems report write errors there.
    return close(fd) == 0 && ok ? 1 : 0;
}
