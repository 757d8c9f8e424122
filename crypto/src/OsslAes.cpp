// AES-128 with block buffering of its own (ECB, or CBC carrying the running IV).
#include <openssl/aes.h>
#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "OsslCipher.h"

namespace {

// State between Init and Final. The key pointer refers to the schedule inside the same object, so
// a byte copy of the context would still point into the original.
struct AesContext {
    int mode;  // OSSL_AES128_CBC or OSSL_AES128_ECB
    AES_KEY* key;
    int encrypt;
    // Bytes waiting in buf: 0 to 15, or 16 when padded decryption holds a whole block back.
    int pending;
    // iv0 keeps the starting IV, while iv is overwritten after each CBC block.
    unsigned char iv0[16];
    unsigned char iv[16];
    unsigned char buf[16];
    int padding;
    AES_KEY schedule;
};

// Handles exactly one 16-byte block. In CBC mode it also moves the IV on, so blocks must arrive in
// message order.
void Block(AesContext* c, const unsigned char* in, unsigned char* out) {
    if (c->mode == OSSL_AES128_ECB) {
        if (c->encrypt) AES_encrypt(in, out, c->key);
        else AES_decrypt(in, out, c->key);
        return;
    }
    unsigned char tmp[16];
    if (c->encrypt) {
        for (int i = 0; i < 16; ++i) tmp[i] = in[i] ^ c->iv[i];
        AES_encrypt(tmp, out, c->key);
        std::memcpy(c->iv, out, 16);
    } else {
        unsigned char saved[16];
        // This ciphertext is the next IV, and it must be kept before out is written because out
        // may be the same memory.
        std::memcpy(saved, in, 16);
        AES_decrypt(in, tmp, c->key);
        for (int i = 0; i < 16; ++i) out[i] = tmp[i] ^ c->iv[i];
        std::memcpy(c->iv, saved, 16);
    }
    OPENSSL_cleanse(tmp, sizeof tmp);
}

void Free(AesContext* c) {
    // The object holds the key schedule and buffered data, so it is wiped before its memory is
    // released.
    OPENSSL_cleanse(c, sizeof *c);
    delete c;
}

}  // namespace

// On failure *out is null and there is nothing to free. OpenSSL accepts only 128, 192 or 256 bits,
// so keyBytes other than 16, 24 or 32 fails.
int Ossl_CipherInit_AES(void** out, int keyType, const unsigned char* key, int keyBytes, const unsigned char* iv,
                        int ivBytes, int encrypt) {
    if (!out) return 0;
    *out = nullptr;
    if ((keyType != OSSL_AES128_CBC && keyType != OSSL_AES128_ECB) || !key) return 0;
    auto* c = new (std::nothrow) AesContext();
    if (!c) return 0;
    c->mode = keyType;
    c->key = &c->schedule;
    c->encrypt = encrypt == 1;
    c->padding = 1;
    int r = c->encrypt ? AES_set_encrypt_key(key, keyBytes * 8, c->key) : AES_set_decrypt_key(key, keyBytes * 8, c->key);
    if (r != 0) {
        Free(c);
        return 0;
    }
    if (iv && ivBytes > 0) {
        // A short IV is filled up with zeros because the context starts zeroed, a long one is cut
        // to 16 bytes, and a missing one means all zeros.
        std::memcpy(c->iv0, iv, static_cast<size_t>(ivBytes < 16 ? ivBytes : 16));
        std::memcpy(c->iv, c->iv0, 16);
    }
    *out = c;
    return 1;
}

int Ossl_CipherSetPadding_AES(void* ctx, int padding) {
    // Set this before the first Update: it decides whether decryption holds a block back, and a
    // block held back makes Final fail once padding is off.
    if (ctx) static_cast<AesContext*>(ctx)->padding = padding ? 1 : 0;
    return 1;
}

int Ossl_CipherUpdate_AES(void* ctx, unsigned char* out, int* outLength, const unsigned char* in, int length) {
    auto* c = static_cast<AesContext*>(ctx);
    if (!c || !outLength || length < 0 || (length > 0 && (!in || !out))) return 0;
    *outLength = 0;
    const int total = c->pending + length;
    int blocks = total / 16;
    int rest = total % 16;
    // Decrypting with padding keeps the last whole block back for Final.
    if (!c->encrypt && c->padding && rest == 0 && blocks > 0) {
        --blocks;
        rest = 16;
    }
    if (blocks == 0) {
        std::memcpy(c->buf + c->pending, in, static_cast<size_t>(length));
        c->pending = total;
        return 1;
    }
    // The tail is saved first: out may be in.
    unsigned char tail[16];
    // The tail lies wholly in the new input: length - rest equals 16 * blocks - pending, and
    // pending is at most 16.
    std::memcpy(tail, in + (length - rest), static_cast<size_t>(rest));
    unsigned char block[16];
    const int fromBuf = c->pending;  // < 16 or exactly one held-back block
    std::memcpy(block, c->buf, static_cast<size_t>(fromBuf));
    std::memcpy(block + fromBuf, in, static_cast<size_t>(16 - fromBuf));
    Block(c, block, out);
    const unsigned char* src = in + (16 - fromBuf);
    for (int i = 1; i < blocks; ++i) {
        std::memcpy(block, src, 16);  // src may alias out
        Block(c, block, out + 16 * i);
        src += 16;
    }
    // buf may be refilled only now, after the first block has used its old bytes.
    std::memcpy(c->buf, tail, static_cast<size_t>(rest));
    c->pending = rest;
    *outLength = 16 * blocks;
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(tail, sizeof tail);
    return 1;
}

// Frees the context whatever the result, so ctx must not be used again.
int Ossl_CipherFinal_AES(void* ctx, unsigned char* out, int* outLength) {
    auto* c = static_cast<AesContext*>(ctx);
    if (!c) return 0;
    int ok = 1, written = 0;
    if (!c->padding) {
        // Without padding, leftover bytes mean the total was not a multiple of 16.
        ok = c->pending == 0;
    } else if (c->encrypt) {
        // With 5 bytes pending, 11 bytes of value 11 are added; with none pending, a full block of
        // 16s is added.
        const int n = 16 - c->pending;
        std::memset(c->buf + c->pending, n, static_cast<size_t>(n));
        if (out) {
            Block(c, c->buf, out);
            written = 16;
        } else {
            ok = 0;
        }
    } else if (c->pending != 16 || !out) {
        ok = 0;
    } else {
        unsigned char plain[16];
        Block(c, c->buf, plain);
        const int n = plain[15];
        ok = n >= 1 && n <= 16;  // a padding byte of 0 is not padding
        for (int i = 16 - n; ok && i < 16; ++i) ok = plain[i] == n;
        if (ok) {
            written = 16 - n;
            std::memcpy(out, plain, static_cast<size_t>(written));
        }
        OPENSSL_cleanse(plain, sizeof plain);
    }
    if (outLength) *outLength = written;
    Free(c);
    return ok;
}
