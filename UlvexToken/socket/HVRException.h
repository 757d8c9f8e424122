// The token library's exception: a base-library status code with message, source, function and line.
#pragma once
#include <cstdint>

#include "QbxException.h"
#include "QbxString.h"

namespace Ulvex {

// A handler that catches QBX::CQbxException receives the status code.
class QBX_API CHVRException : public QBX::CQbxException {
public:
    CHVRException(uint32_t code, const char* message, const char* file, const char* function, uint32_t line);
    CHVRException(const CHVRException& other);

    const char* GetMessage() const { return m_message.GetString(); }
    const char* GetFile() const { return m_file.GetString(); }
    const char* GetFunction() const { return m_function.GetString(); }
    uint32_t GetLine() const { return m_line; }

private:
    QBX::CStringT m_message;
    QBX::CStringT m_file;
    QBX::CStringT m_function;
    uint32_t m_line;
};

}  // namespace Ulvex
