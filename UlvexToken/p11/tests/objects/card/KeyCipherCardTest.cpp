// The cipher engine's key block ciphers against the simulated card through the key command
// layer: pieces of 400 bytes equal a one-shot run and OpenSSL, and an unpadded partial block at
// the end is refused by the card and reported as an error.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "Alg/AlgCipher.h"
#include "P11ObjectList.h"
#include "P11TokenAccess.h"
#include "QbxException.h"
#include "SlotAutoConnectAndLock.h"
#include "TokenFixture.h"
#include "UlvexSocketIns.h"

using namespace Ulvex;

namespace {

// Encrypts patterned data under a secret key object and compares the bytes with OpenSSL's. The
// engine works on the object list, the list holds the token access, and CardCipher turns that
// access's cipher call into a command for the slot that CardPeer simulates. One CK_DEVALG_DATA
// carries an encryption from init through updates to final, so the calls must keep that order and
// use the same data.
constexpr unsigned kSlot = 7;
using Data = std::vector<unsigned char>;

// Only the key's block cipher; everything else is not reached by these tests.
struct CardCipher : CP11NoTokenAccess {
    uint32_t DevAlgCalc(uint64_t slot, uint32_t operation, uint32_t algorithm, const unsigned char* key,
                        const unsigned char* in, uint32_t inLength, unsigned char* out, uint32_t* outLength) override {
        // Each call gets its own connection. It is declared before the scope that uses it, so on
        // return the scope ends while the connection still exists.
        CUlvexSocketIns conn;
        CSlotAutoConnectAndLock scope(&conn, unsigned(slot));
        return uint32_t(conn.Ulvex_DevAlgCalc(uint8_t(operation), algorithm, const_cast<unsigned char*>(key),
                                              const_cast<unsigned char*>(in), inLength, out, outLength));
    }
};

Data Pattern(size_t n) {
    Data d(n);
    // 13 is odd, so the bytes (5, 18, 31, ...) run through 256 different values before repeating;
    // neighbouring 16-byte blocks therefore differ, and a swapped or repeated ECB block changes
    // the output.
    for (size_t i = 0; i < n; i++) d[i] = uint8_t(i * 13 + 5);
    return d;
}

Data Reference(const EVP_CIPHER* cipher, const Data& key, const Data& in, bool padding) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, padding);
    // Padding adds at most one 16-byte block, so 32 spare bytes are enough.
    Data out(in.size() + 32);
    int n = 0, m = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + m));
    return out;
}

struct KeyCipherCard : ::testing::Test {
    tokentest::CardPeer card{kSlot};
    CardCipher access;
    CP11ObjectList list;
    CAlgCipher engine{&list};
    CK_DEVALG_DATA data{};

    void SetUp() override { list.SetTokenAccess(&access); }

    uint64_t Key(const Data& value) {
        auto node = CP11ObjectNode::Create();
        unsigned long cls = CKO_SECRET_KEY;
        // The 8 is the size of cls where unsigned long has 64 bits.
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, 8}, {CKA_VALUE, (void*)value.data(), value.size()}};
        node->CreateFromAttr(kSlot, 0, t, 2);
        return list.Add(node);
    }

    Data Run(unsigned long mechanism, uint64_t key, const Data& in, size_t piece) {
        CK_MECHANISM m{mechanism, nullptr, 0};
        engine.ALG_EncryptInit(&data, &m, key);
        Data out(in.size() + 32);
        size_t written = 0;
        for (size_t at = 0; at < in.size(); at += piece) {
            const size_t n = std::min(piece, in.size() - at);
            // got carries the free room in and the written count out, so it is set anew for each
            // call. Output is placed by written, not by at, because an update may return fewer
            // bytes than it took.
            unsigned long got = out.size() - written;
            engine.ALG_EncryptUpdate(&data, const_cast<unsigned char*>(in.data()) + at, n, out.data() + written, &got);
            written += got;
        }
        unsigned long got = out.size() - written;
        engine.ALG_EncrypFinal(&data, out.data() + written, &got);
        out.resize(written + got);
        return out;
    }
};

}  // namespace

TEST_F(KeyCipherCard, PiecesEqualOneShotAndOpenSsl) {
    const Data key16 = Pattern(16), key32 = Pattern(32);
    // 992 is exactly 62 blocks and needs no padding; 1000 leaves 8 bytes over, which padding fills
    // up to 1008. Pieces of 400 are 25 whole blocks, so only the last piece can end inside a
    // block.
    const struct {
        unsigned long mechanism;
        const Data& key;
        const EVP_CIPHER* reference;
        bool padding;
        size_t length;
    } cases[] = {
        {0x80110002, key16, EVP_sm4_ecb(), false, 992},
        {0x80110102, key16, EVP_sm4_ecb(), true, 1000},
        {0x80120002, key32, EVP_aes_256_ecb(), false, 992},
        {0x80120102, key32, EVP_aes_256_ecb(), true, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mechanism));
        const uint64_t handle = Key(c.key);
        const Data in = Pattern(c.length);
        const Data oneShot = Run(c.mechanism, handle, in, in.size());
        EXPECT_EQ(Run(c.mechanism, handle, in, 400), oneShot);
        EXPECT_EQ(oneShot, Reference(c.reference, c.key, in, c.padding));
    }
}

TEST_F(KeyCipherCard, UnpaddedPartialBlockAtTheEndIsRefusedByTheCard) {
    CK_MECHANISM m{0x80110002, nullptr, 0};
    engine.ALG_EncryptInit(&data, &m, Key(Pattern(16)));
    // 20 bytes are one block and 4 more: the update hands out the 16, and the 4 left over meet the
    // card only in the final call.
    Data in = Pattern(20), out(32);
    unsigned long got = out.size();
    engine.ALG_EncryptUpdate(&data, in.data(), in.size(), out.data(), &got);
    EXPECT_EQ(got, 16u);
    got = out.size();
    // Stays 0 if nothing is thrown, so a final call that wrongly succeeds fails the comparison
    // below.
    uint32_t code = 0;
    try {
        engine.ALG_EncrypFinal(&data, out.data(), &got);
    } catch (const QBX::CQbxException& e) {
        code = e.GetCode();
    }
    EXPECT_EQ(code, 0xE0110053u);
    // The refused final still ends the operation: data is marked finished although no output came.
    EXPECT_EQ(uint64_t(data.finished), 1u);
}
