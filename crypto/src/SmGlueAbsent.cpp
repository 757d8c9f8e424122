// Stand-ins used while the project's SM code is not built in (see SmGlue.h).
#ifndef ULVEX_CRYPTO_HAVE_SM
#include "SmGlue.h"

namespace ulvex_crypto {

bool HaveSm3() { return false; }
void Sm3Init(void*) {}
void Sm3Update(void*, const unsigned char*, size_t) {}
void Sm3Final(void*, unsigned char*) {}
void Sm3State(const void*, uint32_t*) {}
const EVP_MD* Sm3Record() { return nullptr; }
const EVP_CIPHER* Sm4CbcCipher() { return EVP_sm4_cbc(); }
const EVP_CIPHER* Sm4EcbCipher() { return EVP_sm4_ecb(); }
int Sm2VerifyContent(X509*, const unsigned char*, size_t, const unsigned char*, size_t) { return 0; }

}  // namespace ulvex_crypto
#endif
