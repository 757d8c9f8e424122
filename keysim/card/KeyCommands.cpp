// Internal key pairs: generation, import, deletion, public-key reads, and the operations chosen
// by the security environment (E0 22) and carried out by E0 2A. Private keys need the verified PIN.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "CardCrypto.h"
#include "CardState.h"
#include "HashResume.h"
#include "RequestInfo.h"

namespace keysim {
namespace cmd {

namespace {

void wipe(Bytes& b) { OPENSSL_cleanse(b.data(), b.size()); }

// The hashes by the sign commands' algorithm byte: 0x2h (h: 0 SHA-1, 1 MD5, 2 SHA-256,
// 3 SHA-384, 4 SHA-512) or 06 SM3; null for any other byte.
const HashKind* signHash(uint8_t alg) {
    if (alg != 0x06 && ((alg & 0xF0) != 0x20 || (alg & 0x0F) > 4)) return nullptr;
    return hashKind(alg);
}

Bytes unhex(const char* h) {
    Bytes out;
    for (size_t i = 0; h[i] && h[i + 1]; i += 2) {
        auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        out.push_back(uint8_t(v(h[i]) << 4 | v(h[i + 1])));
    }
    return out;
}

size_t rsaBytes(EVP_PKEY* k) { return size_t(EVP_PKEY_get_size(k)); }

// A private key of number n that the verified PIN opens: the status word that refuses it, or 9000.
uint16_t privateKey(CardState& s, uint8_t n, EVP_PKEY*& key) {
    if (!s.pinVerified) return sw::kSecurityNotSatisfied;
    key = s.keys.get(n);
    if (!key || !crypto::hasPrivate(key)) return sw::kReferenceNotFound;
    return sw::kOk;
}

// The signature of the sign command's data: [n][alg][00][digest or block].
Reply sign(CardState& s, const Apdu& a) {
    s.env = Environment();
    OPENSSL_cleanse(s.signature.data(), s.signature.size());
    s.signature.clear();  // a refused signature leaves nothing to fetch
    if (!s.pinVerified) return status(sw::kSecurityNotSatisfied);
    if (a.data.size() < 4) return status(sw::kWrongLength);
    EVP_PKEY* key = nullptr;
    const uint16_t refused = privateKey(s, a.data[0], key);
    if (refused != sw::kOk) return status(refused);
    if (!crypto::isRsa(key) || a.data[2] != 0x00) return status(sw::kWrongData);  // no plain SM2 signature
    const uint8_t alg = a.data[1];
    const Bytes payload(a.data.begin() + 3, a.data.end());
    Bytes block;
    if (const HashKind* d = signHash(alg)) {
        if (payload.size() != d->digestLength) return status(sw::kWrongLength);
        block = unhex(d->digestInfo);
    } else if (alg > 0x04) {
        return status(sw::kWrongData);
    }
    block.insert(block.end(), payload.begin(), payload.end());
    if (block.size() > rsaBytes(key) - 11) return status(sw::kWrongLength);
    Bytes sig;
    if (!crypto::rsaSignPkcs1(key, block, sig)) return status(sw::kWrongData);
    s.signature = sig;
    return status(sw::kOk);
}

// Whether the data of a recovered type-1 block holds the hash: the hash itself, or a DigestInfo
// whose digest is the hash.
bool holdsHash(const Bytes& data, const Bytes& hash) {
    if (data == hash) return true;
    for (uint8_t id : {0x20, 0x21, 0x22, 0x23, 0x24, 0x06}) {
        const HashKind& k = *hashKind(id);
        const Bytes prefix = unhex(k.digestInfo);
        if (hash.size() == k.digestLength && data.size() == prefix.size() + k.digestLength &&
            std::equal(prefix.begin(), prefix.end(), data.begin()) &&
            std::equal(hash.begin(), hash.end(), data.begin() + long(prefix.size())))
            return true;
    }
    return false;
}

Reply verifySignature(CardState& s, const Apdu& a) {
    Environment& e = s.env;
    if (e.op != Environment::Op::Verify || !e.hashGiven) return status(sw::kConditionsNotSatisfied);
    EVP_PKEY* key = s.keys.get(e.key);
    if (!key) return status(sw::kReferenceNotFound);
    if (!crypto::isRsa(key)) {
        if (e.recovery) return status(sw::kWrongData);
        if (a.data.size() != 64 || e.verifyHash.size() != 32) return status(sw::kWrongLength);
        return status(crypto::sm2VerifyDigest(key, e.verifyHash, a.data) ? sw::kOk : sw::kWrongData);
    }
    if (a.data.size() != rsaBytes(key)) return status(sw::kWrongLength);
    Bytes block;
    if (!crypto::rsaPublicRaw(key, a.data, block)) return status(sw::kWrongData);
    // 00 01 FF.. (at least 8) 00 data
    size_t i = 2;
    while (i < block.size() && block[i] == 0xFF) ++i;
    if (block.size() < 11 || block[0] != 0x00 || block[1] != 0x01 || i < 10 || i >= block.size() || block[i] != 0x00)
        return status(sw::kWrongData);
    if (e.recovery) return Reply{block, sw::kVerifiedRecovered};
    const Bytes data(block.begin() + long(i) + 1, block.end());
    return status(holdsHash(data, e.verifyHash) ? sw::kOk : sw::kWrongData);
}

Reply encrypt(CardState& s, const Apdu& a) {
    if (s.env.op != Environment::Op::Encrypt) return status(sw::kConditionsNotSatisfied);
    EVP_PKEY* key = s.keys.get(s.env.key);
    if (!key) return status(sw::kReferenceNotFound);
    if (a.data.size() < 2) return status(sw::kWrongLength);
    if (a.data[0] != 0x00) return status(sw::kWrongData);
    const Bytes in(a.data.begin() + 1, a.data.end());
    Reply r;
    if (crypto::isRsa(key)) {
        if (in.size() > rsaBytes(key) - 11) return status(sw::kWrongLength);
        if (!crypto::rsaEncryptPkcs1(key, in, r.data)) return status(sw::kWrongData);
    } else if (!crypto::sm2Encrypt(key, in, r.data)) {
        return status(sw::kWrongData);
    }
    return r;
}

Reply decrypt(CardState& s, const Apdu& a) {
    if (s.env.op != Environment::Op::Decrypt) return status(sw::kConditionsNotSatisfied);
    EVP_PKEY* key = nullptr;
    const uint16_t refused = privateKey(s, s.env.key, key);
    if (refused != sw::kOk) return status(refused);
    Reply r;
    if (crypto::isRsa(key)) {
        if (a.data.size() != rsaBytes(key)) return status(sw::kWrongLength);
        if (!crypto::rsaDecryptPkcs1(key, a.data, r.data)) return status(sw::kWrongData);
    } else if (!crypto::sm2Decrypt(key, a.data, r.data)) {
        return status(sw::kWrongData);
    }
    return r;
}

// The data hashed as the algorithm byte says (0x2h: hash h with its DigestInfo, 06: SM3) and
// signed with the key; an SM2 key signs with SM3 and Z, and only with 06.
bool signData(EVP_PKEY* key, uint8_t alg, const Bytes& data, Bytes& sig) {
    if (!crypto::isRsa(key)) return alg == 0x06 && crypto::sm2SignMessage(key, data, sig);
    const HashKind* k = signHash(alg);
    if (!k) return false;
    Bytes block = unhex(k->digestInfo);
    const Bytes d = crypto::digest(k->name, data);
    block.insert(block.end(), d.begin(), d.end());
    return crypto::rsaSignPkcs1(key, block, sig);
}

// Where the key's own bytes lie in its SubjectPublicKeyInfo: the RSA modulus (before the
// exponent 02 03 01 00 01) or the SM2 point X || Y (after its 04).
void keyBytes(EVP_PKEY* key, const Bytes& spki, size_t& at, size_t& width) {
    width = crypto::isRsa(key) ? rsaBytes(key) : 64;
    at = spki.size() - width - (crypto::isRsa(key) ? 5 : 0);
}

// Sign-at-generation: the parameter data is the part to be signed of a certification request
// whose SubjectPublicKeyInfo is the new key's with every byte of the key itself zero (the full
// width: 02 82 01 01 00 and 256 zero bytes for RSA-2048). The key puts its public key there and
// signs the result (hash byte 80 SHA-1, 82 SHA-256, 83 SHA-384, 84 SHA-512, 06 SM3).
bool signAtGeneration(EVP_PKEY* key, uint8_t hash, const Bytes& tbs, Reply& r) {
    request::KeySpan span;
    if (!request::keyInInfo(tbs, span)) return false;
    const Bytes spki = crypto::publicKeyDer(key);
    if (span.length != spki.size()) return false;
    size_t at = 0, width = 0;
    keyBytes(key, spki, at, width);
    for (size_t i = 0; i < spki.size(); ++i)
        if (tbs[span.at + i] != (i >= at && i < at + width ? 0x00 : spki[i])) return false;
    Bytes filled = tbs;
    std::copy(spki.begin(), spki.end(), filled.begin() + long(span.at));
    static const std::map<uint8_t, uint8_t> kAlg = {{0x80, 0x20}, {0x82, 0x22}, {0x83, 0x23}, {0x84, 0x24}, {0x06, 0x06}};
    const auto alg = kAlg.find(hash);
    return alg != kAlg.end() && signData(key, alg->second, filled, r.data);
}

// Attestation (device parameter 405): 02 n a <request>. The request must be a certification
// request for pair n's public key, n a pair of this key with its private half; device pair 28
// (for an RSA pair n) or 29 (for SM2), chosen by the MSE with the same algorithm byte a, signs it.
Reply attest(CardState& s, const Apdu& a) {
    EVP_PKEY* subject = nullptr;
    const uint16_t refused = privateKey(s, a.data[1], subject);
    if (refused != sw::kOk) return status(refused);
    const uint8_t devicePair = crypto::isRsa(subject) ? DeviceIdentity::kRsaPair : DeviceIdentity::kSm2Pair;
    if (a.data[2] != s.env.param || s.env.key != devicePair) return status(sw::kWrongData);
    const Bytes req(a.data.begin() + 3, a.data.end());
    request::KeySpan span;
    const Bytes spki = crypto::publicKeyDer(subject);
    if (!request::keyInRequest(req, span) || span.length != spki.size() ||
        !std::equal(spki.begin(), spki.end(), req.begin() + long(span.at)))
        return status(sw::kWrongData);
    s.ensureDeviceIdentity();
    Reply r;
    if (!signData(s.device.pair(devicePair), a.data[2], req, r.data)) return status(sw::kWrongData);
    return r;
}

// E0 2A C6 C0 after the MSE 41 E8 <m> <a> 00:
//   00 n <ciphertext>: a key encrypted to pair n is decrypted inside the key and encrypted again
//     under pair m's public key (RSA PKCS #1 v1.5, or SM2); the reply is the new ciphertext.
//   02 n <a> <request>: the attestation of pair n's request by device pair m (attest above).
Reply wrappedExport(CardState& s, const Apdu& a) {
    if (s.env.op != Environment::Op::WrappedExport) return status(sw::kConditionsNotSatisfied);
    if (a.data.size() < 3) return status(sw::kWrongLength);
    if (a.data[0] == 0x02) return attest(s, a);
    EVP_PKEY* key = nullptr;
    const uint16_t refused = privateKey(s, a.data[1], key);
    if (refused != sw::kOk) return status(refused);
    Reply r;
    if (a.data[0] != 0x00) return status(sw::kWrongData);
    EVP_PKEY* to = s.keys.get(s.env.key);
    if (!to) return status(sw::kReferenceNotFound);
    const Bytes in(a.data.begin() + 2, a.data.end());
    Bytes plain;
    const bool opened = crypto::isRsa(key) ? crypto::rsaDecryptPkcs1(key, in, plain) : crypto::sm2Decrypt(key, in, plain);
    if (!opened) return status(sw::kWrongData);
    const bool sealed = crypto::isRsa(to) ? plain.size() <= rsaBytes(to) - 11 && crypto::rsaEncryptPkcs1(to, plain, r.data)
                                          : crypto::sm2Encrypt(to, plain, r.data);
    wipe(plain);
    return sealed ? r : status(sw::kWrongData);
}

}  // namespace

Reply keyInfo(CardState& s, const Apdu& a) {
    EVP_PKEY* key = a.p2 == TransportKey::kNumber ? s.transportKey.pair() : s.keys.get(a.p2);
    if (!key) return status(sw::kReferenceNotFound);
    if (a.p1 != 0x01 && a.p1 != 0x02) return status(sw::kWrongP1P2);
    if (a.data != Bytes{0x20, 0x00}) return status(sw::kWrongData);
    if (!crypto::isRsa(key)) {
        if (a.p1 == 0x02) return status(sw::kReferenceNotFound);
        return Reply{crypto::sm2Point(key), sw::kOk};
    }
    return Reply{a.p1 == 0x01 ? crypto::rsaModulus(key) : crypto::rsaExponent(key), sw::kOk};
}

Reply generate(CardState& s, const Apdu& a) {
    if (!s.pinVerified) return status(sw::kSecurityNotSatisfied);
    const uint8_t n = a.p2;
    if (!KeyStore::validNumber(n)) return status(sw::kReferenceNotFound);
    if (s.keys.get(n)) return status(sw::kNumberUsed);
    Reply r;
    if (a.p1 == 0x00) {
        // E0 46 00 n 02 00 10 (RSA-1024) or 02 01 20 (RSA-2048, answered with the self-test block).
        const bool rsa1024 = a.data == Bytes{0x00, 0x10};
        if (!rsa1024 && a.data != Bytes{0x01, 0x20}) return status(sw::kWrongData);
        crypto::Pkey key = crypto::generateRsa(rsa1024 ? 1024 : 2048);
        if (!rsa1024 && !crypto::rsaPrivateRaw(key.get(), Bytes(256, 0x5A), r.data)) return status(sw::kInternalError);
        s.keys.put(n, std::move(key));
        return r;
    }
    // E0 46 <type> n: 00 <size> <hash> <parameter data>; type 1 or 2 (+0x80 for the first of two).
    const uint8_t type = a.p1 & 0x7F;
    if (type != 0x01 && type != 0x02) return status(sw::kWrongP1P2);
    if (a.data.size() < 3) return status(sw::kWrongLength);
    if (a.data[0] != 0x00) return status(sw::kWrongData);
    const uint8_t size = a.data[1];
    if (size != 0x84 && size != 0x10 && size != 0x20) return status(sw::kWrongData);
    if (size == 0x84 && a.data[2] != 0x06) return status(sw::kWrongData);
    crypto::Pkey key = size == 0x84 ? crypto::generateSm2() : crypto::generateRsa(size == 0x10 ? 1024 : 2048);
    const Bytes tbs(a.data.begin() + 3, a.data.end());
    if (!tbs.empty() && !signAtGeneration(key.get(), a.data[2], tbs, r)) return status(sw::kWrongData);
    s.keys.put(n, std::move(key));
    return r;
}

Reply importPair(CardState& s, const Apdu& a) {
    if (!s.pinVerified) return status(sw::kSecurityNotSatisfied);
    if (a.p1 != 0x00 || a.p2 != 0x00) return status(sw::kWrongP1P2);
    if (a.data.size() < 2) return status(sw::kWrongLength);
    const uint8_t n = a.data[0], size = a.data[1];
    if (!KeyStore::validNumber(n)) return status(sw::kReferenceNotFound);
    if (s.keys.get(n)) return status(sw::kNumberUsed);
    // Items [tag][u16 length][value], each value left-filled with zeros to a multiple of 4 bytes.
    std::map<uint8_t, Bytes> items;
    size_t at = 2;
    while (at < a.data.size()) {
        if (at + 3 > a.data.size()) return status(sw::kWrongData);
        const uint8_t tag = a.data[at];
        const size_t len = size_t(a.data[at + 1]) << 8 | a.data[at + 2];
        at += 3;
        if (len == 0 || len % 4 || at + len > a.data.size() || items.count(tag) || tag < 1 || tag > 8 || tag == 3)
            return status(sw::kWrongData);
        Bytes v(a.data.begin() + long(at), a.data.begin() + long(at + len));
        size_t z = 0;
        while (z + 1 < v.size() && v[z] == 0) ++z;
        v.erase(v.begin(), v.begin() + long(z));
        items[tag] = std::move(v);
        at += len;
    }
    const bool pub = items.size() == 2, pair = items.size() == 7;
    if ((!pub && !pair) || !items.count(1) || !items.count(2)) return status(sw::kWrongData);
    const Bytes& mod = items[1];
    const size_t bits = mod.size() * 8;
    // Size byte 16 for a modulus of at most 128 bytes as sent (a 1024-bit modulus sent with a leading
    // zero byte comes with 32), 32 for a 2048-bit one.
    if (mod.empty() || !(mod[0] & 0x80) || (bits != 1024 && bits != 2048) || (size != 16 && size != 32) ||
        (bits == 2048 && size != 32))
        return status(sw::kWrongData);
    crypto::Pkey key = pub ? crypto::rsaFromComponents(mod, items[2])
                           : crypto::rsaFromComponents(mod, items[2], &items[4], &items[5], &items[7], &items[8], &items[6]);
    for (auto& it : items) wipe(it.second);
    if (!key) return status(sw::kWrongData);
    s.keys.put(n, std::move(key));
    return status(sw::kOk);
}

Reply deletePair(CardState& s, const Apdu& a) {
    if (!s.pinVerified) return status(sw::kSecurityNotSatisfied);
    if (a.p1 != 0x00) return status(sw::kWrongP1P2);
    if (!a.data.empty()) return status(sw::kWrongLength);
    const uint8_t n = a.p2;
    if (!s.keys.get(n)) return status(sw::kReferenceNotFound);
    s.askButton([&s, n]() -> uint16_t {
        s.keys.remove(n);
        return sw::kOk;
    });
    return status(sw::kWaitingForButton);
}

Reply environment(CardState& s, const Apdu& a) {
    const uint16_t p = uint16_t(a.p1 << 8 | a.p2);
    if (p == 0x41E6) return status(sw::kInsNotSupported);  // the bank signature: not on this key yet
    if (p == 0x41B6) return sign(s, a);
    if (p == 0x41E8) {
        s.env = Environment();
        if (a.data.size() != 3) return status(sw::kWrongLength);
        if (a.data[2] != 0x00) return status(sw::kWrongData);
        s.env.op = Environment::Op::WrappedExport;
        s.env.key = a.data[0];
        s.env.param = a.data[1];
        return status(sw::kOk);
    }
    if (p != 0x81B8 && p != 0x41B8 && p != 0x81B6) return status(sw::kWrongP1P2);
    s.env = Environment();
    if (a.data.size() != 3) return status(sw::kWrongLength);
    const uint8_t n = a.data[0];
    EVP_PKEY* key = s.keys.get(n);
    if (!key) return status(sw::kReferenceNotFound);
    if (p == 0x41B8) {
        if (!crypto::hasPrivate(key)) return status(sw::kReferenceNotFound);
        const uint8_t expect = crypto::isRsa(key) && rsaBytes(key) == 256 ? 0x80 : 0x00;
        if (a.data[1] != 0x00 || a.data[2] != expect) return status(sw::kWrongData);
    } else if (a.data[1] != 0x00 || a.data[2] != 0x00) {
        return status(sw::kWrongData);
    }
    s.env.op = p == 0x81B8 ? Environment::Op::Encrypt : p == 0x41B8 ? Environment::Op::Decrypt : Environment::Op::Verify;
    s.env.key = n;
    return status(sw::kOk);
}

Reply perform(CardState& s, const Apdu& a) {
    const uint16_t p = uint16_t(a.p1 << 8 | a.p2);
    switch (p) {
    case 0x9E9A: {
        if (!a.data.empty()) return status(sw::kWrongLength);
        if (s.signature.empty()) return status(sw::kConditionsNotSatisfied);
        Reply r{s.signature, sw::kOk};
        s.signature.clear();
        return r;
    }
    case 0x8680: return encrypt(s, a);
    case 0x8086: return decrypt(s, a);
    case 0x9020: {
        if (s.env.op != Environment::Op::Verify) return status(sw::kConditionsNotSatisfied);
        if (a.data.empty() || a.data.size() > 64) return status(sw::kWrongLength);
        s.env.recovery = a.data.size() == 35 && std::all_of(a.data.begin(), a.data.end(), [](uint8_t b) { return b == 0; });
        s.env.verifyHash = s.env.recovery ? Bytes() : a.data;
        s.env.hashGiven = true;
        return status(sw::kOk);
    }
    case 0x00A8: return verifySignature(s, a);
    case 0xC6C0: return wrappedExport(s, a);
    default: return status(sw::kWrongP1P2);
    }
}

}  // namespace cmd
}  // namespace keysim
