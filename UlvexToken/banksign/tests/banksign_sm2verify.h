// OpenSSL's own SM2 verification of a glyph-code signature, for tests.
#pragma once
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <vector>

#include "OsslKeys.h"

// OpenSSL's own SM2 verification of r || s over SM3(Z || message) with the default identity, under
// the public key of privateKey.
inline bool OpenSslSm2Verify(const std::vector<unsigned char>& privateKey, const std::vector<unsigned char>& message, const unsigned char* rs) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    BIGNUM* d = BN_bin2bn(privateKey.data(), static_cast<int>(privateKey.size()), nullptr);
    EC_POINT* pub = EC_POINT_new(group);
    EC_POINT_mul(group, pub, d, nullptr, nullptr, nullptr);
    unsigned char point[65];
    EC_POINT_point2oct(group, pub, POINT_CONVERSION_UNCOMPRESSED, point, sizeof point, nullptr);
    EC_POINT_free(pub);
    BN_free(d);
    EC_GROUP_free(group);
    EVP_PKEY* key = ulvex::test::Sm2FromPoint(std::vector<uint8_t>(point + 1, point + 65));
    const bool ok = key && ulvex::test::sm2Verifies(key, std::vector<uint8_t>(rs, rs + 64), message.data(), message.size());
    EVP_PKEY_free(key);
    return ok;
}
