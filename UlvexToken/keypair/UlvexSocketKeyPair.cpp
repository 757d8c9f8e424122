// Key pairs on the key: generation, import, export, RSA and SM2 operations, the block cipher.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ApduBuild.h"
#include "OsslRsa.h"
#include "PinCrypto.h"
#include "QbxException.h"
#include "UlvexSocketIns.h"
#include "UlvexStatus.h"

using namespace Ulvex;

namespace {

// Builds command APDUs, sends them through Exec and hands the replies to the caller. Many
// operations take two commands in a fixed order: one starting E0 22 selects key and algorithm, the
// next starting E0 2A does the work. The methods share m_reply, m_replyLength and m_lastStatus, so
// a reply must be used or copied before the next Exec. Some methods return error codes and others
// throw them, and several answer a null output buffer with a size.
enum : unsigned {
    HASH_MD5 = 0x10000,
    HASH_SHA1 = 0x20000,
    HASH_SHA256 = 0x40000,
    HASH_SHA384 = 0x80000,
    HASH_SHA512 = 0x100000,
    HASH_SM3 = 0x400000,
    HASH_AS_GIVEN = 0x20000000,
    // The KEY_ values reuse the bits of HASH_MD5 to HASH_SHA384 (KEY_PRIVATE and HASH_MD5 are both
    // 0x10000), so the two families must not be combined in one flags word.
    KEY_PRIVATE = 0x10000,
    KEY_PUBLIC = 0x20000,
    KEY_WRAPPED = 0x40000,
    KEY_SM2 = 0x80000,
};

// These four bytes open a key blob. Import compares them with the kind its flags ask for, and
// export writes them.
const unsigned char kMagicPublic[4] = {'M', 'E', ' ', '3'};
const unsigned char kMagicPair[4] = {'M', 'E', ' ', '9'};
const unsigned char kMagicWrapped[4] = {'M', 'E', '*', '3'};

// Copies in the host's byte order, so the value is little-endian on a little-endian host; memcpy
// allows an unaligned p.
uint32_t Le32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void PutLe32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }

void Throw(uint32_t code) { throw QBX::CQbxException(code); }

}  // namespace

// SM3 overrides all other flags. Otherwise the base is 0x20, or 0x00 with HASH_AS_GIVEN, plus the
// hash's offset: SHA-256 gives 0x22, or 0x02 as given. When several hashes are set, the first one
// tested wins.
unsigned char UlvexSignAlgByte(unsigned int hashFlags) {
    if (hashFlags & HASH_SM3) return 0x06;
    unsigned char a = (hashFlags & HASH_AS_GIVEN) ? 0x00 : 0x20;
    if (hashFlags & HASH_SHA1) return a;
    if (hashFlags & HASH_MD5) return a + 1;
    if (hashFlags & HASH_SHA256) return a + 2;
    if (hashFlags & HASH_SHA384) return a + 3;
    if (hashFlags & HASH_SHA512) return a + 4;
    // No hash flag gives the same byte as SHA-1.
    return a;
}

// Returns the status word, so success is 0x9000 and not 0. Nothing is copied unless the whole
// reply fits in capacity.
long CUlvexSocketIns::ExportKeyInfo(unsigned char p1, unsigned char keyNumber, unsigned char value,
                                    unsigned char* out, unsigned int* outLength, unsigned int capacity) {
    const unsigned char c[] = {0xE0, 0xB4, p1, keyNumber, 0x02, value, 0x00};
    long sw = Exec(c, sizeof c);
    if (sw != 0x9000) return sw;
    if (m_replyLength > capacity) {
        // Callers report m_lastStatus after a failure, so the local error has to be stored there;
        // otherwise they would pass on the 0x9000 of the command.
        m_lastStatus = ULVEX_E_BADARG;
        return -1;
    }
    if (out) std::memcpy(out, m_reply, m_replyLength);
    if (outLength) *outLength = m_replyLength;
    return sw;
}

// A 1024-bit pair is accepted on the key's word. A 2048-bit pair is tested with a sample that
// comes back in the generation reply, and is generated again, up to five times in all, when the
// test fails.
int CUlvexSocketIns::Ulvex_GeneratePairKey(unsigned int keyNumber, unsigned int bits) {
    const unsigned char kn = static_cast<unsigned char>(keyNumber);
    if (bits == 1024) {
        const unsigned char c[] = {0xE0, 0x46, 0x00, kn, 0x02, 0x00, 0x10};
        return Exec(c, sizeof c) == 0x9000 ? 0 : static_cast<int>(m_lastStatus);
    }
    if (bits != 2048) return static_cast<int>(ULVEX_E_BADARG);
    const unsigned char c[] = {0xE0, 0x46, 0x00, kn, 0x02, 0x01, 0x20};
    for (int round = 0; round < 5; ++round) {
        if (Exec(c, sizeof c) != 0x9000) return static_cast<int>(m_lastStatus);
        // Without a sample there is nothing to test, and the pair is accepted.
        if (m_replyLength == 0) return 0;
        // The sample is copied because ExportKeyInfo replaces m_reply with the modulus.
        std::vector<unsigned char> probe(m_reply, m_reply + m_replyLength);
        unsigned char n[256];
        unsigned int nl = 0;
        if (ExportKeyInfo(1, kn, 0x20, n, &nl, 256) != 0x9000) return static_cast<int>(m_lastStatus);
        // The public exponent 65537, big-endian.
        static const unsigned char e[3] = {0x01, 0x00, 0x01};
        unsigned char out[256];
        int r = Ossl_RsaPublic_crypt(n, static_cast<int>(nl), e, 3, probe.data(), static_cast<unsigned>(probe.size()),
                                     out, 0 /* no padding */);
        // The modulus must be a full 2048 bits with its top bit set, and the raw public operation
        // on the sample must give 256 bytes of 0x5A. One differing byte rejects the pair.
        bool ok = r == 256 && nl == 256 && (n[0] & 0x80);
        for (int i = 0; ok && i < 256; ++i) ok = out[i] == 0x5A;
        if (ok) return 0;
    }
    return static_cast<int>(ULVEX_E_FAIL);
}

// Works in three passes: check the entries, generate, then export the public keys. A bad second
// entry is thus refused before the first pair is generated.
int CUlvexSocketIns::Ulvex_GeneratePairKeyEx(unsigned int count, _S_DEV_KEYPAIRINFO* info) {
    if ((count != 1 && count != 2) || !info) return static_cast<int>(ULVEX_E_BADARG);
    const unsigned int hashes = HASH_SHA1 | HASH_SHA256 | HASH_SHA384 | HASH_SHA512 | HASH_SM3;
    for (unsigned int r = 0; r < count; ++r) {
        const _S_DEV_KEYPAIRINFO& k = info[r];
        if (k.bits != 256 && k.bits != 1024 && k.bits != 2048) return static_cast<int>(ULVEX_E_BADARG);
        if (!(k.hashFlags & hashes)) return static_cast<int>(ULVEX_E_BADARG);
        // A 256-bit key requires the SM3 flag, while the RSA sizes accept any hash in the list;
        // MD5 alone is refused.
        if (k.bits == 256 && !(k.hashFlags & HASH_SM3)) return static_cast<int>(ULVEX_E_BADARG);
        if (k.paramLength && !k.param) return static_cast<int>(ULVEX_E_BADARG);
    }
    for (unsigned int r = 0; r < count; ++r) {
        _S_DEV_KEYPAIRINFO& k = info[r];
        unsigned char p1 = k.keyType;
        // The first command of two is marked by adding 0x80 to P1: key type 1 is sent as 0x81. The
        // second, or a single one, goes unmarked.
        if (count == 2 && r == 0) p1 = static_cast<unsigned char>(p1 + 0x80);
        // SHA-1 is tested first and SM3 last, so with several flags set the choice can differ from
        // UlvexSignAlgByte, where SM3 comes first.
        unsigned char hash = 0;
        if (k.hashFlags & HASH_SHA1) hash = 0x80;
        else if (k.hashFlags & HASH_SHA256) hash = 0x82;
        else if (k.hashFlags & HASH_SHA384) hash = 0x83;
        else if (k.hashFlags & HASH_SHA512) hash = 0x84;
        else if (k.hashFlags & HASH_SM3) hash = 0x06;
        // Size in units of 64 bits, with 0x80 added for the 256-bit key: 1024 gives 16, 2048 gives
        // 32 and 256 gives 4 + 0x80 = 0x84.
        const unsigned char size = static_cast<unsigned char>(k.bits / 64 + (k.bits == 256 ? 0x80 : 0));
        std::vector<unsigned char> data = {0x00, size, hash};
        if (k.paramLength) data.insert(data.end(), k.param, k.param + k.paramLength);
        CApdu c(0xE0, 0x46, p1, k.keyNumber);
        c.DataExt(data.data(), static_cast<unsigned int>(data.size()));
        if (Exec(c.data(), c.size()) != 0x9000) return static_cast<int>(m_lastStatus);
        if (k.reply) {
            if (m_replyLength > k.replyLength) return static_cast<int>(ULVEX_E_NOROOM);
            std::memcpy(k.reply, m_reply, m_replyLength);
        }
        // On entry the capacity of reply, on exit the length received; it is set even when reply
        // is null.
        k.replyLength = m_replyLength;
    }
    for (unsigned int r = 0; r < count; ++r) {
        _S_DEV_KEYPAIRINFO& k = info[r];
        // Without a buffer the full reply capacity applies, so the call still succeeds and gives
        // the public key's length.
        const unsigned int capacity = k.publicKey ? k.publicKeyLength : ULVEX_REPLY_CAPACITY;
        unsigned int l = 0;
        if (ExportKeyInfo(1, k.keyNumber, 0x20, k.publicKey, &l, capacity) != 0x9000)
            return static_cast<int>(m_lastStatus);
        k.publicKeyLength = l;
    }
    return 0;
}

// The blob is cut into equal slots, 9 for a pair and 3 for a public key. Slot 0 holds the magic
// and the component lengths, the others one component each. A 2304-byte pair and a 768-byte public
// key both have 256-byte slots, as the plain public export writes them.
int CUlvexSocketIns::Ulvex_ImportPairKey(unsigned int keyNumber, unsigned int flags, unsigned char* blob,
                                         unsigned int blobLength) {
    const bool priv = (flags & KEY_PRIVATE) != 0;
    const unsigned int slots = priv ? 9 : 3;
    // At least 40 bytes for a pair or 16 for a public key, which covers every length word read
    // below.
    if (!blob || blobLength < 4 * slots + 4) Throw(ULVEX_E_BADARG);
    if (std::memcmp(blob, priv ? kMagicPair : kMagicPublic, 4) != 0) Throw(ULVEX_E_NOTFOUND);
    const unsigned int slot = blobLength / slots;
    // Component k lies in slot k with its length at 4 * k.
    auto component = [&](unsigned int k, unsigned int& length) -> const unsigned char* {
        length = Le32(blob + 4 * k);
        // A length within its slot keeps the component inside the blob.
        if (length > slot) Throw(ULVEX_E_BADARG);
        return blob + slot * k;
    };
    CSecret data;
    std::vector<unsigned char>& d = data.v;
    unsigned int modulusLength;
    component(1, modulusLength);
    d.push_back(static_cast<unsigned char>(keyNumber));
    // The same 64-bit units as in generation: a modulus of up to 128 bytes gives 16, a longer one
    // 32.
    d.push_back(modulusLength <= 128 ? 16 : 32);
    // Appends tag, 2-byte big-endian length and value, filled to a multiple of 4. Zeros go in
    // front so that the number keeps its value: exponent 01 00 01 in slot 2 becomes 02 00 04 00 01
    // 00 01.
    auto item = [&](unsigned char tag, unsigned int k) {
        unsigned int l;
        const unsigned char* v = component(k, l);
        const unsigned int filled = (l + 3) / 4 * 4;
        d.push_back(tag);
        d.push_back(static_cast<unsigned char>(filled >> 8));
        d.push_back(static_cast<unsigned char>(filled));
        d.insert(d.end(), filled - l, 0);
        d.insert(d.end(), v, v + l);
    };
    if (flags & KEY_PUBLIC) {
        item(1, 1);
        item(2, 2);
    }
    // Tags and slots part ways here: slots 6, 7 and 8 go out as tags 7, 8 and 6. Slot 3 is not
    // sent.
    if (priv) {
        item(4, 4);
        item(5, 5);
        item(7, 6);
        item(8, 7);
        item(6, 8);
    }
    CApdu c(0xE0, 0x48, 0x00, 0x00);
    c.DataExt(d.data(), static_cast<unsigned int>(d.size()));
    // Whatever status the key answers, the caller sees ULVEX_E_BADARG; the key's own answer
    // remains in m_lastStatus.
    if (Exec(c.data(), c.size(), true) != 0x9000) Throw(ULVEX_E_BADARG);
    return 0;
}

int CUlvexSocketIns::Ulvex_ExportPairKey(unsigned int keyNumber, unsigned int flags, unsigned char* out,
                                         unsigned int* outLength) {
    if (!outLength) Throw(ULVEX_E_BADARG);
    // Nine or three slots of 256 bytes, the layout that import reads.
    const unsigned int needed = (flags & KEY_PRIVATE) ? 2304 : 768;
    if (!out) {
        *outLength = needed;
        return 0;
    }
    const unsigned char kn = static_cast<unsigned char>(keyNumber);
    if ((flags & KEY_PUBLIC) && !(flags & KEY_WRAPPED)) {
        if (*outLength < 768) Throw(ULVEX_E_NOROOM);
        // Clearing first leaves zeros behind components shorter than their slot and in the unused
        // header bytes.
        std::memset(out, 0, 768);
        std::memcpy(out, kMagicPublic, 4);
        unsigned int l = 0;
        if (ExportKeyInfo(1, kn, 0x20, out + 256, &l, 256) != 0x9000) Throw(m_lastStatus);
        PutLe32(out + 4, (flags & KEY_SM2) ? 64 : l);
        // An SM2 key has no public exponent: a key that has none to give leaves its length 0.
        l = 0;
        if (ExportKeyInfo(2, kn, 0x20, out + 512, &l, 256) != 0x9000) {
            if (!(flags & KEY_SM2)) Throw(m_lastStatus);
            l = 0;
        }
        PutLe32(out + 8, l);
        *outLength = 768;
    } else if ((flags & KEY_PUBLIC) && (flags & KEY_WRAPPED) && !(flags & KEY_SM2)) {
        // Here out is also input: byte 4 goes into the selecting command, the word at 8 is a
        // length and the data starts at 12. The result replaces them in the same layout.
        if (*outLength < 12) Throw(ULVEX_E_BADARG);
        const unsigned int n = Le32(out + 8);
        // The check for 12 bytes comes first so that this subtraction cannot wrap. 253 bytes plus
        // the two in front make 255, the most a one-byte length can state.
        if (n > *outLength - 12 || n > 253) Throw(ULVEX_E_BADARG);
        const unsigned char mse[] = {0xE0, 0x22, 0x41, 0xE8, 0x03, out[4], 0x00, 0x00};
        if (Exec(mse, sizeof mse) != 0x9000) Throw(m_lastStatus);
        std::vector<unsigned char> data = {0x00, kn};
        data.insert(data.end(), out + 12, out + 12 + n);
        CApdu c(0xE0, 0x2A, 0xC6, 0xC0);
        c.Data(data.data(), static_cast<unsigned int>(data.size()));
        if (Exec(c.data(), c.size(), true) != 0x9000) Throw(m_lastStatus);
        if (m_replyLength > *outLength - 12) Throw(ULVEX_E_NOROOM);
        std::memcpy(out, kMagicWrapped, 4);
        PutLe32(out + 8, m_replyLength);
        std::memcpy(out + 12, m_reply, m_replyLength);
        *outLength = m_replyLength + 12;
    }
    if (!(flags & KEY_PUBLIC) && *outLength >= 12) {
        PutLe32(out + 4, 0);
        PutLe32(out + 8, 0);
    }
    // Private parts never leave the key.
    if (flags & KEY_PRIVATE) Throw(ULVEX_E_BADARG);
    return 0;
}

// Returns 0 on success, the key's status word when a command fails, or a ULVEX_E_ code for bad
// arguments or too little room.
long CUlvexSocketIns::ExportEncryptedKeyInfo(unsigned char keyNumber, unsigned char pairNumber, unsigned char* data,
                                             unsigned int length, unsigned int hashFlags, unsigned char* out,
                                             unsigned int* outLength) {
    if ((length && !data) || !outLength) return ULVEX_E_BADARG;
    const unsigned char a = UlvexSignAlgByte(hashFlags);
    const unsigned char mse[] = {0xE0, 0x22, 0x41, 0xE8, 0x03, pairNumber, a, 0x00};
    long sw = Exec(mse, sizeof mse);
    if (sw != 0x9000) return sw;
    // The algorithm byte repeats the one just selected, so both commands must take it from the
    // same hashFlags.
    std::vector<unsigned char> d = {0x02, keyNumber, a};
    if (length) d.insert(d.end(), data, data + length);
    CApdu c(0xE0, 0x2A, 0xC6, 0xC0);
    c.DataExt(d.data(), static_cast<unsigned int>(d.size()));
    sw = Exec(c.data(), c.size(), true);
    if (sw != 0x9000) return sw;
    if (m_replyLength > *outLength) return ULVEX_E_NOROOM;
    if (out) std::memcpy(out, m_reply, m_replyLength);
    *outLength = m_replyLength;
    return 0;
}

int CUlvexSocketIns::Ulvex_RsaEncrypt(unsigned int keyNumber, unsigned char* data, unsigned int length,
                                      unsigned char* out, unsigned int* outLength) {
    if (!outLength) Throw(ULVEX_E_BADARG);
    if (!out) {
        *outLength = 256;
        return 0;
    }
    // 245 is 256 less the 11 bytes that PKCS#1 v1.5 padding needs with a 2048-bit key.
    if (length > 245 || !data) Throw(ULVEX_E_BADARG);
    // P1 is 0x81 for encrypting and verifying and 0x41 for decrypting and signing; P2 is 0xB8 for
    // ciphering and 0xB6 for signatures.
    const unsigned char mse[] = {0xE0, 0x22, 0x81, 0xB8, 0x03, static_cast<unsigned char>(keyNumber), 0x00, 0x00};
    if (Exec(mse, sizeof mse) != 0x9000) Throw(m_lastStatus);
    std::vector<unsigned char> d = {0x00};
    d.insert(d.end(), data, data + length);
    CApdu c(0xE0, 0x2A, 0x86, 0x80);
    c.Data(d.data(), static_cast<unsigned int>(d.size()));
    if (Exec(c.data(), c.size(), true) != 0x9000) Throw(m_lastStatus);
    CopyReply(out, *outLength, outLength);
    return 0;
}

int CUlvexSocketIns::Ulvex_RsaDecrypt(unsigned int keyNumber, unsigned char* data, unsigned int length,
                                      unsigned char* out, unsigned int* outLength) {
    if (!outLength) Throw(ULVEX_E_BADARG);
    if (!out) {
        *outLength = 256;
        return 0;
    }
    if (length > 256 || !data) Throw(ULVEX_E_BADARG);
    // The last byte tells the key sizes apart by input length: 128 bytes or fewer send 0x00, 256
    // bytes send 0x80.
    const unsigned char mse[] = {0xE0, 0x22, 0x41, 0xB8, 0x03, static_cast<unsigned char>(keyNumber), 0x00,
                                 static_cast<unsigned char>(length > 128 ? 0x80 : 0x00)};
    if (Exec(mse, sizeof mse) != 0x9000) Throw(m_lastStatus);
    CApdu c(0xE0, 0x2A, 0x80, 0x86);
    c.Data(data, length, 128);
    if (Exec(c.data(), c.size(), true) != 0x9000) Throw(m_lastStatus);
    CopyReply(out, *outLength, outLength);
    return 0;
}

// The data to sign travels in the selecting command, and the second command only fetches the
// signature, so no other command may come between them.
int CUlvexSocketIns::Ulvex_RsaSign(_S_DEV_CONFIG* config, unsigned int keyNumber, unsigned int hashFlags,
                                   unsigned char* data, unsigned int length, unsigned char* out,
                                   unsigned int* outLength) {
    if (!outLength) return static_cast<int>(ULVEX_E_BADARG);
    if (!out) {
        *outLength = 256;
        return 0;
    }
    // 252 bytes plus the three in front make 255.
    if (!config || !data || length > 252) return static_cast<int>(ULVEX_E_BADARG);
    std::vector<unsigned char> d = {static_cast<unsigned char>(keyNumber), UlvexSignAlgByte(hashFlags), 0x00};
    d.insert(d.end(), data, data + length);
    CApdu c(0xE0, 0x22, 0x41, 0xB6);
    c.Data(d.data(), static_cast<unsigned int>(d.size()));
    if (Exec(c.data(), c.size()) != 0x9000) return static_cast<int>(m_lastStatus);
    // Compared after the first command has been sent; with another customId no signature is
    // fetched.
    if (std::memcmp(config->customId, "K7M2", 4) != 0) return static_cast<int>(ULVEX_E_FAIL);
    const unsigned char fetch[] = {0xE0, 0x2A, 0x9E, 0x9A, 0x00};
    if (Exec(fetch, sizeof fetch) != 0x9000) return static_cast<int>(m_lastStatus);
    if (m_replyLength > *outLength) return static_cast<int>(ULVEX_E_NOROOM);
    std::memcpy(out, m_reply, m_replyLength);
    *outLength = m_replyLength;
    return 0;
}

// Sends the key selection, the hash and the signature, in that order. The key either confirms with
// 0x9000 or answers 0x9302 with the recovered block, which is then compared here or, in recovery
// mode, handed to the caller.
int CUlvexSocketIns::Verify(unsigned int keyNumber, unsigned int mode, unsigned char* signature,
                            unsigned int signatureLength, unsigned char* hash, unsigned int* hashLength, bool rsa) {
    if (!hashLength) Throw(ULVEX_E_BADARG);
    if (!hash) {
        *hashLength = 256;
        return 0;
    }
    if (!signature || signatureLength == 0 || signatureLength > 256 || (!rsa && signatureLength > 255))
        Throw(ULVEX_E_BADARG);
    const bool recovery = (mode & 0xFF0000) != 0;
    if (!recovery && *hashLength > 255) Throw(ULVEX_E_BADARG);
    const unsigned char mse[] = {0xE0, 0x22, 0x81, 0xB6, 0x03, static_cast<unsigned char>(keyNumber), 0x00, 0x00};
    if (Exec(mse, sizeof mse) != 0x9000) Throw(m_lastStatus);
    CApdu h(0xE0, 0x2A, 0x90, 0x20);
    if (recovery) {
        // In recovery mode the caller has no hash to give, so 35 zero bytes take its place.
        unsigned char zeros[35] = {0};
        h.Data(zeros, 35);
    } else {
        h.Data(hash, *hashLength);
    }
    if (Exec(h.data(), h.size()) != 0x9000) Throw(m_lastStatus);
    CApdu s(0xE0, 0x2A, 0x00, 0xA8);
    // The length goes out as one byte, so a 256-byte RSA signature is announced as 0x00.
    s.Raw({static_cast<unsigned char>(signatureLength & 0xFF)}).Raw(signature, signatureLength);
    long sw = Exec(s.data(), s.size());
    if (sw == 0x9000) return 0;
    if (sw != 0x9302) Throw(m_lastStatus);
    // The recovered data starts after the first zero byte from reply byte 2 on.
    unsigned int at = 2;
    while (at < m_replyLength && m_reply[at] != 0) ++at;
    // No separator was found, or the reply is too short to hold one.
    if (at >= m_replyLength) Throw(ULVEX_E_FAIL);
    const unsigned char* rec = m_reply + at + 1;
    const unsigned int recLength = m_replyLength - at - 1;
    if (recovery) {
        if (recLength > *hashLength) Throw(ULVEX_E_NOROOM);
        std::memcpy(hash, rec, recLength);
        *hashLength = recLength;
        return 0;
    }
    // The recovered block must be the hash in full.
    if (recLength != *hashLength || std::memcmp(rec, hash, recLength) != 0) Throw(ULVEX_E_FAIL);
    return 0;
}

int CUlvexSocketIns::Ulvex_RsaVerify(unsigned int keyNumber, unsigned int mode, unsigned char* signature,
                                     unsigned int signatureLength, unsigned char* hash, unsigned int* hashLength) {
    return Verify(keyNumber, mode, signature, signatureLength, hash, hashLength, true);
}

int CUlvexSocketIns::Ulvex_EccVerify(unsigned int keyNumber, unsigned int mode, unsigned char* signature,
                                     unsigned int signatureLength, unsigned char* hash, unsigned int* hashLength) {
    // Passing false limits the signature to 255 bytes.
    return Verify(keyNumber, mode, signature, signatureLength, hash, hashLength, false);
}

// A null out still runs the whole encryption to learn the length, so asking for the size and then
// for the data encrypts twice.
int CUlvexSocketIns::Ulvex_EccEncrypt(unsigned int keyNumber, unsigned char* data, unsigned int length,
                                      unsigned char* out, unsigned int* outLength) {
    if (!outLength || (!data && length)) Throw(ULVEX_E_BADARG);
    // The exported key is discarded; the call only makes a key number without a public key fail
    // before anything is encrypted.
    if (ExportKeyInfo(1, static_cast<unsigned char>(keyNumber), 0x20, nullptr, nullptr, ULVEX_REPLY_CAPACITY) != 0x9000)
        Throw(m_lastStatus);
    const unsigned char mse[] = {0xE0, 0x22, 0x81, 0xB8, 0x03, static_cast<unsigned char>(keyNumber), 0x00, 0x00};
    if (Exec(mse, sizeof mse) != 0x9000) Throw(m_lastStatus);
    std::vector<unsigned char> d = {0x00};
    if (length) d.insert(d.end(), data, data + length);
    CApdu c(0xE0, 0x2A, 0x86, 0x80);
    c.DataExt(d.data(), static_cast<unsigned int>(d.size()));
    if (Exec(c.data(), c.size(), true) != 0x9000) Throw(m_lastStatus);
    if (!out) {
        *outLength = m_replyLength;
        return 0;
    }
    CopyReply(out, *outLength, outLength);
    return 0;
}

// A size query answers a fixed 256 without contacting the key, unlike Ulvex_EccEncrypt.
int CUlvexSocketIns::Ulvex_EccDecrypt(unsigned int keyNumber, unsigned char* data, unsigned int length,
                                      unsigned char* out, unsigned int* outLength) {
    if (!outLength) Throw(ULVEX_E_BADARG);
    if (!out) {
        *outLength = 256;
        return 0;
    }
    if (!data || length == 0) Throw(ULVEX_E_BADARG);
    const unsigned char mse[] = {0xE0, 0x22, 0x41, 0xB8, 0x03, static_cast<unsigned char>(keyNumber), 0x00, 0x00};
    if (Exec(mse, sizeof mse) != 0x9000) Throw(m_lastStatus);
    CApdu c(0xE0, 0x2A, 0x80, 0x86);
    // The ciphertext goes as it is, without the zero byte that encryption puts before its data.
    c.DataExt(data, length);
    if (Exec(c.data(), c.size(), true) != 0x9000) Throw(m_lastStatus);
    CopyReply(out, *outLength, outLength);
    return 0;
}

// Answers before looking at its arguments, so a size query fails too and the output length stays
// as it was.
int CUlvexSocketIns::Ulvex_EccSign(unsigned int, unsigned int, unsigned char*, unsigned int, unsigned char*,
                                   unsigned int*) {
    return static_cast<int>(ULVEX_E_NOTSUPPORTED);
}

// The cipher key comes from the caller and travels in front of the data in one command, so no key
// number is involved.
int CUlvexSocketIns::Ulvex_DevAlgCalc(unsigned char operation, unsigned int algorithmFlags, unsigned char* key,
                                      unsigned char* data, unsigned int length, unsigned char* out,
                                      unsigned int* outLength) {
    if (!key || (!data && length) || !outLength) return static_cast<int>(ULVEX_E_BADARG);
    const unsigned int keyLength = (algorithmFlags & 0x20000) ? 32 : 16;
    // Flag bit 0 becomes 0x80 and operation 2 adds 1: flags 1 with operation 2 give 0x81, with
    // another operation 0x80.
    const unsigned char p1 = static_cast<unsigned char>((algorithmFlags & 1) * 0x80 + (operation == 2 ? 1 : 0));
    const unsigned char p2 = keyLength == 32 ? 2 : 3;
    CSecret d(keyLength + length);
    std::memcpy(d.data(), key, keyLength);
    if (length) std::memcpy(d.data() + keyLength, data, length);
    CApdu c(0x00, 0x8A, p1, p2);
    c.Data(d.data(), keyLength + length, 254);
    if (Exec(c.data(), c.size(), true) != 0x9000) return static_cast<int>(m_lastStatus);
    // The capacity counts even when out is null, so a caller asking only for the length must still
    // pass a large enough *outLength.
    if (m_replyLength > *outLength) return static_cast<int>(ULVEX_E_NOROOM);
    if (out) std::memcpy(out, m_reply, m_replyLength);
    *outLength = m_replyLength;
    return 0;
}
