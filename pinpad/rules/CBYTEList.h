// The characters of one PIN, each byte in a one-byte heap buffer of its own.
#pragma once
#include <cstddef>

#include "QbxList.h"

class CBYTEList {
public:
    CBYTEList() : m_list(10) {}
    // Wipes and frees every byte buffer, then empties the list.
    virtual ~CBYTEList();
    CBYTEList(const CBYTEList&) = delete;
    CBYTEList& operator=(const CBYTEList&) = delete;

    // Appends one byte; throws QBX::CQbxException(QBX_E_OUTOFMEMORY) when no buffer can be had,
    // leaving the list as it was.
    void AddByte(unsigned char byte);
    void RemoveAll();
    size_t GetCount() const { return m_list.GetCount(); }
    const QBX::CQbxList<unsigned char*>& GetList() const { return m_list; }

private:
    QBX::CQbxList<unsigned char*> m_list;
};
