// The module's local object list: defaults, attribute reads, the record writer and the local search.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CCK_Object_List.h"

namespace {
// Drives the local object list in one process through its OBJECT_ functions, with no session
// opened and no key attached. Objects are created from attribute templates under a slot and a
// session number, then read back one attribute at a time, as a packed record, or through searches.
// The tests share the global m_ObjectList, so the fixture empties it after each of them; otherwise
// objects left behind would turn up in the next search counts.
constexpr CK_ATTRIBUTE_TYPE kClass = 0x0, kToken = 0x1, kLabel = 0x3, kValue = 0x11, kKeyType = 0x100,
                            kContainer = 0x80000004;

class LocalObjects : public ::testing::Test {
protected:
    void TearDown() override { m_ObjectList.EmptyList(); }
};

// Reads four bytes, lowest first, whatever the host's byte order: 18 00 00 00 gives 24. The top
// byte is widened to unsigned before the shift because 0x80 or more shifted by 24 does not fit a
// signed int.
uint32_t U32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

TEST_F(LocalObjects, SecretKeyRecordLeavesOutDefaults) {
    CK_BBOOL yes = 1;
    unsigned char value[24];
    for (int i = 0; i < 24; ++i) value[i] = static_cast<unsigned char>(i + 1);
    CK_ATTRIBUTE tmpl[] = {{kToken, &yes, 1}, {kValue, value, sizeof value}};
    CK_OBJECT_HANDLE h = 0;
    ASSERT_EQ(OBJECT_CreateSecKey(1, 101, tmpl, 2, &h), CKR_OK);
    // Session objects are numbered from 10000001, far from the slot-based handles that stored
    // objects get.
    EXPECT_EQ(h, 10000001u);
    CK_ULONG length = 0;
    // The first call passes no buffer and only learns the size; the second needs length to hold
    // the room available.
    ASSERT_EQ(OBJECT_GetDataFromObjectFilter(h, nullptr, &length), CKR_OK);
    ASSERT_EQ(length, 53u);
    std::vector<unsigned char> record(length);
    ASSERT_EQ(OBJECT_GetDataFromObjectFilter(h, record.data(), &length), CKR_OK);
    // CKA_VALUE (32), CKA_TOKEN (9), CKA_CLASS as a 4-byte word (12), in the list's order.
    EXPECT_EQ(U32(&record[0]), kValue);
    EXPECT_EQ(U32(&record[4]), 24u);
    EXPECT_EQ(std::memcmp(&record[8], value, 24), 0);
    EXPECT_EQ(U32(&record[32]), kToken);
    EXPECT_EQ(U32(&record[36]), 1u);
    EXPECT_EQ(record[40], 1);
    EXPECT_EQ(U32(&record[41]), kClass);
    EXPECT_EQ(U32(&record[45]), 4u);
    EXPECT_EQ(U32(&record[49]), 4u);  // CKO_SECRET_KEY
    // Too little room for the record answers, never writes past it.
    CK_ULONG small = 40;
    EXPECT_EQ(OBJECT_GetDataFromObjectFilter(h, record.data(), &small), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(OBJECT_GetDataFromObjectFilter(h + 7, nullptr, &length), CKR_OBJECT_HANDLE_INVALID);
}

// A value pointer of null with a length (a lying template) is kept as an empty value.
TEST_F(LocalObjects, NullValueWithALengthIsWrittenEmpty) {
    CK_ATTRIBUTE tmpl[] = {{kLabel, nullptr, 5}};
    CK_OBJECT_HANDLE h;
    ASSERT_EQ(OBJECT_CreateData(1, 101, tmpl, 1, &h), CKR_OK);
    CK_ULONG length = 0;
    ASSERT_EQ(OBJECT_GetDataFromObjectFilter(h, nullptr, &length), CKR_OK);
    std::vector<unsigned char> record(length);
    ASSERT_EQ(OBJECT_GetDataFromObjectFilter(h, record.data(), &length), CKR_OK);
    // The label item is a bare 8-byte header with length 0; the claimed 5 is not kept.
    EXPECT_EQ(length, 8u + 12u);  // the empty label item and the class
    unsigned char out[8];
    CK_ATTRIBUTE read{kLabel, out, sizeof out};
    EXPECT_EQ(OBJECT_GetAttribute(h, &read, 1), CKR_OK);
}

TEST_F(LocalObjects, AttributeReadsAnswerTypeInvalidOverBufferTooSmall) {
    unsigned char label[] = "a label";
    CK_ATTRIBUTE tmpl[] = {{kLabel, label, 7}};
    CK_OBJECT_HANDLE h;
    ASSERT_EQ(OBJECT_CreateData(1, 101, tmpl, 1, &h), CKR_OK);
    unsigned char out[4];
    // The label has 7 bytes and out only 4. An absent type does not stop the loop: its length
    // becomes all ones, and the label after it still reports the 7 bytes it needs.
    CK_ATTRIBUTE absentFirst[] = {{0x9999, out, 4}, {kLabel, out, 4}};
    EXPECT_EQ(OBJECT_GetAttribute(h, absentFirst, 2), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(absentFirst[0].ulValueLen, ~0ul);
    EXPECT_EQ(absentFirst[1].ulValueLen, 7u);
    // With the order turned round, the later absent type still decides the return value.
    CK_ATTRIBUTE smallFirst[] = {{kLabel, out, 4}, {0x9999, out, 4}};
    EXPECT_EQ(OBJECT_GetAttribute(h, smallFirst, 2), CKR_ATTRIBUTE_TYPE_INVALID);
    CK_ATTRIBUTE sizeOnly[] = {{kLabel, nullptr, 0}, {kKeyType, nullptr, 0}};
    // The count of 1 keeps the absent key type in the second entry out of this call.
    EXPECT_EQ(OBJECT_GetAttribute(h, sizeOnly, 1), CKR_OK);
    EXPECT_EQ(sizeOnly[0].ulValueLen, 7u);
    EXPECT_EQ(OBJECT_GetAttribute(h + 1, sizeOnly, 1), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(LocalObjects, StoredIndexGivesTheSlotHandle) {
    CK_OBJECT_HANDLE h;
    ASSERT_EQ(OBJECT_CreatePubKey(2, 101, nullptr, 0, &h), CKR_OK);
    // The handle is rewritten in place as slot * 1000 + index, so slot 2 with index 5 gives 2005.
    ASSERT_EQ(OBJECT_SetObjectIndex(&h, 5), CKR_OK);
    EXPECT_EQ(h, 2005u);
    // A stored object outlives its session's cleanup; a session object does not.
    CK_OBJECT_HANDLE session;
    ASSERT_EQ(OBJECT_CreatePriKey(2, 101, nullptr, 0, &session), CKR_OK);
    EXPECT_EQ(OBJECT_EmptySessionObject(2, 101), CKR_OK);
    CK_ATTRIBUTE cls{kClass, nullptr, 0};
    EXPECT_EQ(OBJECT_GetAttribute(2005, &cls, 1), CKR_OK);
    EXPECT_EQ(OBJECT_GetAttribute(session, &cls, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(OBJECT_DestroyObject(1, 2005), CKR_OBJECT_HANDLE_INVALID);  // another slot
    EXPECT_EQ(OBJECT_DestroyObject(2, 2005), CKR_OK);
}

TEST_F(LocalObjects, ContainerNameSearch) {
    CK_ULONG data = 0;
    char names[] = "ulvex-names";
    char container[] = "box-1";
    CK_ATTRIBUTE tmpl[] = {{kClass, &data, sizeof data}, {kValue, names, 12}, {kContainer, container, 5}};
    CK_OBJECT_HANDLE found[2];
    // Starts at 9 so that a count of 0 can only have been written by the search.
    CK_ULONG count = 9;
    EXPECT_EQ(OBJECT_FindOjbect(1, tmpl, 3, found, 2, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    CK_OBJECT_HANDLE h;
    ASSERT_EQ(OBJECT_CreateData(1, 101, tmpl, 3, &h), CKR_OK);
    EXPECT_EQ(OBJECT_FindOjbect(1, tmpl, 3, found, 2, &count), CKR_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(found[0], h);
    EXPECT_EQ(OBJECT_FindOjbect(2, tmpl, 3, found, 2, &count), CKR_OK);  // another slot
    EXPECT_EQ(count, 0u);
    // Only the search template changes. The stored object keeps its own copy of box-1, and the
    // comparison tells upper from lower case, so nothing matches.
    container[0] = 'B';
    EXPECT_EQ(OBJECT_FindOjbect(1, tmpl, 3, found, 2, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(LocalObjects, SearchStepsAndAChangedList) {
    CK_OBJECT_HANDLE a, b, c;
    ASSERT_EQ(OBJECT_CreateData(1, 101, nullptr, 0, &a), CKR_OK);
    ASSERT_EQ(OBJECT_CreateData(1, 101, nullptr, 0, &b), CKR_OK);
    ASSERT_EQ(OBJECT_CreateData(1, 101, nullptr, 0, &c), CKR_OK);
    CK_OBJECT_FINDER finder;
    ASSERT_EQ(OBJECT_FindObjectsInit(finder, 1, nullptr, 0), CKR_OK);
    CK_OBJECT_HANDLE found[2];
    CK_ULONG count = 0;
    // Room for two handles stops the search after c and b, which leaves a as the next one to
    // visit.
    ASSERT_EQ(OBJECT_FindObjects(finder, found, 2, &count), CKR_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(found[0], c);  // newest first
    EXPECT_EQ(found[1], b);
    ASSERT_EQ(OBJECT_DestroyObject(1, a), CKR_OK);  // the cursor's node is gone
    // The finder must not follow the destroyed node: the next step ends the search with success
    // and no handles.
    ASSERT_EQ(OBJECT_FindObjects(finder, found, 2, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    OBJECT_FindObjectsFinal(finder);
}
}  // namespace
