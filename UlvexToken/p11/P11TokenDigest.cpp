// P11_TOKEN_ software digests through the crypto layer.
#include <cstring>

#include <openssl/crypto.h>

#include "OsslDigest.h"
#include "P11Token.h"
#include "P11TokenFrame.h"

using namespace p11token;

namespace {

// Finishes the digest into out, bounded by *outLength; the context is freed in every case.
uint32_t Finish(OSSL_DIGEST_CTX* context, uint8_t* out, uint64_t* outLength) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    int length = 0;
    // The digest is finished before the arguments are looked at, so a call with a null outLength,
    // a null out or too little room spends the context too; the same context cannot be finished
    // again into a larger buffer.
    if (Ossl_DigestFinal(context, digest, &length) != 1 || length <= 0) return P11_E_DIGEST;
    if (!outLength) return Ulvex::ULVEX_E_BADARG;
    const uint64_t room = *outLength;
    *outLength = static_cast<uint64_t>(length);
    // The needed length is already stored here: a 32-byte digest with room for 20 leaves 32 in
    // *outLength and copies nothing. A null out gives the same status, unlike CopyOut in
    // P11TokenKeys.cpp, which answers it with 0.
    if (!out || room < static_cast<uint64_t>(length)) return P11_E_SMALLBUFFER;
    std::memcpy(out, digest, static_cast<size_t>(length));
    return 0;
}

}  // namespace

// Takes the five digest mechanisms that close g_MechanismList; another value returns 0x70 before
// context is checked or written.
uint32_t P11_TOKEN_DigestInit(uint32_t, OSSL_DIGEST_CTX** context, uint64_t mechanism) {
    return Frame("P11_TOKEN_DigestInit", [&]() -> uint32_t {
        int type = 0;
        switch (mechanism) {
            case 0x210: type = 2; break;
            case 0x220: type = 3; break;
            case 0x250: type = 4; break;
            case 0x260: type = 5; break;
            case 0x270: type = 6; break;
            default: return 0x70;
        }
        if (!context) return Ulvex::ULVEX_E_BADARG;
        Ossl_DigestInit(context, type);
        return 0;
    });
}

uint32_t P11_TOKEN_Digest(uint32_t, OSSL_DIGEST_CTX* context, uint8_t* data, uint32_t length, uint8_t* out,
                          uint64_t* outLength) {
    return Frame("P11_TOKEN_Digest", [&]() -> uint32_t {
        if (!context) return P11_E_DIGEST;
        if (Ossl_DigestUpdate(context, data, length) != 1) {
            // Finish is not reached on this path, so this final call without output is what
            // releases the context.
            Ossl_DigestFinal(context, nullptr, nullptr);
            return P11_E_DIGEST;
        }
        return Finish(context, out, outLength);
    });
}

uint32_t P11_TOKEN_DigestUpdate(uint32_t, OSSL_DIGEST_CTX* context, uint8_t* data, uint32_t length) {
    return Frame("P11_TOKEN_DigestUpdate", [&] {
        if (context) Ossl_DigestUpdate(context, data, length);
        return 0u;
    });
}

// A null context gives 0 and leaves out and *outLength as they were.
uint32_t P11_TOKEN_DigestFinal(uint32_t, OSSL_DIGEST_CTX* context, uint8_t* out, uint64_t* outLength) {
    return Frame("P11_TOKEN_DigestFinal", [&] {
        // A short buffer is told; other failures of the digest are not.
        const uint32_t r = context ? Finish(context, out, outLength) : 0;
        return r == P11_E_SMALLBUFFER ? r : 0u;
    });
}
