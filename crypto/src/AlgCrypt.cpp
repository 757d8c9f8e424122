// In-place encryption and decryption over the cipher contexts and the AES path.
#include <openssl/crypto.h>

#include <cstring>

#include "OsslCipher.h"

namespace {

// Runs the cipher into a scratch buffer and copies the result back only on success, so a failure
// returns -1 and leaves buffer unchanged. Padded encryption can return more than length (16 bytes
// become 32 with AES), and the caller's buffer must have room for that.
int Crypt(unsigned char* buffer, int length, const unsigned char* key, int type, int encrypt) {
    if (!buffer || !key || length < 0) return -1;
    const int keyType = type & 0xFFFF;
    const int padding = (static_cast<unsigned>(type) & ALG_NO_PADDING) ? 0 : 1;
    const unsigned char iv[16] = {0};
    const size_t room = static_cast<size_t>(length) + 16;
    auto* work = static_cast<unsigned char*>(OPENSSL_zalloc(room));
    if (!work) return -1;
    int n1 = 0, n2 = 0, ok = 0;
    if (keyType == OSSL_AES128_CBC || keyType == OSSL_AES128_ECB) {
        void* ctx = nullptr;
        ok = Ossl_CipherInit_AES(&ctx, keyType, key, 16, iv, 16, encrypt);
        if (ok) Ossl_CipherSetPadding_AES(ctx, padding);
        ok = ok && Ossl_CipherUpdate_AES(ctx, work, &n1, buffer, length);
        // Final runs whenever a context exists, even after a failed step; it stands left of && so
        // that an earlier failure cannot skip it.
        if (ctx) ok = Ossl_CipherFinal_AES(ctx, work + n1, &n2) && ok;
    } else {
        EVP_CIPHER_CTX* ctx = nullptr;
        ok = encrypt ? Ossl_EncryptInitEx(&ctx, keyType, key, iv, padding)
                     : Ossl_DecryptInitEx(&ctx, keyType, key, iv, padding);
        if (ok == 1) {
            ok = encrypt ? Ossl_EncryptUpdate(ctx, work, &n1, buffer, length)
                         : Ossl_DecryptUpdate(ctx, work, &n1, buffer, length);
        }
        if (encrypt) {
            // After a failed init or update, Final is still called, but with a null output, and
            // the result stays a failure.
            ok = Ossl_EncryptFinal(ctx, ok == 1 ? work + n1 : nullptr, &n2) && ok == 1;
        } else {
            n2 = 1;  // ask for the last block
            ok = Ossl_DecryptFinal(ctx, ok == 1 ? work + n1 : nullptr, &n2) && ok == 1;
        }
    }
    int total = n1 + n2;
    if (ok) std::memcpy(buffer, work, static_cast<size_t>(total));
    // The scratch buffer may hold plaintext, so its full size is wiped before it is freed.
    OPENSSL_clear_free(work, room);
    return ok ? total : -1;
}

}  // namespace

extern "C" {

int ALG_Encrypt(unsigned char* buffer, int length, const unsigned char* key, int type) {
    return Crypt(buffer, length, key, type, 1);
}

int ALG_Decrypt(unsigned char* buffer, int length, const unsigned char* key, int type) {
    return Crypt(buffer, length, key, type, 0);
}

}  // extern "C"
