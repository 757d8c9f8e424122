// A fixed SM2 key pair for the SM2 fuzz targets, so that runs are reproducible.
#pragma once
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "Sm2.h"

inline EC_KEY* sm2FuzzKey() {
    static EC_KEY* key = [] {
        EC_KEY* k = SM2_KEY_new_by_curve_name(NID_sm2);
        BIGNUM* d = nullptr;
        BN_hex2bn(&d, "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8");
        const EC_GROUP* g = EC_KEY_get0_group(k);
        EC_POINT* p = EC_POINT_new(g);
        EC_POINT_mul(g, p, d, nullptr, nullptr, nullptr);
        EC_KEY_set_private_key(k, d);
        EC_KEY_set_public_key(k, p);
        EC_POINT_free(p);
        BN_free(d);
        return k;
    }();
    return key;
}
