// Test library that owns the base-library managers and exports them, as the token library does.
#include "QbxString.h"

extern "C" {

QBX_API QBX::CStringT* ExportOwner_NewString(const char* text) { return new QBX::CStringT(text); }
QBX_API void ExportOwner_DeleteString(QBX::CStringT* s) { delete s; }
QBX_API QBX::IQbxBufferMgr* ExportOwner_BufferManager() { return QBX::_qbxBufferManager; }
// The size of the last request to this library's heap: 0 right after a Free.
QBX_API size_t ExportOwner_HeapLastSize() { return QBX::g_heapmgr.GetSize(nullptr); }

}
