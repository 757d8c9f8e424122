// Test library that binds the managers of the owning test library, as the PKCS#11 module binds
// the token library's.
#include "QbxString.h"

extern "C" {

QBX_API QBX::CStringT* ExportBinder_NewString(const char* text) { return new QBX::CStringT(text); }
QBX_API void ExportBinder_DeleteString(QBX::CStringT* s) { delete s; }
QBX_API QBX::IQbxBufferMgr* ExportBinder_BufferManager() { return QBX::_qbxBufferManager; }
// A copy of s with text appended: the shared header forks from the Clone() of its manager.
QBX_API QBX::CStringT* ExportBinder_CopyAndAppend(const QBX::CStringT* s, const char* text) {
    QBX::CStringT* copy = new QBX::CStringT(*s);
    copy->Append(text);
    return copy;
}

}
