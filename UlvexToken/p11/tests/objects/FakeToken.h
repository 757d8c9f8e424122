// A simulated key for the object-list and cipher tests: an object store, key pairs, the login
// state and the key's block cipher (SM4 or AES-256, ECB or CBC from a zero chaining value).
#pragma once
#include <openssl/evp.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "P11OwnLogin.h"
#include "P11TokenAccess.h"
#include "Thrown.h"

namespace ulvex_test {

using Bytes = std::vector<unsigned char>;

// The flags are tested bitwise against the types asked for in ReadObjectEx; the tests store 1 for
// private and 2 for public objects. The record is kept byte for byte and not parsed here, so a
// test can plant a malformed one.
struct StoredObject {
    uint32_t flags;
    Bytes record;
};

class FakeToken : public Ulvex::IP11TokenAccess {
public:
    // LoginState answers with this value as it is. It is 2 before LogIn and 3 after; writing 3
    // directly changes the answer without recording a login of this process.
    uint32_t loginState = 2;
    std::map<uint32_t, StoredObject> store;       // directory number -> object
    std::map<uint32_t, Bytes> keyPairs;           // key number -> modulus
    std::vector<std::string> calls;
    // A length is recorded before it is checked, so refused commands appear here too. EccEncrypt
    // adds its input lengths as well.
    std::vector<uint32_t> pieces;                 // input lengths of the block-cipher commands
    std::vector<uint32_t> events;
    // Bit n-1 stands for key number n, so key 3 is mask 4. CreateTokenObject sets the bits,
    // DeleteObject releases them and ImportPairKey passes over numbers whose bit is set.
    uint32_t keyMask = 0;
    // Counts only the reads that pass a buffer; a size query with a null buffer leaves it alone.
    int readCount = 0;

    // This process logs in: the monitor's state is set and the login is recorded as its own.
    void LogIn(uint64_t slot) {
        loginState = 3;
        p11token::RecordOwnLogin(slot, P11_KEY_IDENTITY{});
    }
    uint32_t LoginState(uint64_t, uint32_t* state) override {
        *state = loginState;
        return 0;
    }
    uint32_t ReadObjectEx(uint64_t, uint32_t types, unsigned char* out, uint32_t* length) override {
        if (out) readCount++;
        // Running offset of the next entry. An entry is the directory number and the flags in 2
        // bytes each, the record length in 4, then the record, so a 9-byte record takes 17 bytes.
        // It advances without a buffer too, which is how a size query gets its answer.
        uint32_t at = 0;
        for (auto& [index, object] : store) {
            if (!(object.flags & types)) continue;
            if (out) {
                const uint16_t i = uint16_t(index), f = uint16_t(object.flags);
                const uint32_t n = uint32_t(object.record.size());
                std::memcpy(out + at, &i, 2);
                std::memcpy(out + at + 2, &f, 2);
                std::memcpy(out + at + 4, &n, 4);
                std::memcpy(out + at + 8, object.record.data(), n);
            }
            at += 8 + uint32_t(object.record.size());
        }
        *length = at;
        return 0;
    }
    uint32_t CreateTokenObject(uint64_t, uint32_t flags, uint32_t* index, const unsigned char* record,
                               uint32_t length, uint32_t mask) override {
        calls.push_back("create mask=" + std::to_string(mask));
        // A bit that is already set means another object holds that key number, so the store is
        // refused before anything changes. A mask of 0, for an object without a key pair, cannot
        // collide.
        if (mask & keyMask) return 0xE0110004;
        keyMask |= mask;
        for (uint32_t i = 1; i <= 46; i++) {
            if (store.count(i)) continue;
            // The object takes the lowest free directory number from 1 to 46, and flags of 0 are
            // stored as 2, which makes the object public.
            store[i] = {flags ? flags : 2, Bytes(record, record + length)};
            *index = i;
            return 0;
        }
        return 0xE0110004;
    }
    uint32_t DeleteObject(uint64_t, uint32_t flags, uint32_t index, uint32_t mask) override {
        calls.push_back("delete flags=" + std::to_string(flags) + " index=" + std::to_string(index) +
                        " mask=" + std::to_string(mask));
        // The key number is released only when bit 16 of the flags comes with a non-zero mask.
        // Flags 0x10001 with mask 4 free key 3; without bit 16 the object goes but its number
        // stays taken.
        if ((flags & 0x10000) && mask) keyMask &= ~mask;
        store.erase(index);
        return 0;
    }
    uint32_t DeleteKeyPair(uint64_t, uint32_t keyNumber) override {
        calls.push_back("delete pair " + std::to_string(keyNumber));
        keyPairs.erase(keyNumber);
        return 0;
    }
    // An "ME 3" public-key block of 768 bytes: lengths at 4 and 8, modulus at 256, exponent at 512.
    uint32_t ExportPairKey(uint64_t, uint32_t keyNumber, uint32_t, unsigned char* out, uint32_t* length) override {
        calls.push_back("export " + std::to_string(keyNumber));
        auto it = keyPairs.find(keyNumber);
        if (it == keyPairs.end()) return 0xE0E06A82;
        // There is no size query here: a null buffer is refused just like one below 768 bytes.
        if (!out || *length < 768) return 0xE0110004;
        std::memset(out, 0, 768);
        std::memcpy(out, exportMagic.c_str(), 4);
        // Here e is the length of the exponent in bytes, not the exponent itself, which is the 01
        // 00 01 written at 512. A 256-byte modulus fills offsets 256 to 511, right up to it.
        const uint32_t n = uint32_t(it->second.size()), e = 3;
        std::memcpy(out + 4, &n, 4);
        std::memcpy(out + 8, &e, 4);
        std::memcpy(out + 256, it->second.data(), n);
        out[512] = 1, out[513] = 0, out[514] = 1;
        *length = 768;
        return 0;
    }
    // A test changes this to make the export answer with a block of another kind; the first four
    // characters are copied.
    std::string exportMagic = "ME 3";
    Bytes lastImport;
    uint32_t ImportPairKey(uint64_t, uint32_t* keyNumber, uint32_t, unsigned char* blob, uint32_t length) override {
        calls.push_back("import " + std::to_string(length));
        lastImport.assign(blob, blob + length);
        // Takes the lowest number that has neither a key pair nor a bit in keyMask: with pair 1
        // present and keyMask 2, the new pair becomes number 3. Only the modulus is kept from the
        // block.
        for (uint32_t n = 1; n <= 8; n++) {
            if (keyPairs.count(n) || (keyMask & (1u << (n - 1)))) continue;
            uint32_t nLength;
            std::memcpy(&nLength, blob + 4, 4);
            keyPairs[n] = Bytes(blob + 256, blob + 256 + nLength);
            *keyNumber = n;
            return 0;
        }
        return 0xE0110004;
    }
    uint32_t AppendEvent(uint64_t, uint32_t type) override {
        events.push_back(type);
        return 0;
    }
    // The key's block cipher: bit 17 of the algorithm = 32-byte key (AES-256) else SM4; bit 0 =
    // CBC from a zero chaining value; operation 2 decrypts. Data not a multiple of 16: 6700.
    uint32_t DevAlgCalc(uint64_t, uint32_t operation, uint32_t algorithm, const unsigned char* key,
                        const unsigned char* in, uint32_t inLength, unsigned char* out, uint32_t* outLength) override {
        pieces.push_back(inLength);
        if (inLength % 16 || inLength == 0) return 0xE0E06700;
        if (*outLength < inLength) return 0xE0110004;
        // For example 0x20001 selects AES-256 in CBC and 0 selects SM4 in ECB.
        const bool wide = algorithm & 0x20000, cbc = algorithm & 1;
        const EVP_CIPHER* c = wide ? (cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb()) : (cbc ? EVP_sm4_cbc() : EVP_sm4_ecb());
        const unsigned char zero[16] = {};
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_CipherInit_ex(ctx, c, nullptr, key, cbc ? zero : nullptr, (operation & 0xFF) == 2 ? 0 : 1);
        // With padding on, a decrypting update would hold back the last block. With it off the
        // update hands out every whole block, so no final call is needed.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        int n = 0;
        EVP_CipherUpdate(ctx, out, &n, in, int(inLength));
        EVP_CIPHER_CTX_free(ctx);
        *outLength = uint32_t(n);
        return 0;
    }
    // Nothing is encrypted: the output is 97 bytes filled with the key number, then the input
    // unchanged, so 16 bytes in give 113 out and a test can read both back.
    uint32_t EccEncrypt(uint64_t, uint32_t keyNumber, const unsigned char* in, uint32_t inLength, unsigned char* out,
                        uint32_t* outLength) override {
        pieces.push_back(inLength);
        if (*outLength < 97 + inLength) return 0xE0110004;
        std::memset(out, int(keyNumber), 97);
        std::memcpy(out + 97, in, inLength);
        *outLength = 97 + inLength;
        return 0;
    }
    // The input is not looked at; its length goes into the call log and the answer is a fixed
    // block of 128 bytes.
    uint32_t RsaEncrypt(uint64_t, uint32_t keyNumber, const unsigned char*, uint32_t inLength, unsigned char* out,
                        uint32_t* outLength) override {
        calls.push_back("rsa " + std::to_string(keyNumber) + " " + std::to_string(inLength));
        std::memset(out, 0x5A, 128);
        *outLength = 128;
        return 0;
    }
};

using ulvex::test::thrownStatus;

}  // namespace ulvex_test
