/*
 * Passes the status code to the base class and keeps the details in own strings; a null message,
 * file or function becomes an empty string.
 */
#include "HVRException.h"

namespace Ulvex {

CHVRException::CHVRException(uint32_t code, const char* message, const char* file, const char* function,
                             uint32_t line)
    : QBX::CQbxException(code),
      m_message(message ? message : ""),
      m_file(file ? file : ""),
      m_function(function ? function : ""),
      m_line(line) {}

CHVRException::CHVRException(const CHVRException& other)
    : QBX::CQbxException(other),
      m_message(other.m_message),
      m_file(other.m_file),
      m_function(other.m_function),
      m_line(other.m_line) {}

}  // namespace Ulvex
