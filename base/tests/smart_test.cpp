// Smart objects: counts, destruction, the holding pointer, smart values in a map and the global lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "QbxMap.h"
#include "QbxSmart.h"

using namespace QBX;

namespace {

int g_alive = 0;

class Node : public ISmartObject {
public:
    Node() { g_alive++; }
    ~Node() override { g_alive--; }
    int value = 0;
};

Node* NewNode() {
    Node* node = nullptr;
    EXPECT_EQ(CSmartObject<Node>::CreateInstance(&node), 0u);
    return node;
}

}  // namespace

TEST(SmartObject, CountsAndTheLastReleaseDestroys) {
    Node* node = NewNode();
    EXPECT_EQ(g_alive, 1);
    EXPECT_EQ(node->AddRef(), 2);
    EXPECT_EQ(node->Release(), 1);
    EXPECT_EQ(node->Release(), 0);
    EXPECT_EQ(g_alive, 0);
}

TEST(SmartObject, PointerTakesAndDropsReferences) {
    Node* raw = NewNode();
    {
        CSmartPtr<Node> a;
        a.Attach(raw);  // takes over the creation reference
        CSmartPtr<Node> b(a);
        CSmartPtr<Node> c;
        c = b;
        CSmartPtr<Node>& same = c;
        c = same;  // self-assignment keeps the reference
        EXPECT_EQ(raw->AddRef(), 4);
        raw->Release();
        b.Release();
        EXPECT_FALSE(b);
        EXPECT_EQ(c->AddRef(), 3);
        raw->Release();
        c = nullptr;
        EXPECT_EQ(g_alive, 1);
    }
    EXPECT_EQ(g_alive, 0);
}

TEST(SmartObject, MapOfSmartValuesHoldsOneReferenceEach) {
    {
        CQbxMap<unsigned long, CSmartPtr<Node>> map;
        CSmartPtr<Node> first, second;
        first.Attach(NewNode());
        second.Attach(NewNode());
        map.SetAt(1, first);
        map.SetAt(2, first);
        EXPECT_EQ(first->AddRef(), 4);  // ours, two in the map, this one
        first->Release();

        Node* looked = nullptr;
        ASSERT_TRUE(map.Lookup(1, looked));  // the plain pointer, no reference
        EXPECT_EQ(looked, first.Get());
        EXPECT_EQ(first->AddRef(), 4);
        first->Release();

        map.SetAt(2, second);  // replacing releases the old value
        EXPECT_EQ(first->AddRef(), 3);
        first->Release();
        EXPECT_TRUE(map.RemoveKey(1));
        EXPECT_EQ(first->AddRef(), 2);
        first->Release();

        first.Release();
        EXPECT_EQ(g_alive, 1);  // the first object is gone; the map still holds the second
        second.Release();
        EXPECT_EQ(g_alive, 1);
    }
    EXPECT_EQ(g_alive, 0);
}

TEST(SmartObject, CountsChangeUnderTheGlobalLock) {
    Node* node = NewNode();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([node] {
            for (int i = 0; i < 20000; i++) {
                node->AddRef();
                node->Release();
                node->AddRef();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(node->Release(), 8 * 20000);

    // While the global lock is held, no count can change.
    std::atomic<bool> done{false};
    QbxTheadSafe_Enter();
    std::thread waiter([&] {
        node->AddRef();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    QbxTheadSafe_Leave();
    waiter.join();
    EXPECT_TRUE(done.load());

    for (int i = 8 * 20000 + 1; i > 0; i--) node->Release();
    EXPECT_EQ(g_alive, 0);
}
