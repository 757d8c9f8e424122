// Selectors of the crypto layer's digest, cipher and MAC functions.
#pragma once

// Digest selector. MD2 is absent from this OpenSSL: 1 selects nothing.
enum OSSL_HASHTYPE : int {
    OSSL_HASH_MD2 = 1,
    OSSL_HASH_MD5 = 2,
    OSSL_HASH_SHA1 = 3,
    OSSL_HASH_SHA256 = 4,
    OSSL_HASH_SHA384 = 5,
    OSSL_HASH_SHA512 = 6,
    OSSL_HASH_SM3 = 8,
};

// Cipher selector. 22 and 23 exist only for the AES path (the OpenSSL selector gives nothing).
enum OSSL_KEYTYPE : int {
    OSSL_DES_CBC = 1,
    OSSL_DES_ECB = 2,
    OSSL_DES_OFB = 3,
    OSSL_DES_CFB64 = 4,
    OSSL_DES2_CBC = 5,
    OSSL_DES2_ECB = 6,
    OSSL_DES2_OFB = 7,
    OSSL_DES2_CFB64 = 8,
    OSSL_DES3_CBC = 9,
    OSSL_DES3_ECB = 10,
    OSSL_DES3_OFB = 11,
    OSSL_DES3_CFB64 = 12,
    OSSL_RC2_CBC = 13,
    OSSL_RC2_ECB = 14,
    OSSL_RC2_OFB = 15,
    OSSL_RC2_CFB64 = 16,
    OSSL_RC4 = 17,
    OSSL_AES128_CBC = 22,
    OSSL_AES128_ECB = 23,
};

// MAC and SM4 selector.
enum OSSL_KEYTYPE_EX : int {
    OSSL_EX_AES256_CBC = 25,
    OSSL_EX_SM4_CBC = 26,
    OSSL_EX_SM4_ECB = 27,
};

// Hash flags of ALG_Digest; the first present in this order wins, none means MD5.
enum : int {
    ALG_HASH_SHA1 = 0x02,
    ALG_HASH_SHA256 = 0x04,
    ALG_HASH_SHA384 = 0x08,
    ALG_HASH_SHA512 = 0x10,
    ALG_HASH_SM3 = 0x20,
};

// Bit 31 of the ALG_Encrypt/ALG_Decrypt type: padding off.
enum : unsigned { ALG_NO_PADDING = 0x80000000u };
