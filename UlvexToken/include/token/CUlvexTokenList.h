// Map from slot id to a token item; it owns its items and deletes them through their own
// virtual destructor.
#pragma once
#include "QbxMap.h"

// Base of the items a CUlvexTokenList holds.
class CUlvexTokenItem {
public:
    virtual ~CUlvexTokenItem() = default;
};

class CUlvexTokenList : public QBX::CQbxMap<unsigned int, void*> {
public:
    CUlvexTokenList() : QBX::CQbxMap<unsigned int, void*>(17) {}
    virtual ~CUlvexTokenList() { RemoveAll(); }
    // Every value must be a CUlvexTokenItem (or null).
    void RemoveAll();
};
