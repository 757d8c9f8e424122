// UlvexT_ key-pair functions: generation, import and export with the store's key-number mask,
// and the asymmetric and symmetric operations on the key.
#include <openssl/crypto.h>

#include <cstring>
#include <vector>

#include "OsslRsa.h"
#include "UlvexT.h"
#include "UlvexTCall.h"

using namespace Ulvex;
using namespace ulvext;

namespace {

// Manages key pairs by number, with a store header whose keyMask holds one bit per number in use.
// Generation and import load the configuration for the pair count and the header for the mask,
// release the caller's previous number in memory, then try the lowest free one. Mask changes reach
// the key only through WriteHeader, so the order of release, search and write matters. Signing and
// decryption first require this process's own login, whereas encryption and verification go
// straight to the connection.
enum : uint32_t {
    KEY_PRIVATE = 0x10000,
    KEY_PUBLIC = 0x20000,
    SW_NUMBER_USED = ULVEX_SW_BASE | 0x6401,
    DIRECTORY_FILE = 0xDDFF,
};

// Reads the lowest byte first, so 00 01 00 00 gives 256. The cast keeps the top byte from being
// shifted into the sign bit of an int.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Number 3 clears bit 0x0004. Zero means no previous number, and a number above 16 has no bit, so
// both leave the mask alone.
void Release(_STOKEN_OBJECTS_HEADER& h, const uint32_t* keyNumber) {
    if (keyNumber && *keyNumber) h.keyMask = static_cast<uint16_t>(h.keyMask & ~KeyBit(*keyNumber));
}

// The directory selected again after a generation. Its status is the caller's to check on success:
// a key pulled out after making the pair must not look like one that will store its records.
uint32_t SelectDirectory(CCall& call) {
    return StatusOf([&] { return call.conn.Ulvex_SelectPath(DIRECTORY_FILE); });
}

// The modulus of a 3-part public blob (lengths at 4 * k, part k at k * length / 3).
bool Modulus(const uint8_t* blob, uint32_t length, const uint8_t** modulus, uint32_t* size) {
    // Three 4-byte lengths need at least 12 bytes; the modulus is part 1, so its length is at
    // offset 4.
    if (!blob || length < 12) return false;
    *size = Le32(blob + 4);
    // The part must fit its third of the blob, or the later comparison would read past it: in 768
    // bytes the modulus starts at 256 and may take 256.
    if (*size > length / 3) return false;
    *modulus = blob + length / 3;
    return true;
}

}  // namespace

unsigned int ulvext::KeyPairCount(const _S_DEV_CONFIG& config) {
    // Byte 140 of the configuration holds the count; a value of 20 is cut to 16 because the mask
    // has no more bits.
    const unsigned int n = reinterpret_cast<const uint8_t*>(&config)[140];
    return n < 16 ? n : 16;
}

unsigned int ulvext::FreeKeyNumber(uint16_t mask, unsigned int count, unsigned int skip) {
    // With mask 0x0005 and count 4 the result is 2, or 4 when 2 is to be skipped. The count must
    // not exceed 16, since KeyBit gives 0 beyond that and such numbers would look free.
    for (unsigned int n = 1; n <= count; ++n)
        if (!(mask & KeyBit(n)) && n != skip) return n;
    return 0;
}

long UlvexT_GeneratePairKey(uint32_t slot, uint32_t* keyNumber, uint32_t bits, uint8_t* retry, uint32_t) {
    if (!keyNumber) Throw(ULVEX_E_BADARG);
    CCall call(slot);
    call.ConfigWithoutPins();
    call.Header(0);
    _STOKEN_OBJECTS_HEADER& h = call.header;
    // The old number becomes a candidate again for this very call.
    Release(h, keyNumber);
    const unsigned int count = KeyPairCount(call.config);
    // Each further round has set one more mask bit, so the loop ends after at most count attempts.
    for (;;) {
        const unsigned int n = FreeKeyNumber(h.keyMask, count);
        if (!n) return ULVEX_E_NOROOM;
        const uint32_t r = call.conn.Ulvex_GeneratePairKey(n, bits);
        if (r == 0) {
            *keyNumber = n;
            Check(SelectDirectory(call));
            return 0;
        }
        if (r != SW_NUMBER_USED) Throw(r);
        // The number is taken on the key: remember it, then try the next one if asked to.
        h.keyMask = static_cast<uint16_t>(h.keyMask | KeyBit(n));
        Check(call.WriteHeader(0));
        // Without a retry pointer the caller gets the status, but the mask is already stored with
        // the number marked as taken.
        if (!retry) Throw(r);
    }
}

long UlvexT_GeneratePairKeyEx(uint32_t slot, uint32_t type, _S_DEV_KEYPAIRINFO* info, uint32_t* keyNumber,
                              uint32_t* keyNumber2) {
    if (type != 1 && type != 2) Throw(ULVEX_E_BADARG);
    if (!info || !keyNumber || (type == 2 && !keyNumber2)) Throw(ULVEX_E_BADARG);
    CCall call(slot);
    call.ConfigWithoutPins();
    call.Header(0);
    _STOKEN_OBJECTS_HEADER& h = call.header;
    Release(h, keyNumber);
    // Both old numbers are released before the search, so either can be given out again.
    if (type == 2) Release(h, keyNumber2);
    const unsigned int count = KeyPairCount(call.config);
    if (count == 0) return ULVEX_E_NOROOM;
    for (;;) {
        const unsigned int n = FreeKeyNumber(h.keyMask, count);
        // The first choice is skipped because its bit is not set yet: mask 0x0001 with four pairs
        // gives 2 and 3. For type 1 the second number stays 0.
        const unsigned int m = type == 2 ? FreeKeyNumber(h.keyMask, count, n) : 0;
        // Type 2 needs two free numbers; a single one left counts as no room.
        if (!n || (type == 2 && !m)) return ULVEX_E_NOROOM;
        info[0].keyNumber = static_cast<uint8_t>(n);
        if (type == 2) info[1].keyNumber = static_cast<uint8_t>(m);
        const uint32_t r = StatusOf([&] { return call.conn.Ulvex_GeneratePairKeyEx(type, info); });
        if (r == SW_NUMBER_USED) {
            // The status does not tell which of the two numbers is taken, so both are marked. For
            // type 1, KeyBit(0) adds nothing.
            h.keyMask = static_cast<uint16_t>(h.keyMask | KeyBit(n) | KeyBit(m));
            if (uint32_t w = call.WriteHeader(0)) return w;
            continue;
        }
        // Selected even after a failed generation, whose own status is then reported first. The
        // caller's numbers are set only when both steps succeed.
        const uint32_t selected = SelectDirectory(call);
        if (r) return r;
        if (selected) return selected;
        *keyNumber = n;
        if (type == 2) *keyNumber2 = m;
        return 0;
    }
}

long UlvexT_ImportPairKey(uint32_t slot, uint32_t* keyNumber, uint32_t flags, uint8_t* blob, uint32_t blobLength) {
    if (!keyNumber || !blob || blobLength == 0) Throw(ULVEX_E_BADARG);
    CCall call(slot);
    call.ConfigWithoutPins();
    call.Header(0);
    _STOKEN_OBJECTS_HEADER& h = call.header;
    Release(h, keyNumber);
    unsigned int used = 0;
    // A public key imported before under the remembered number is reused when its modulus matches.
    if (!(flags & KEY_PRIVATE) && h.importedKey >= 1 && h.importedKey <= 16) {
        // Large enough for the 2304 bytes that UlvexT_ExportPairKey reports as its largest size.
        std::vector<uint8_t> out(2304);
        uint32_t outLength = static_cast<uint32_t>(out.size());
        const uint32_t r =
            StatusOf([&] { return call.conn.Ulvex_ExportPairKey(h.importedKey, KEY_PUBLIC, out.data(), &outLength); });
        const uint8_t *mine, *theirs;
        uint32_t mineSize, theirSize;
        // The order matters: the sizes and pointers are set only once both Modulus calls succeed,
        // and equal sizes bound the comparison.
        if (r == 0 && Modulus(blob, blobLength, &mine, &mineSize) && Modulus(out.data(), outLength, &theirs, &theirSize) &&
            mineSize == theirSize && std::memcmp(mine, theirs, mineSize) == 0)
            used = h.importedKey;
    }
    if (!used) {
        const unsigned int n = FreeKeyNumber(h.keyMask, KeyPairCount(call.config));
        if (!n) return ULVEX_E_NOROOM;
        // Conversion and import work on a copy that may hold private key material, so it is wiped
        // on both the normal and the exception path.
        std::vector<uint8_t> copy(blob, blob + blobLength);
        // A private import also carries the public flag: 0x10000 becomes 0x30000.
        const uint32_t importFlags = (flags & KEY_PRIVATE) ? (flags | KEY_PUBLIC) : flags;
        uint32_t r;
        try {
            Ossl_CriterionPrivateKey(copy.data(), blobLength);
            r = static_cast<uint32_t>(call.conn.Ulvex_ImportPairKey(n, importFlags, copy.data(), blobLength));
        } catch (...) {
            OPENSSL_cleanse(copy.data(), copy.size());
            throw;
        }
        // Wiped before the status is checked, because Check may throw.
        OPENSSL_cleanse(copy.data(), copy.size());
        Check(r);
        if (!(flags & KEY_PUBLIC)) h.importedKey = static_cast<uint16_t>(n);
        used = n;
    }
    // Needed on the reuse path too, since the released number has so far changed only in memory.
    // The caller's number is set after the write succeeds.
    Check(call.WriteHeader(0));
    *keyNumber = used;
    return 0;
}

long UlvexT_ExportPairKey(uint32_t slot, uint32_t keyNumber, uint32_t flags, uint8_t* out, uint32_t* length) {
    if (!length) Throw(ULVEX_E_BADARG);
    // A size query is answered with fixed upper sizes and opens no connection.
    if (!out) {
        *length = (flags & KEY_PRIVATE) ? 2304 : 768;
        return 0;
    }
    CCall call(slot);
    Check(call.conn.Ulvex_ExportPairKey(keyNumber, flags, out, length));
    return 0;
}

long UlvexT_RsaEncrypt(uint32_t slot, uint32_t keyNumber, uint8_t* in, uint32_t inLength, uint8_t* out,
                       uint32_t* outLength) {
    CCall call(slot);
    Check(call.conn.Ulvex_RsaEncrypt(keyNumber, in, inLength, out, outLength));
    return 0;
}

long UlvexT_RsaDecrypt(uint32_t slot, uint32_t keyNumber, uint8_t* in, uint32_t inLength, uint8_t* out,
                       uint32_t* outLength) {
    CCall call(slot);
    // Must precede the command, so that a process without its own login never gets the key to
    // decrypt.
    RequireOwnLogin(call);
    Check(call.conn.Ulvex_RsaDecrypt(keyNumber, in, inLength, out, outLength));
    return 0;
}

long UlvexT_RsaSign(uint32_t slot, uint32_t keyNumber, uint32_t flags, uint8_t* data, uint32_t length,
                    uint8_t* signature, uint32_t* signatureLength) {
    // Only both being null is refused; a null signature with a length pointer is passed on.
    if (!signature && !signatureLength) Throw(ULVEX_E_BADARG);
    CCall call(slot);
    // Checked before the configuration is loaded, so a refused caller causes no configuration
    // read.
    RequireOwnLogin(call);
    call.ConfigWithoutPins();
    Check(call.conn.Ulvex_RsaSign(&call.config, keyNumber, flags, data, length, signature, signatureLength));
    return 0;
}

long UlvexT_RsaVerify(uint32_t slot, uint32_t keyNumber, uint32_t flags, uint8_t* in, uint32_t inLength, uint8_t* out,
                      uint32_t* outLength) {
    if (!in || (!out && !outLength)) Throw(ULVEX_E_BADARG);
    CCall call(slot);
    Check(call.conn.Ulvex_RsaVerify(keyNumber, flags, in, inLength, out, outLength));
    return 0;
}

long UlvexT_EccVerify(uint32_t slot, uint32_t keyNumber, uint32_t flags, uint8_t* in, uint32_t inLength, uint8_t* out,
                      uint32_t* outLength) {
    if (!in || (!out && !outLength)) Throw(ULVEX_E_BADARG);
    CCall call(slot);
    Check(call.conn.Ulvex_EccVerify(keyNumber, flags, in, inLength, out, outLength));
    return 0;
}

long UlvexT_DevAlgCalc(uint32_t slot, uint32_t operation, uint32_t algorithmFlags, uint8_t* key, uint8_t* in,
                       uint32_t inLength, uint8_t* out, uint32_t* outLength) {
    if (!in || (!out && !outLength)) Throw(ULVEX_E_BADARG);
    CCall call(slot);
    // Only the low byte of the operation is sent: 0x101 would act as 1.
    Check(call.conn.Ulvex_DevAlgCalc(static_cast<uint8_t>(operation), algorithmFlags, key, in, inLength, out,
                                     outLength));
    return 0;
}

long UlvexT_EccSign(uint32_t slot, uint32_t keyNumber, uint32_t flags, uint8_t* in, uint32_t inLength, uint8_t* out,
                    uint32_t* outLength) {
    if (!in || (!out && !outLength)) Throw(ULVEX_E_BADARG);
    CCall call(slot);
    // The connection is opened first because the login is checked against the key in its slot.
    RequireOwnLogin(call);
    Check(call.conn.Ulvex_EccSign(keyNumber, flags, in, inLength, out, outLength));
    return 0;
}

long UlvexT_EccEncrypt(uint32_t slot, uint32_t keyNumber, uint8_t* in, uint32_t inLength, uint8_t* out,
                       uint32_t* outLength) {
    if (!in || (!out && !outLength)) Throw(ULVEX_E_BADARG);
    CCall call(slot);
    Check(call.conn.Ulvex_EccEncrypt(keyNumber, in, inLength, out, outLength));
    return 0;
}

long UlvexT_EccDecrypt(uint32_t slot, uint32_t keyNumber, uint8_t* in, uint32_t inLength, uint8_t* out,
                       uint32_t* outLength) {
    if (!in || (!out && !outLength)) Throw(ULVEX_E_BADARG);
    CCall call(slot);
    // As for RSA, using the private key needs this process's login, while UlvexT_EccEncrypt does
    // not ask for it.
    RequireOwnLogin(call);
    Check(call.conn.Ulvex_EccDecrypt(keyNumber, in, inLength, out, outLength));
    return 0;
}
