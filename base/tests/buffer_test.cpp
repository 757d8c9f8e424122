#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "QbxBuffer.h"
#include "buffer_support.h"

using QBX::CBufferT;
using QBX::CQbxException;
using qbxtest::PrivateManager;

namespace {

using Bytes = CBufferT<unsigned char>;
using Chars = CBufferT<char>;

Chars Text(const char* s, QBX::IQbxBufferMgr* mgr) { return Chars(s, int(std::strlen(s)), mgr); }
std::string Str(const Chars& b) { return std::string(b.GetElements(), size_t(b.GetLength())); }

template <class F>
uint32_t CodeOf(F f) {
    try {
        f();
    } catch (const CQbxException& e) {
        return e.GetCode();
    }
    return 0;
}

TEST(Buffer, EmptyBufferIsTheNilBufferAndEachTakeCounts) {
    PrivateManager pm;
    const long long before = pm.NilRefs();
    {
        Chars a(&pm.mgr), b(&pm.mgr);
        EXPECT_EQ(pm.NilRefs(), before + 2);
        EXPECT_EQ(a.GetData(), pm.mgr.NilHeader());
        EXPECT_EQ(a.GetLength(), 0);
        EXPECT_EQ(a.GetAllocLength(), 0);
        EXPECT_STREQ(a.GetElements(), "");
    }
    EXPECT_EQ(pm.NilRefs(), before);
    // The default buffer starts on the process-wide manager.
    Bytes d;
    EXPECT_EQ(d.GetManager(), QBX::_qbxBufferManager);
    EXPECT_EQ(d.GetElements()[0], 0);
}

TEST(Buffer, AllocationCapacities) {
    PrivateManager pm;
    const struct { int count, capacity; } cases[] = {{0, 7}, {5, 7}, {7, 7}, {8, 15}, {16, 23}};
    for (auto c : cases) {
        Chars b(std::string(size_t(c.count), 'x').c_str(), c.count, &pm.mgr);
        EXPECT_EQ(b.GetAllocLength(), c.capacity) << c.count;
        EXPECT_EQ(b.GetLength(), c.count);
        EXPECT_EQ(b.GetElements()[c.count], '\0');
        // header + elements of (count + 8) & ~7, for 4-byte elements too
        QBX::CBufferData* h = pm.mgr.Allocate(c.count, 4);
        EXPECT_EQ(pm.heap.lastRequest, sizeof(QBX::CBufferData) + 4u * size_t(c.capacity + 1));
        EXPECT_EQ(h->nRefs, 1);
        EXPECT_EQ(h->pBufferMgr, &pm.mgr);
        pm.mgr.Free(h);
    }
    EXPECT_EQ(pm.heap.live, 0);
}

TEST(Buffer, GrowthSteps) {
    PrivateManager pm;
    // capacity before, length needed, size asked of the heap (elements), capacity after
    const struct { int capacity, need, asked, after; } cases[] = {
        {15, 16, 30, 31}, {1031, 1032, 2055, 2055}, {7, 100, 100, 103}, {1023, 1024, 2046, 2047}};
    for (auto c : cases) {
        Chars b(std::string(size_t(c.capacity), 'a').c_str(), c.capacity, &pm.mgr);
        ASSERT_EQ(b.GetAllocLength(), c.capacity);
        b.PrepareWrite2(c.need);
        EXPECT_EQ(b.GetAllocLength(), c.after) << c.capacity;
        EXPECT_EQ(pm.heap.lastRequest, sizeof(QBX::CBufferData) + size_t((c.asked + 8) & ~7));
        EXPECT_EQ(Str(b), std::string(size_t(c.capacity), 'a'));  // growth keeps the contents
        EXPECT_EQ(b.GetLength(), c.capacity);
    }
    EXPECT_EQ(pm.heap.live, 0);
}

TEST(Buffer, WriteToACopyNeverChangesTheOriginal) {
    PrivateManager pm;
    Chars a = Text("hello", &pm.mgr);
    Chars b(a);
    EXPECT_EQ(a.GetData(), b.GetData());
    EXPECT_EQ(a.GetData()->nRefs, 2);

    // Every writing operation forks the shared header first.
    const std::vector<void (*)(Chars&)> writes = {
        [](Chars& c) { c.Append("!", 1); },
        [](Chars& c) { c.SetCBuffer("bye", 3); },
        [](Chars& c) { c.Truncate(2); },
        [](Chars& c) { c.SetLength(1); },
        [](Chars& c) { c.GetBuffer(5)[0] = 'J'; },
        [](Chars& c) { c.Append('x', 3); },
        [](Chars& c) { c.Empty(); },
    };
    for (auto write : writes) {
        Chars c(a);
        write(c);
        EXPECT_EQ(Str(a), "hello");
        EXPECT_NE(c.GetData(), a.GetData());
        EXPECT_EQ(a.GetData()->nRefs, 2);  // a and b
    }
    b.Append(" world", 6);
    EXPECT_EQ(Str(a), "hello");
    EXPECT_EQ(Str(b), "hello world");
    EXPECT_EQ(b.GetData()->nRefs, 1);
    EXPECT_EQ(a.GetData()->nRefs, 1);
}

TEST(Buffer, SourceInsideTheBufferSurvivesMovedStorage) {
    PrivateManager pm;
    Chars a = Text("abcdefg", &pm.mgr);  // capacity 7: any growth moves the storage
    a.Append(a.GetElements() + 1, 6);
    EXPECT_EQ(Str(a), "abcdefgbcdefg");

    Chars b = Text("abcdefg", &pm.mgr);
    Chars shared(b);
    b.SetCBuffer(b.GetElements() + 2, 3);  // shared: forks, then takes the text from the copy
    EXPECT_EQ(Str(b), "cde");
    EXPECT_EQ(Str(shared), "abcdefg");

    Chars c = Text("abcdefg", &pm.mgr);
    c.SetCBuffer(c.GetElements() + 1, 6);  // private, overlapping move
    EXPECT_EQ(Str(c), "bcdefg");
    // A source that starts inside but runs past the text is refused, not read.
    EXPECT_EQ(CodeOf([&] { c.Append(c.GetElements() + 4, 5); }), QBX::QBX_E_INVALIDARG);
    EXPECT_EQ(Str(c), "bcdefg");
}

TEST(Buffer, EmptyReturnsToTheNilBufferOfTheHeadersManager) {
    PrivateManager pm;
    Chars a = Text("keep", &pm.mgr);
    Chars b(a);
    b.Empty();
    EXPECT_EQ(Str(a), "keep");
    EXPECT_EQ(b.GetData(), pm.mgr.NilHeader());

    // Assignment across managers copies; a copy made by construction shares the header, and its
    // Empty goes to the nil buffer of that header's manager, not of the process-wide one.
    Chars c;
    c = a;
    EXPECT_EQ(c.GetManager(), QBX::_qbxBufferManager);  // another manager: copied, not shared
    EXPECT_NE(c.GetData(), a.GetData());
    Chars d(a);
    a.Empty();
    d.Empty();
    EXPECT_EQ(d.GetData(), pm.mgr.NilHeader());
    EXPECT_EQ(pm.heap.live, 0);
}

// A manager whose private copies come from another manager.
struct ForwardingManager : QBX::CQbxBufferMgr {
    QBX::IQbxBufferMgr* target;
    ForwardingManager(QBX::IQbxMemMgr* heap, QBX::IQbxBufferMgr* t) : CQbxBufferMgr(heap), target(t) {}
    QBX::IQbxBufferMgr* Clone() override { return target; }
};

TEST(Buffer, CopiesComeFromTheCloneOfTheHeadersManager) {
    PrivateManager to;
    qbxtest::RecordingHeap heap;
    ForwardingManager from(&heap, &to.mgr);
    Chars a = Text("abc", &from);
    Chars copy(a);  // not shared: the copy is allocated from the clone
    EXPECT_NE(copy.GetData(), a.GetData());
    EXPECT_EQ(copy.GetManager(), &to.mgr);
    EXPECT_EQ(Str(copy), "abc");
    EXPECT_EQ(a.GetData()->nRefs, 1);

    Chars same(&from);
    same.Append("xyz", 3);  // a fork of the nil buffer also goes to the clone
    EXPECT_EQ(same.GetManager(), &to.mgr);
    a.Empty();
    EXPECT_EQ(a.GetData(), from.NilHeader());  // back to the nil buffer of the manager it named
    EXPECT_EQ(heap.live, 0);
}

TEST(Buffer, LockedHeaderIsNeverShared) {
    PrivateManager pm;
    Chars a = Text("locked", &pm.mgr);
    a.GetData()->nRefs = -1;
    Chars copy(a);
    EXPECT_NE(copy.GetData(), a.GetData());
    EXPECT_EQ(Str(copy), "locked");
    a.Empty();  // keeps its storage
    EXPECT_EQ(a.GetLength(), 0);
    EXPECT_EQ(a.GetAllocLength(), 7);
    EXPECT_STREQ(a.GetElements(), "");
    a.GetData()->nRefs = 1;
}

TEST(Buffer, LengthRangeChecks) {
    PrivateManager pm;
    Chars a = Text("abc", &pm.mgr);
    a.SetLength(a.GetAllocLength());
    EXPECT_EQ(a.GetLength(), 7);
    EXPECT_EQ(a.GetElements()[7], '\0');
    for (int bad : {8, -1}) {
        EXPECT_EQ(CodeOf([&] { a.SetLength(bad); }), QBX::QBX_E_INVALIDARG) << bad;
        EXPECT_EQ(a.GetLength(), 7);
    }
    EXPECT_EQ(CodeOf([&] { a.Truncate(-1); }), QBX::QBX_E_INVALIDARG);
    EXPECT_EQ(CodeOf([&] { a.SetCBuffer(nullptr, 2); }), QBX::QBX_E_INVALIDARG);
    EXPECT_EQ(CodeOf([&] { a.Append(nullptr, 2); }), QBX::QBX_E_INVALIDARG);
    EXPECT_EQ(CodeOf([&] { Chars(nullptr, 1, &pm.mgr); }), QBX::QBX_E_INVALIDARG);
    EXPECT_EQ(CodeOf([&] { Chars("x", -1, &pm.mgr); }), QBX::QBX_E_INVALIDARG);
    EXPECT_EQ(a.GetLength(), 7);
}

TEST(Buffer, ZeroFlagAndTruncate) {
    PrivateManager pm;
    Bytes b(reinterpret_cast<const unsigned char*>("\x01\x02\x03"), 3, &pm.mgr);
    unsigned char* p = b.GetBuffer(20, QBX::QBX_BUFFER_ZERO);
    ASSERT_EQ(b.GetAllocLength(), 23);
    for (int i = 3; i <= 23; i++) EXPECT_EQ(p[i], 0) << i;
    std::memset(p + 3, 0xEE, 10);
    b.ReleaseBufferSetLength(10, QBX::QBX_BUFFER_ZERO);  // zeroes what lies behind the old length
    EXPECT_EQ(b.GetLength(), 10);
    EXPECT_EQ(p[2], 3);
    EXPECT_EQ(p[3], 0);
    b.Truncate(2);
    EXPECT_EQ(b.GetLength(), 2);
    std::memset(b.GetBuffer(8), 0xEE, 8);
    b.Truncate(6);  // growing by Truncate shows zeroes, not stale bytes
    EXPECT_EQ(b.GetElements()[5], 0);
    EXPECT_EQ(b.GetElements()[6], 0);
}

TEST(Buffer, AppendCopiesOfAValue) {
    PrivateManager pm;
    Bytes b(reinterpret_cast<const unsigned char*>("AB"), 2, &pm.mgr);
    b.Append(static_cast<unsigned char>('z'), 0);
    b.Append(static_cast<unsigned char>('z'), -3);
    EXPECT_EQ(b.GetLength(), 2);
    b.Append(b.GetElements()[0], 20);  // a value taken from the buffer itself while it moves
    EXPECT_EQ(b.GetLength(), 22);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.GetElements())), "AB" + std::string(20, 'A'));

    CBufferT<unsigned int> words(&pm.mgr);
    const unsigned char src[] = {1, 2, 255};
    words.AppendT(src, 3);
    EXPECT_EQ(words.GetLength(), 3);
    EXPECT_EQ(words.GetElements()[2], 255u);
    EXPECT_EQ(words.GetElements()[3], 0u);
}

TEST(Buffer, SizesAreComputedWithoutOverflow) {
    PrivateManager pm;
    // 0x10000000 items of 16 bytes: the byte count needs more than 32 bits.
    EXPECT_EQ(pm.mgr.Allocate(0x10000000, 16), nullptr);
    EXPECT_EQ(pm.heap.lastRequest, sizeof(QBX::CBufferData) + size_t(0x10000008) * 16);
    pm.heap.lastRequest = 0;
    for (int bad : {-1, INT_MIN, INT_MAX, INT_MAX - 7}) EXPECT_EQ(pm.mgr.Allocate(bad, 1), nullptr) << bad;
    EXPECT_EQ(pm.heap.lastRequest, 0u);  // refused before asking the heap

    Chars a = Text("abc", &pm.mgr);
    EXPECT_EQ(CodeOf([&] { a.PrepareWrite2(0x7FFFFFF0); }), QBX::QBX_E_OUTOFMEMORY);
    EXPECT_EQ(Str(a), "abc");  // keeps its header
    EXPECT_EQ(CodeOf([&] { a.GetBuffer(pm.heap.limit); }), QBX::QBX_E_OUTOFMEMORY);

    // A length near the limit: the sum is checked before anything is touched.
    QBX::CBufferData* h = a.GetData();
    h->nDataLength = QBX::QBX_MAX_BUFFER_LENGTH - 1;
    h->nAllocLength = QBX::QBX_MAX_BUFFER_LENGTH - 1;
    EXPECT_EQ(CodeOf([&] { a.Append("xy", 2); }), QBX::QBX_E_OUTOFMEMORY);
    EXPECT_EQ(CodeOf([&] { a.Append('x', INT_MAX); }), QBX::QBX_E_OUTOFMEMORY);
    h->nDataLength = 3;
    h->nAllocLength = 7;
    EXPECT_EQ(Str(a), "abc");
}

TEST(Buffer, ManagerNeverFreesItsNilBuffer) {
    PrivateManager pm;
    QBX::CBufferData* nil = pm.mgr.GetNilBuffer();
    nil->nRefs = 1;  // as if every holder had released it
    {
        Chars c(&pm.mgr);  // 2
    }                      // the release sees 2
    nil->Release();        // the last release hands it to Free, which keeps it
    EXPECT_EQ(pm.heap.live, 0);
    EXPECT_EQ(pm.mgr.Reallocate(nil, 100, 1), nullptr);
    nil->nRefs = 2;
    Chars d(&pm.mgr);
    d.Append("x", 1);
    EXPECT_EQ(Str(d), "x");
}

TEST(Buffer, NilBufferCountIsExactAcrossThreads) {
    const long long before = QBX::g_bufmgr.NilHeader()->RefCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([] {
            for (int i = 0; i < 20000; i++) {
                Chars a;
                Chars b(a);
                Chars c;
                c = b;
                c.Empty();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(QBX::g_bufmgr.NilHeader()->RefCount(), before);
}

TEST(Heap, GetSizeIsTheLastRequestedSize) {
    QBX::CCRTHeap heap;
    void* p = heap.Allocate(10);
    void* q = heap.Allocate(3);
    EXPECT_EQ(heap.GetSize(p), 3u);
    p = heap.Reallocate(p, 40);
    EXPECT_EQ(heap.GetSize(q), 40u);
    heap.Free(q);
    EXPECT_EQ(heap.GetSize(p), 0u);
    heap.Free(p);
}

}  // namespace
