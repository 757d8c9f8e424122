/*
 * Drives the token library through one whole enrolment: login, key-pair generation, four object
 * records, logout and cache drop. The generation step yields the pair's number and public key,
 * which feed the later records and the certificate request to the test CA. The container name ties
 * the records together, serving also as the id of the key and certificate records. Each library
 * call goes through check, so the first refusal ends the run with an exception.
 */
#include "Provision.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "OsslKeys.h"
#include "token/P11Token.h"
#include "Stack.h"
#include "TestCa.h"

namespace ulvex {
namespace test {

namespace {

using Bytes = std::vector<uint8_t>;

enum : uint32_t {
    kClass = 0x0, kToken = 0x1, kLabel = 0x3, kValue = 0x11, kKeyType = 0x100, kId = 0x102, kModulus = 0x120,
    kModulusBits = 0x121, kExponent = 0x122, kEcPoint = 0x181, kKeyIndex = 0x80000002, kKeyUsage = 0x80000003,
    kContainerName = 0x80000004, kKeyPairType = 0x80000006
};
enum : uint32_t { kData = 0, kCertificate = 1, kPublicKey = 2, kPrivateKey = 3 };
constexpr uint8_t kPairType = 1, kUsage = 2;
constexpr uint32_t kHashSha256 = 0x40000, kHashSm3 = 0x400000;

// A P11 object record: [type u32 LE][length u32 LE][value] items back to back.
struct Record {
    Bytes bytes;
    // Appends one item and returns the record, so calls chain and items keep the order of the
    // calls. Type and length are written low byte first whatever the host's order: type 0x102 with
    // a 3-byte value starts 02 01 00 00 03 00 00 00.
    Record& item(uint32_t type, const Bytes& value) {
        const uint32_t length = static_cast<uint32_t>(value.size());
        for (uint32_t v : {type, length})
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        bytes.insert(bytes.end(), value.begin(), value.end());
        return *this;
    }
    Record& u32(uint32_t type, uint32_t value) {
        return item(type, {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
    }
    Record& byte(uint32_t type, uint8_t value) { return item(type, {value}); }
    // The terminating zero is part of the value, so "cert" is stored as 5 bytes with length 5.
    Record& text(uint32_t type, const char* s) { return item(type, Bytes(s, s + std::strlen(s) + 1)); }
};

// The token library's functions: from the program when it is linked with the library, else from
// the installed library, so that the records land in the same library the test uses.
template <class F>
F* tokenFunction(Stack& stack, const char* name) {
    if (void* p = dlsym(RTLD_DEFAULT, name)) return reinterpret_cast<F*>(p);
    return stack.fn<F>("libJ6Token_VARNO.so", name);
}
// Takes both the function's type and its lookup name from one identifier, so the two cannot drift
// apart. It expects a variable called stack in the calling scope.
#define TOKEN(name) tokenFunction<decltype(name)>(stack, #name)

// Zero counts as success; any other status is thrown with the step's name and eight hex digits,
// for example 0xA as 0000000A.
void check(uint32_t status, const char* step) {
    if (status != 0) {
        char code[16];
        std::snprintf(code, sizeof code, "%08X", status);
        throw std::runtime_error(std::string("provisioning: ") + step + " answered " + code);
    }
}

// "{%08X-%04X-%04x}" of a fresh random UUID's first three fields.
std::string newContainerName() {
    unsigned char r[8];
    if (RAND_bytes(r, sizeof r) != 1) throw std::runtime_error("provisioning: no random bytes");
    uint32_t a;
    uint16_t b, c;
    std::memcpy(&a, r, 4);
    std::memcpy(&b, r + 4, 2);
    std::memcpy(&c, r + 6, 2);
    char name[32];
    // The result is always 20 characters, with the last group in lower case unlike the first two.
    std::snprintf(name, sizeof name, "{%08X-%04X-%04x}", a, b, c);
    return name;
}

}  // namespace

ProvisionedKey provision(Stack& stack, const PluggedKey& key, KeyAlgorithm algorithm, const std::string& pin) {
    const uint32_t slot = key.slot;
    if (!slot) throw std::runtime_error("provisioning: the key has no slot");
    const bool rsa = algorithm == KeyAlgorithm::Rsa2048;
    ProvisionedKey out;
    out.algorithm = algorithm;
    out.container = newContainerName();
    const Bytes name(out.container.begin(), out.container.end());

    Bytes pinBytes(pin.begin(), pin.end());
    check(TOKEN(P11_TOKEN_Login)(slot, 2, pinBytes.data(), static_cast<uint32_t>(pinBytes.size())), "the login");

    unsigned char publicKey[512];
    _S_DEV_KEYPAIRINFO info{};
    const uint32_t size = sizeof info;
    // The structure begins with its own size, copied bytewise into a field that is not declared as
    // an integer.
    std::memcpy(info.field0, &size, 4);
    info.keyType = kPairType;
    info.bits = rsa ? 2048 : 256;
    info.hashFlags = rsa ? kHashSha256 : kHashSm3;
    info.publicKey = publicKey;
    // Holds the buffer's capacity going in and the key's actual length coming out, which is what
    // trims the copy into out.publicKey below.
    info.publicKeyLength = sizeof publicKey;
    uint32_t number = 0, second = 0;
    check(TOKEN(P11_TOKEN_GeneratePairKeyEx)(slot, 1, &info, &number, &second), "the key-pair generation");
    out.keyIndex = number;
    out.publicKey.assign(publicKey, publicKey + info.publicKeyLength);
    const uint8_t index = static_cast<uint8_t>(number);
    const uint32_t keyType = rsa ? 0 : 3;

    // Writes one record and names it in the exception if it is refused. The bytes are copied first
    // because the call takes a writable pointer, and the directory number it returns is not needed
    // here.
    auto write = [&](const Record& r, uint32_t flags, uint32_t keyMask, const char* what) {
        uint32_t directory = 0;
        Bytes bytes = r.bytes;
        check(TOKEN(P11_TOKEN_CreateTokenObjcet)(slot, flags, &directory, bytes.data(),
                                                 static_cast<uint32_t>(bytes.size()), keyMask),
              what);
    };
    // The container record comes first and carries no key index, as it describes the name and not
    // one key.
    write(Record()
              .u32(kClass, kData)
              .item(kContainerName, name)
              .byte(kToken, 1)
              .byte(kKeyUsage, 0xD7)
              .text(kValue, "ulvex-names"),
          2, 0, "the container record");
    write(Record()
              .u32(kClass, kPrivateKey)
              .item(kContainerName, name)
              .byte(kKeyPairType, kPairType)
              .byte(kKeyUsage, kUsage)
              .byte(kKeyIndex, index)
              .u32(kKeyType, keyType)
              .item(kId, name)
              .text(kLabel, "prikey")
              .byte(kToken, 1),
          2, index ? 1u << (index - 1) : 0, "the private-key record");
    Record pub;
    pub.u32(kClass, kPublicKey).item(kContainerName, name).byte(kKeyPairType, kPairType).byte(kKeyUsage, kUsage)
        .byte(kKeyIndex, index);
    // The RSA exponent 1, 0, 1 is 65537 in big-endian form, and the bit count follows from the
    // modulus length: 256 bytes give 2048.
    if (rsa)
        pub.item(kExponent, {1, 0, 1})
            .u32(kModulusBits, static_cast<uint32_t>(out.publicKey.size() * 8))
            .item(kModulus, out.publicKey);
    else {
        // The record keeps the point in its uncompressed form, 04 || X || Y.
        Bytes point{0x04};
        point.insert(point.end(), out.publicKey.begin(), out.publicKey.end());
        pub.item(kEcPoint, point);
    }
    pub.u32(kKeyType, keyType).item(kId, name).text(kLabel, "pubkey").byte(kToken, 1);
    write(pub, 2, 0, "the public-key record");

    // The certificate's subject key is rebuilt from the same bytes as the public-key record, so
    // the two describe the same pair.
    EVP_PKEY* subject = rsa ? rsaFromParts(out.publicKey, {1, 0, 1}) : Sm2FromPoint(out.publicKey);
    if (!subject) throw std::runtime_error("provisioning: the generated public key does not parse");
    // The key's 10-character serial, its media id, as an enrolment names the pair.
    const std::string serial = key.info.serial.substr(0, std::min(key.info.serial.find('\0'), size_t(10)));
    // An RSA pair's name therefore ends in "#$0010" and an SM2 pair's in "#$0000". A serial with a
    // zero byte before its tenth character is cut there; with none, find returns npos and the
    // minimum is 10.
    out.commonName = serial + "#$00" + (rsa ? "1" : "0") + "0";
    try {
        // The last argument varies with the pair's number, so key 3 passes 1003 and pairs with
        // different numbers get different values.
        out.certificate = stack.ca().issue(subject, out.commonName, 1000 + number);
    } catch (...) {
        // The subject key is a plain pointer, so it is released here before the exception travels
        // on.
        EVP_PKEY_free(subject);
        throw;
    }
    EVP_PKEY_free(subject);
    out.caCertificatePem = stack.ca().certificatePem();
    // The certificate goes in last, under the same container name and key index as its pair, with
    // flag 10 where the other records use 2.
    write(Record()
              .u32(kClass, kCertificate)
              .item(kContainerName, name)
              .byte(kKeyPairType, kPairType)
              .byte(kKeyUsage, kUsage)
              .byte(kKeyIndex, index)
              .item(kValue, out.certificate)
              .item(kId, name)
              .text(kLabel, "cert")
              .byte(kToken, 1),
          10, 0, "the certificate record");

    // The session opened at the start is closed here, so a caller that needs a login must make its
    // own.
    check(TOKEN(P11_TOKEN_LogOut)(slot), "the logout");
    check(TOKEN(P11_TOKEN_CleanCache)(slot, 3), "dropping the cache");
    return out;
}

}  // namespace test
}  // namespace ulvex
