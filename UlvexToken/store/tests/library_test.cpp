// libJ6Token_VARNO loaded with dlopen, against a simulated key served by the bus daemon through the
// real monitor program: the store's objects, the header prefixes in the card's log, the
// certificate file, key numbers, and the exception caught on this side of the library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "OsslRsa.h"
#include "PinpadInstall.h"
#include "QbxException.h"
#include "Stack.h"
#include "Thrown.h"
#include "TokenObjectsHeader.h"
#include "UlvexSocketIns.h"
#include "UlvexT.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool eventually(const std::function<bool()>& condition, int timeoutMs = 10000) {
    return ulvex::test::eventually(condition, timeoutMs);
}

// The library's functions, bound by name.
struct Token {
    void* handle = nullptr;
    template <class F>
    F* fn(const char* name) {
        void* p = dlsym(handle, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<F*>(p);
    }
};

// Catches what a call threw as the base library's exception: its code, or 0 when it returned.
template <class F>
uint32_t Thrown(F&& f, long* result = nullptr) {
    try {
        const long r = f();
        if (result) *result = r;
        return 0;
    } catch (const QBX::CQbxException& e) {
        return e.GetCode();
    }
}

class Library : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_token.handle = dlopen(TOKEN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_token.handle, nullptr) << dlerror();
    }

    void SetUp() override {
        key = stack.bus().plug(Spec());
        monitor = stack.startMonitor();
        ASSERT_TRUE(monitor->waitReady(stack.controlSocket()));
        auto list = s_token.fn<long(uint32_t, uint32_t*, uint32_t*)>("UlvexT_GetSlotList");
        ASSERT_TRUE(eventually([&] {
            uint32_t ids[8], count = 8;
            if (Thrown([&] { return list(0, ids, &count); }) || count == 0) return false;
            slot = ids[0];
            return true;
        })) << "the monitor serves no slot";
        client().clearLog(key.id);
    }

    // The bus and the custom-identifier table; the key is plugged before the monitor starts.
    static ulvex::test::StackOptions Options() {
        ulvex::test::StackOptions options;
        options.install = false;
        options.startMonitor = false;
        return options;
    }
    keysim::bus::BusClient& client() { return stack.bus(); }

    virtual keysim::bus::KeySpec Spec() const { return {}; }

    uint32_t Create(uint32_t flags, const Bytes& data, uint32_t* index, uint32_t keyMask = 0, long* result = nullptr) {
        auto f = s_token.fn<long(uint32_t, uint32_t, uint32_t*, uint8_t*, uint32_t, uint32_t)>("UlvexT_CreateObject");
        return Thrown([&] { return f(slot, flags, index, const_cast<uint8_t*>(data.data()), uint32_t(data.size()), keyMask); },
                      result);
    }
    uint32_t Read(uint32_t flags, uint32_t index, uint8_t* data, uint32_t* length) {
        auto f = s_token.fn<long(uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t*)>("UlvexT_ReadObject");
        return ulvex::test::statusOf([&] { return f(slot, flags, index, data, length); });
    }
    Bytes ReadAll(uint32_t flags, uint32_t index) {
        uint32_t length = 0;
        EXPECT_EQ(Read(flags, index, nullptr, &length), 0u);
        Bytes out(length);
        EXPECT_EQ(Read(flags, index, out.data(), &length), 0u);
        return out;
    }
    uint32_t Update(uint32_t flags, uint32_t index, const Bytes& data) {
        auto f = s_token.fn<long(uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t)>("UlvexT_UpdateObject");
        return Thrown([&] { return f(slot, flags, index, const_cast<uint8_t*>(data.data()), uint32_t(data.size())); });
    }
    uint32_t Delete(uint32_t flags, uint32_t index, uint32_t keyMask = 0) {
        auto f = s_token.fn<long(uint32_t, uint32_t, uint32_t, uint32_t)>("UlvexT_DeleteObject");
        return Thrown([&] { return f(slot, flags, index, keyMask); });
    }
    std::vector<uint32_t> List(uint32_t mask) {
        auto f = s_token.fn<long(uint32_t, uint32_t, uint32_t*, uint32_t*)>("UlvexT_GetObjectList");
        uint32_t ids[46], count = 46;
        EXPECT_EQ(Thrown([&] { return f(slot, mask, ids, &count); }), 0u);
        return {ids, ids + count};
    }

    // A file of the key read over the test's own connection.
    Bytes ReadFile(unsigned fid, unsigned offset, unsigned length) {
        CUlvexSocketIns c;
        c.Init(slot);
        c.ConnectSocket();
        Bytes out(length);
        c.Ulvex_ReadBin(fid, offset, length, out.data());
        c.CloseSocket();
        return out;
    }
    void WriteFile(unsigned fid, unsigned offset, Bytes data) {
        CUlvexSocketIns c;
        c.Init(slot);
        c.ConnectSocket();
        c.Ulvex_UpdateBin(fid, offset, unsigned(data.size()), data.data());
        c.CloseSocket();
    }
    // Lengths of the UPDATE BINARY commands the card carried out on a file, in order.
    std::vector<unsigned> Updates(unsigned fid) {
        std::vector<unsigned> r;
        unsigned selected = 0;
        for (const auto& e : client().log(key.id)) {
            const Bytes& c = e.command;
            if (c.size() >= 7 && c[1] == 0xA4 && c[4] == 2) selected = c[5] << 8 | c[6];
            if (c.size() >= 5 && c[1] == 0xD6 && e.sw == 0x9000 && selected == fid) r.push_back(c[4]);
        }
        return r;
    }
    // Imports a new RSA-1024 pair made by OpenSSL as a private pair (needs the PIN); the key number
    // in *number and the modulus, as OpenSSL has it, in *modulus.
    uint32_t ImportRsaPair(uint32_t* number, Bytes* modulus = nullptr, long* result = nullptr) {
        EVP_PKEY* rsa = EVP_RSA_gen(1024);
        EXPECT_NE(rsa, nullptr);
        if (!rsa) return 1;
        if (modulus) {
            BIGNUM* n = nullptr;
            EVP_PKEY_get_bn_param(rsa, "n", &n);
            modulus->assign(128, 0);
            BN_bn2binpad(n, modulus->data(), 128);
            BN_free(n);
        }
        unsigned char* der = nullptr;
        const int derLength = i2d_PrivateKey(rsa, &der);
        Bytes blob(2304);
        unsigned blobLength = unsigned(blob.size());
        EXPECT_EQ(Ossl_RsaPrivate_d2me(der, unsigned(derLength), blob.data(), &blobLength), 1);
        OPENSSL_free(der);
        EVP_PKEY_free(rsa);
        auto import = s_token.fn<long(uint32_t, uint32_t*, uint32_t, uint8_t*, uint32_t)>("UlvexT_ImportPairKey");
        return Thrown([&] { return import(slot, number, 0x10000, blob.data(), blobLength); }, result);
    }
    // The commands the card received that begin with prefix, with their status words.
    std::vector<std::pair<Bytes, uint16_t>> Received(const Bytes& prefix) {
        std::vector<std::pair<Bytes, uint16_t>> r;
        for (const auto& e : client().log(key.id))
            if (e.command.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), e.command.begin()))
                r.emplace_back(e.command, e.sw);
        return r;
    }
    static Bytes Data(size_t n, unsigned seed) {
        Bytes v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed);
        return v;
    }

    static Token s_token;
    ulvex::test::Stack stack{Options()};
    std::unique_ptr<montest::MonitorProcess> monitor;
    keysim::bus::KeyInfo key;
    uint32_t slot = 0;
};

Token Library::s_token;

TEST_F(Library, ObjectsAreCreatedReadRewrittenMovedListedAndDeleted) {
    uint32_t a = 0, b = 0;
    ASSERT_EQ(Create(2, Data(200, 1), &a), 0u);
    ASSERT_EQ(Create(0, Data(40, 2), &b), 0u);  // flags 0 are public objects
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(ReadAll(2, a), Data(200, 1));
    EXPECT_EQ(List(0), (std::vector<uint32_t>{1, 2}));
    // The first header read rebuilt the blank header whole; each creation wrote its prefix.
    EXPECT_EQ(Updates(0xA312), (std::vector<unsigned>{228, 44 + 4 * 1, 44 + 4 * 2}));

    // A caller's buffer is bounded by the capacity it gives.
    Bytes small(100);
    uint32_t length = uint32_t(small.size());
    EXPECT_EQ(Read(2, a, small.data(), &length), 0xE0110004u);
    EXPECT_EQ(length, 200u);
    EXPECT_EQ(Read(1, a, nullptr, &length), 0xE0110002u);  // not a private object

    // 200 -> 250 bytes: two blocks both, rewritten in place with one header write.
    client().clearLog(key.id);
    ASSERT_EQ(Update(0, a, Data(250, 3)), 0u);
    EXPECT_EQ(Updates(0xA312), (std::vector<unsigned>{44 + 4 * 1}));
    EXPECT_EQ(Updates(0xA314), (std::vector<unsigned>{128, 124}));
    EXPECT_EQ(ReadAll(2, a), Data(250, 3));
    // 250 -> 260 bytes: three blocks, the chain is freed (header written) and made anew.
    client().clearLog(key.id);
    ASSERT_EQ(Update(0, a, Data(260, 4)), 0u);
    EXPECT_EQ(Updates(0xA312), (std::vector<unsigned>{48, 48}));
    EXPECT_EQ(ReadAll(2, a), Data(260, 4));
    EXPECT_EQ(ReadAll(2, b), Data(40, 2));

    // Listing whole: [number u16][flags u16][length u32] and the object, for each.
    auto ex = s_token.fn<long(uint32_t, uint32_t, uint8_t*, uint32_t*)>("UlvexT_ReadObjectEx");
    uint32_t total = 0;
    ASSERT_EQ(ex(slot, 2, nullptr, &total), 0);
    EXPECT_EQ(total, 8u + 260 + 8 + 40);
    Bytes all(total);
    uint32_t tooSmall = total - 1;
    EXPECT_EQ(ex(slot, 2, all.data(), &tooSmall), 0xE0110004);
    ASSERT_EQ(ex(slot, 2, all.data(), &total), 0);
    EXPECT_EQ(all[0], 1);
    EXPECT_EQ(all[2], 2);
    EXPECT_EQ(Bytes(all.begin() + 8, all.begin() + 268), Data(260, 4));
    EXPECT_EQ(all[268], 2);

    client().clearLog(key.id);
    ASSERT_EQ(Delete(2, a), 0u);
    EXPECT_EQ(Updates(0xA312), (std::vector<unsigned>{48}));
    EXPECT_EQ(List(0), (std::vector<uint32_t>{2}));
    // A free entry, or one of another type, is not deleted.
    EXPECT_EQ(Delete(2, a), 0xE0110002u);
    EXPECT_EQ(Delete(1, b), 0xE0110002u);
    EXPECT_EQ(Delete(2, 47), 0xE0110001u);
}

TEST_F(Library, APrivateObjectNeedsThePin) {
    uint32_t index = 0;
    // Without the user PIN the key refuses the private file: nothing reaches the header.
    EXPECT_EQ(Create(1, Data(50, 5), &index), 0xE0E06982u);
    EXPECT_TRUE(List(1).empty());
    EXPECT_EQ(Updates(0xA312), (std::vector<unsigned>{228}));
}

TEST_F(Library, KeyNumbersAreReservedWithTheirObjects) {
    uint32_t a = 0, b = 0;
    ASSERT_EQ(Create(2, Data(10, 1), &a, 0x0004), 0u);
    client().clearLog(key.id);
    long result = 0;
    // The number is taken: answered, nothing written.
    EXPECT_EQ(Create(2, Data(10, 1), &b, 0x0004, &result), 0u);
    EXPECT_EQ(result, 0xE0110004);
    EXPECT_TRUE(Updates(0xA312).empty());
    EXPECT_TRUE(Updates(0xA314).empty());
    // Deleting with bit 0x10000 gives the number back.
    ASSERT_EQ(Delete(0x10002, a, 0x0004), 0u);
    EXPECT_EQ(ReadFile(0xA312, 2, 2), (Bytes{0, 0}));
    ASSERT_EQ(Create(2, Data(10, 1), &b, 0x0004, &result), 0u);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile(0xA312, 2, 2), (Bytes{4, 0}));
}

TEST_F(Library, RandomisedSequenceKeepsTheBitmapEqualToTheChains) {
    std::mt19937 rng(181226);
    std::vector<uint32_t> live;
    for (int step = 0; step < 30; ++step) {
        const size_t size = rng() % 700;
        if (live.empty() || rng() % 3 == 0) {
            uint32_t index = 0;
            ASSERT_EQ(Create(2, Data(size, step), &index), 0u);
            live.push_back(index);
        } else if (rng() % 2) {
            ASSERT_EQ(Update(0, live[rng() % live.size()], Data(size, step)), 0u);
        } else {
            const size_t at = rng() % live.size();
            ASSERT_EQ(Delete(2, live[at]), 0u);
            live.erase(live.begin() + long(at));
        }
        const Bytes header = ReadFile(0xA312, 0, TOKEN_HEADER_SIZE);
        Bytes chains(32, 0);
        for (unsigned k = 1; k <= 46; ++k) {
            const uint8_t* e = header.data() + 40 + 4 * k;
            for (unsigned id = e[0] ? e[1] : 0, n = 0; id && n < 256; ++n) {
                chains[(id - 1) / 8] |= uint8_t(1u << ((id - 1) % 8));
                id = ReadFile(0xA314, (id - 1) * 128, 1)[0];
            }
        }
        ASSERT_EQ(Bytes(header.begin() + 8, header.begin() + 40), chains) << "step " << step;
    }
}

TEST_F(Library, TheCertificateFileGivesItsTwoElements) {
    Bytes file = {8, 0, 0, 0, 0, 0};
    const Bytes first = [] {
        Bytes e = {0x30, 0x82, 0x00, 0x60};
        for (int i = 0; i < 0x60; ++i) e.push_back(uint8_t(i));
        return e;
    }();
    const Bytes second = {0x30, 0x82, 0x00, 0x03, 0xAA, 0xBB, 0xCC};
    file.insert(file.end(), first.begin(), first.end());
    file.insert(file.end(), second.begin(), second.end());
    WriteFile(0xA316, 0, file);
    Bytes out(200);
    uint32_t length = uint32_t(out.size());
    ASSERT_EQ(Read(0x40, 1, out.data(), &length), 0u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + length), first);
    length = uint32_t(out.size());
    ASSERT_EQ(Read(0x40, 2, out.data(), &length), 0u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + length), second);
    length = 10;
    EXPECT_EQ(Read(0x40, 1, out.data(), &length), 0xE0110004u);
    EXPECT_EQ(length, first.size());
    // A head of the wrong form is answered, not thrown.
    WriteFile(0xA316, 0, {1, 1});
    length = uint32_t(out.size());
    EXPECT_EQ(Read(0x40, 1, out.data(), &length), 0xE011FFFFu);
}

TEST_F(Library, ClearingTheStoreLeavesItEmpty) {
    uint32_t index = 0;
    ASSERT_EQ(Create(2, Data(300, 1), &index), 0u);
    auto clear = s_token.fn<long(uint32_t, uint32_t)>("UlvexT_ClearToken");
    ASSERT_EQ(clear(slot, 0), 0);
    EXPECT_EQ(ReadFile(0xA312, 0, TOKEN_HEADER_SIZE), Bytes(TOKEN_HEADER_SIZE, 0));
    EXPECT_TRUE(List(0).empty());
    ASSERT_EQ(Create(2, Data(20, 1), &index), 0u);
    EXPECT_EQ(index, 1u);
}

// Installs the PIN pad library with its framework, the UI layer and the language library into the
// test's root, so that the key's button confirmations run through its dialog.
void InstallPinpad(const std::string& root) { tokentest::InstallComponents(root); }

TEST_F(Library, AfterThePinPrivateObjectsAndKeyNumbers) {
    InstallPinpad(stack.root().path());
    client().setButtonPolicy(key.id, keysim::ButtonPolicy::AutoPress);
    // The simulated key holds 16 key pairs (A310 byte 8).
    WriteFile(0xA310, 8, {16});
    auto login = s_token.fn<long(uint32_t, uint32_t, uint8_t*, uint32_t)>("UlvexT_Login");
    uint8_t wrong[] = "00000000", right[] = "12345678";
    EXPECT_EQ(Thrown([&] { return login(slot, 2, wrong, 8); }), 0xE0110015u);  // 5 tries left
    ASSERT_EQ(Thrown([&] { return login(slot, 2, right, 8); }), 0u);

    uint32_t priv = 0;
    ASSERT_EQ(Create(1, Data(300, 8), &priv), 0u);
    EXPECT_EQ(ReadAll(1, priv), Data(300, 8));
    EXPECT_EQ(List(1), (std::vector<uint32_t>{priv}));
    EXPECT_TRUE(List(2).empty());
    // New flags of the other file move the object, even at the same block count.
    ASSERT_EQ(Update(2, priv, Data(300, 9)), 0u);
    EXPECT_EQ(List(2), (std::vector<uint32_t>{priv}));
    EXPECT_EQ(ReadAll(2, priv), Data(300, 9));
    EXPECT_EQ(ReadFile(0xA312, 8 + 17, 1), (Bytes{0}));  // its private blocks are free again
    ASSERT_EQ(Delete(2, priv), 0u);

    // A new pair takes the lowest free number; storing its object reserves it.
    auto generate = s_token.fn<long(uint32_t, uint32_t*, uint32_t, uint8_t*, uint32_t)>("UlvexT_GeneratePairKey");
    uint8_t retry = 1;
    uint32_t first = 0, second = 0, third = 0;
    ASSERT_EQ(Thrown([&] { return generate(slot, &first, 1024, &retry, 0); }), 0u);
    EXPECT_EQ(first, 1u);
    uint32_t object = 0;
    ASSERT_EQ(Create(2, Data(20, 1), &object, 1u << (first - 1)), 0u);
    ASSERT_EQ(Thrown([&] { return generate(slot, &second, 1024, &retry, 0); }), 0u);
    EXPECT_EQ(second, 2u);
    // Deleting the object with bit 0x10000 gives number 1 back to the mask; the key still holds
    // pairs 1 and 2 and answers 6401 for them, which the mask then records.
    ASSERT_EQ(Delete(0x10002, object, 1u << (first - 1)), 0u);
    EXPECT_EQ(ReadFile(0xA312, 2, 2), (Bytes{0, 0}));
    ASSERT_EQ(Thrown([&] { return generate(slot, &third, 1024, &retry, 0); }), 0u);
    EXPECT_EQ(third, 3u);
    EXPECT_EQ(ReadFile(0xA312, 2, 2), (Bytes{0x03, 0}));
    // Without a retry a used number is an error, never a success without a key.
    uint32_t none = 0;
    EXPECT_EQ(Thrown([&] { return generate(slot, &none, 1024, nullptr, 0); }), 0xE0E06401u);
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(ReadFile(0xA312, 2, 2), (Bytes{0x07, 0}));

    // An imported pair takes the lowest free number and is remembered in header bytes 4-5.
    uint32_t imported = 0;
    long result = -1;
    ASSERT_EQ(ImportRsaPair(&imported, nullptr, &result), 0u);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(imported, 4u);
    EXPECT_EQ(ReadFile(0xA312, 2, 4), (Bytes{0x07, 0, 4, 0}));

    auto logout = s_token.fn<long(uint32_t, uint32_t)>("UlvexT_Logout");
    EXPECT_EQ(logout(slot, 0), 0);
}

// The parameters whose reply length varies reach the key through the exported call, which gives
// them the buffer sizes of its contract. The simulated key holds public keys (14) and no records
// of the E4 B4 and F0 F8 00 02 families: it answers those 6A88.
TEST_F(Library, VariableLengthParametersReachTheKey) {
    InstallPinpad(stack.root().path());
    client().setButtonPolicy(key.id, keysim::ButtonPolicy::AutoPress);
    WriteFile(0xA310, 8, {16});
    auto login = s_token.fn<long(uint32_t, uint32_t, uint8_t*, uint32_t)>("UlvexT_Login");
    uint8_t pin[] = "12345678";
    ASSERT_EQ(Thrown([&] { return login(slot, 2, pin, 8); }), 0u);
    uint32_t number = 0;
    Bytes modulus;
    ASSERT_EQ(ImportRsaPair(&number, &modulus), 0u);
    ASSERT_EQ(number, 1u);
    auto param = s_token.fn<long(uint32_t, uint32_t, void*)>("UlvexT_ManTokenParam");
    auto u32 = [](const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    };

    // 14: eight public-key reads; only pair 1 answers, with OpenSSL's modulus.
    client().clearLog(key.id);
    Bytes list(ULVEXT_PARAM_LIST8_SIZE, 0xEE);
    ASSERT_EQ(Thrown([&] { return param(slot, 14, list.data()); }), 0u);
    EXPECT_EQ(u32(&list[0]), 4u + 128);
    EXPECT_EQ(u32(&list[4]), 128u);
    EXPECT_EQ(Bytes(list.begin() + 8, list.begin() + 136), modulus);
    const auto reads = Received({0xE0, 0xB4, 0x01});
    ASSERT_EQ(reads.size(), 8u);
    for (unsigned n = 1; n <= 8; ++n) {
        EXPECT_EQ(reads[n - 1].first, (Bytes{0xE0, 0xB4, 0x01, uint8_t(n), 0x02, 0x20, 0x00}));
        EXPECT_EQ(reads[n - 1].second, n == 1 ? 0x9000 : 0x6A88);
    }

    // 13 and 17: every command is sent; none answers, so the lists are empty.
    struct ListCase {
        uint32_t id;
        unsigned count;
        uint8_t p2;
        size_t size;
    };
    for (const ListCase& c : {ListCase{13, 8, 0xF3, ULVEXT_PARAM_LIST8_SIZE}, ListCase{17, 6, 0x00, ULVEXT_PARAM_LIST6_SIZE}}) {
        client().clearLog(key.id);
        Bytes out(c.size, 0xEE);
        ASSERT_EQ(Thrown([&] { return param(slot, c.id, out.data()); }), 0u) << c.id;
        EXPECT_EQ(u32(&out[0]), 0u) << c.id;
        const auto sent = Received({0xE4, 0xB4});
        ASSERT_EQ(sent.size(), c.count) << c.id;
        for (unsigned n = 1; n <= c.count; ++n)
            EXPECT_EQ(sent[n - 1], std::make_pair(Bytes{0xE4, 0xB4, uint8_t(n), c.p2, 0x00}, uint16_t(0x6A88))) << c.id;
    }

    // 15, 19 and 203: the command built from the buffer reaches the key, whose status comes back.
    Bytes challenge(ULVEXT_PARAM_CHALLENGE_SIZE, 0);
    for (unsigned i = 0; i < 17; ++i) challenge[i] = uint8_t(0x30 + i);
    challenge[17] = 0x07;
    challenge[18] = 0x09;
    Bytes record(ULVEXT_PARAM_RECORD_SIZE, 0);
    record[0] = 0x05;
    Bytes shortIn(ULVEXT_PARAM_SHORT_SIZE, 0);
    shortIn[0] = 3;
    shortIn[1] = 0xA1, shortIn[2] = 0xA2, shortIn[3] = 0xA3;
    Bytes command15 = {0xE4, 0xB4, 0x07, 0x09, 0x11};
    command15.insert(command15.end(), challenge.begin(), challenge.begin() + 17);
    struct SingleCase {
        uint32_t id;
        Bytes* buffer;
        Bytes prefix, command;
    };
    for (const SingleCase& c : {SingleCase{15, &challenge, {0xE4, 0xB4}, command15},
                                SingleCase{19, &record, {0xE4, 0xB4}, {0xE4, 0xB4, 0x05, 0xF3, 0x00}},
                                SingleCase{203, &shortIn, {0xF0, 0xF8, 0x00, 0x02},
                                           {0xF0, 0xF8, 0x00, 0x02, 0x03, 0xA1, 0xA2, 0xA3}}}) {
        client().clearLog(key.id);
        EXPECT_EQ(Thrown([&] { return param(slot, c.id, c.buffer->data()); }), 0xE0E06A88u) << c.id;
        EXPECT_EQ(Received(c.prefix), (std::vector<std::pair<Bytes, uint16_t>>{{c.command, 0x6A88}})) << c.id;
        // Only 15 first takes a 15-byte challenge from the key.
        EXPECT_EQ(Received({0x00, 0x84, 0x00, 0x00, 0x0F}).size(), c.id == 15 ? 1u : 0u) << c.id;
    }
}

// A key whose configuration asks for MD5-hashed PINs and whose factory PIN is still set.
class HashedPinLibrary : public Library {
protected:
    keysim::bus::KeySpec Spec() const override {
        keysim::bus::KeySpec spec;
        spec.firstPinSet = false;
        return spec;
    }
};

TEST_F(HashedPinLibrary, AChangedPinStillLogsIn) {
    InstallPinpad(stack.root().path());
    client().setButtonPolicy(key.id, keysim::ButtonPolicy::AutoPress);
    WriteFile(0xA310, 11, {0x20});  // configuration flag 0x2000: the user PIN is hashed
    auto change = s_token.fn<long(uint32_t, uint32_t, uint8_t*, uint32_t, uint8_t*, uint32_t)>("UlvexT_ChangePin");
    auto login = s_token.fn<long(uint32_t, uint32_t, uint8_t*, uint32_t)>("UlvexT_Login");
    uint8_t factory[] = "12345678", second[] = "87654321", third[] = "11112222";
    // The factory PIN goes as it is; the new one hashed, as login sends it.
    ASSERT_EQ(Thrown([&] { return change(slot, 2, factory, 8, second, 8); }), 0u);
    EXPECT_EQ(ReadFile(0xA311, 100, 4), (Bytes{0, 0, 0, 0}));  // first PIN now set
    ASSERT_EQ(Thrown([&] { return login(slot, 2, second, 8); }), 0u);
    // From now on both PINs are hashed.
    ASSERT_EQ(Thrown([&] { return change(slot, 2, second, 8, third, 8); }), 0u);
    ASSERT_EQ(Thrown([&] { return login(slot, 2, third, 8); }), 0u);
    EXPECT_EQ(Thrown([&] { return login(slot, 2, second, 8); }) & 0xFFFFFFF0u, 0xE0110010u);
}

// What needs no key: the table, the fixed answers, and the exception caught here.
TEST(LibraryInterface, TableAnswersAndTheExceptionAcrossTheLibrary) {
    void* h = dlopen(TOKEN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto get = reinterpret_cast<long (*)(uint64_t*)>(dlsym(h, "UlvexT_GetFunctionList"));
    ASSERT_NE(get, nullptr);
    uint64_t address = 0;
    ASSERT_EQ(get(&address), 0);
    const uint64_t* table = reinterpret_cast<const uint64_t*>(address);
    EXPECT_EQ(table, dlsym(h, "m_functionList"));
    EXPECT_EQ(table[0], 0x03010001u);
    const char* order[] = {"UlvexT_ContextInit", "UlvexT_ContextFinal", "UlvexT_AddCertToSystem",
        "UlvexT_GetSlotList", "UlvexT_AppendEventInfo", "UlvexT_WaitForEvent", "UlvexT_InitToken",
        "UlvexT_ClearToken", "UlvexT_GetRandBytes", "UlvexT_ManTokenParam", "UlvexT_GetDeviceInfo",
        "UlvexT_GetObjectList", "UlvexT_CreateObject", "UlvexT_ReadObject", "UlvexT_ReadObjectEx",
        "UlvexT_UpdateObject", "UlvexT_DeleteObject", "UlvexT_Login", "UlvexT_Logout", "UlvexT_SetPin",
        "UlvexT_ChangePin", "UlvexT_ReloadPin", "UlvexT_GeneratePairKey", "UlvexT_GeneratePairKeyEx",
        "UlvexT_ImportPairKey", "UlvexT_ExportPairKey", "UlvexT_RsaEncrypt", "UlvexT_RsaDecrypt",
        "UlvexT_RsaSign", "UlvexT_RsaSign_varno", "UlvexT_RsaVerify", "UlvexT_DevAlgCalc", "UlvexT_EccSign",
        "UlvexT_EccVerify", "UlvexT_EccEncrypt", "UlvexT_EccDecrypt"};
    static_assert(sizeof order / sizeof *order == 36, "36 entry points");
    for (size_t i = 0; i < 36; ++i) EXPECT_EQ(table[i + 1], reinterpret_cast<uint64_t>(dlsym(h, order[i]))) << order[i];

    // No monitor runs here: these answer without connecting.
    auto param = reinterpret_cast<long (*)(uint32_t, uint32_t, void*)>(dlsym(h, "UlvexT_ManTokenParam"));
    EXPECT_EQ(param(7, 100102, nullptr), 0);
    auto exportKey = reinterpret_cast<long (*)(uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t*)>(
        dlsym(h, "UlvexT_ExportPairKey"));
    uint32_t length = 0;
    EXPECT_EQ(exportKey(7, 1, 0, nullptr, &length), 0);
    EXPECT_EQ(length, 768u);
    EXPECT_EQ(exportKey(7, 1, 0x10000, nullptr, &length), 0);
    EXPECT_EQ(length, 2304u);

    auto read = reinterpret_cast<long (*)(uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t*)>(
        dlsym(h, "UlvexT_ReadObject"));
    uint32_t n = 0;
    EXPECT_EQ(Thrown([&] { return read(7, 2, 0, nullptr, &n); }), 0xE0110001u);
    EXPECT_EQ(Thrown([&] { return read(7, 0, 187245, nullptr, &n); }), 0xE0110001u);
    EXPECT_EQ(Thrown([&] { return read(7, 2, 1, nullptr, &n); }), 0x8010002Eu);  // no monitor
}

}  // namespace
