// (1 + d)^-1 mod n for SM2 signing, kept with the key so that repeated signatures skip the inversion.
//
// The value is stored in the EC key's extra data beside a copy of d, under one process-wide lock; a
// key whose private value has changed since gets a fresh value. Copies of a key (EC_KEY_dup) start
// without one. Both numbers are secret and are cleared when the key is freed.
#include <openssl/crypto.h>

#include <mutex>
#include <vector>

#include "Sm2Internal.h"

namespace ulvex {
namespace sm2 {

namespace {

struct InverseEntry {
    BIGNUM* d;
    BIGNUM* inverse;
};

std::mutex g_lock;

void freeEntry(InverseEntry* e) {
    if (e == nullptr) return;
    BN_clear_free(e->d);
    BN_clear_free(e->inverse);
    OPENSSL_free(e);
}

void onFree(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { freeEntry(static_cast<InverseEntry*>(ptr)); }

int onDup(CRYPTO_EX_DATA*, const CRYPTO_EX_DATA*, void** fromD, int, long, void*) {
    *fromD = nullptr;  // never shared between two keys
    return 1;
}

int entryIndex() {
    static const int index = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_EC_KEY, 0, nullptr, nullptr, onDup, onFree);
    return index;
}

// Compares two secrets in constant time (as fixed-length big-endian numbers of n bytes).
bool sameSecret(const BIGNUM* a, const BIGNUM* b, int n) {
    std::vector<unsigned char> x((size_t)n), y((size_t)n);
    bool same = BN_bn2binpad(a, x.data(), n) == n && BN_bn2binpad(b, y.data(), n) == n &&
                CRYPTO_memcmp(x.data(), y.data(), (size_t)n) == 0;
    OPENSSL_cleanse(x.data(), x.size());
    OPENSSL_cleanse(y.data(), y.size());
    return same;
}

InverseEntry* newEntry(const BIGNUM* d, const BIGNUM* inverse) {
    auto* e = static_cast<InverseEntry*>(OPENSSL_zalloc(sizeof(InverseEntry)));
    if (e == nullptr) return nullptr;
    e->d = BN_secure_new();
    e->inverse = BN_secure_new();
    if (e->d == nullptr || e->inverse == nullptr || !BN_copy(e->d, d) || !BN_copy(e->inverse, inverse)) {
        freeEntry(e);
        return nullptr;
    }
    BN_set_flags(e->d, BN_FLG_CONSTTIME);
    BN_set_flags(e->inverse, BN_FLG_CONSTTIME);
    return e;
}

}  // namespace

bool privateInverse(EC_KEY* key, const BIGNUM* d, const BIGNUM* order, BIGNUM* inverse, BN_CTX* ctx) {
    int index = entryIndex();
    int n = BN_num_bytes(order);
    if (index >= 0) {
        std::lock_guard<std::mutex> guard(g_lock);
        auto* e = static_cast<InverseEntry*>(EC_KEY_get_ex_data(key, index));
        if (e != nullptr && sameSecret(e->d, d, n)) return BN_copy(inverse, e->inverse) != nullptr;
    }
    BnPtr onePlusD = secureBn();
    if (!onePlusD || !BN_add(onePlusD.get(), d, BN_value_one())) return false;
    BN_set_flags(onePlusD.get(), BN_FLG_CONSTTIME);
    if (!BN_mod_inverse(inverse, onePlusD.get(), order, ctx)) return false;
    if (index >= 0) {
        InverseEntry* e = newEntry(d, inverse);
        if (e != nullptr) {
            std::lock_guard<std::mutex> guard(g_lock);
            auto* old = static_cast<InverseEntry*>(EC_KEY_get_ex_data(key, index));
            if (EC_KEY_set_ex_data(key, index, e)) {
                freeEntry(old);
            } else {
                freeEntry(e);
            }
        }
    }
    return true;
}

}  // namespace sm2
}  // namespace ulvex
