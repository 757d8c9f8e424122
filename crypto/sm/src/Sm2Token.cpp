// SM2 helpers over raw key bytes: Z for a public point, and signing with r || s output.
#include <openssl/ecdsa.h>

#include "Sm2.h"
#include "Sm2Internal.h"

using namespace ulvex::sm2;

extern "C" {

void Ossl_Z_SM3(const unsigned char* point, unsigned pointLength, const unsigned char* id, unsigned idLength,
                unsigned char Z[32], int* ZLength) {
    if (ZLength == nullptr) return;
    KeyPtr key(keyFromPoint(point, pointLength));
    if (!key) return;
    *ZLength = SM2_do_sm3_id(id, idLength, Z, key.get());
}

bool Ossl_SM2_Sign(const unsigned char* publicPoint, unsigned pointLength, const unsigned char* privateKey,
                   unsigned privateLength, const unsigned char* digest, int digestLength, unsigned char* signature,
                   int* signatureLength) {
    if (privateKey == nullptr || privateLength == 0 || signature == nullptr || signatureLength == nullptr) return false;
    KeyPtr key(keyFromPoint(publicPoint, pointLength));
    if (!key) return false;
    BnPtr d = secureBn();
    if (!d || !BN_bin2bn(privateKey, (int)privateLength, d.get()) || !EC_KEY_set_private_key(key.get(), d.get()))
        return false;
    ECDSA_SIG* sig = sm2_do_sign(digest, digestLength, nullptr, nullptr, key.get());
    if (sig == nullptr) return false;
    // r and s are written at full length, 32 bytes each, so the receiver can split them.
    const BIGNUM *r = nullptr, *s = nullptr;
    ECDSA_SIG_get0(sig, &r, &s);
    bool ok = BN_bn2binpad(r, signature, 32) == 32 && BN_bn2binpad(s, signature + 32, 32) == 32;
    ECDSA_SIG_free(sig);
    if (ok) *signatureLength = 64;
    return ok;
}

}  // extern "C"
