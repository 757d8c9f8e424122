// The fixed DER pieces of the OpenAlg builders.
#pragma once
#include "Der.h"
#include "OpenAlg.h"

namespace ulvex_crypto {

// Digest AlgorithmIdentifier of a CPkcs7 digest index (0..5), or null.
const Bytes* DigestAlgIdOfIndex(int index);
// Digest AlgorithmIdentifier of a hash flag, or null.
const Bytes* DigestAlgIdOfFlag(unsigned flag);
// Signature AlgorithmIdentifier (with RSA, or SM2-with-SM3) of a hash flag, or null.
const Bytes* SignAlgIdOfFlag(unsigned flag);

extern const Bytes kRsaEncryptionAlgId;  // 30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00
extern const Bytes kSm2AlgId;            // "1.2.156.10197.1.301" with NULL
extern const Bytes kSm2WithSm3AlgId;     // "1.2.156.10197.1.501" with NULL

// SEQUENCE { INTEGER r, INTEGER s } (minimal DER) of two 32-byte numbers.
Bytes DerSm2Signature(const unsigned char* r, const unsigned char* s);

}  // namespace ulvex_crypto
