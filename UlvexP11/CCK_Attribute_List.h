// A local object's attributes: heap copies of the values, newest type first.
#pragma once
#include "p11/Cryptoki.h"

class CCK_Attribute_List {
public:
    struct Node {
        CK_ATTRIBUTE_TYPE type;
        unsigned char* value;  // null when the caller gave no value
        CK_ULONG length;
        Node* next;
    };
    CCK_Attribute_List() = default;
    CCK_Attribute_List(const CCK_Attribute_List&) = delete;
    CCK_Attribute_List& operator=(const CCK_Attribute_List&) = delete;
    ~CCK_Attribute_List() { EmptyList(); }

    // A present type changes only with replace (in place, keeping its position); an absent one goes
    // to the head. False when memory runs out.
    bool Add(const CK_ATTRIBUTE& attribute, bool replace);
    void Remove(CK_ATTRIBUTE_TYPE type);
    void EmptyList();
    const Node* Find(CK_ATTRIBUTE_TYPE type) const;
    const Node* Head() const { return m_head; }

private:
    Node* m_head = nullptr;
};
