// Host-authentication key pairs: the public point and Z follow from the private key of the setting.
#include "HostAuthKey.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <string>

#include "Sm2.h"
#include "platform/Settings.h"

// Turns a private key from the settings into a full signing key: the public point is computed from
// it, and Z from that point and the default user id. Each step runs only if the earlier ones
// succeeded, and all paths after the index check share one cleanup. GlyphConstant reads the other
// setting that signing needs.
bool LoadHostAuthKey(unsigned int index, HostAuthKey& key) {
    if (index >= HOSTAUTH_KEY_COUNT) return false;
    std::vector<unsigned char> d = ulvex::settings::getBytes("TOKEN_HOSTAUTH_SM2_KEY_" + std::to_string(index));
    bool ok = d.size() == 32;
    EC_KEY* ec = ok ? SM2_KEY_new_by_curve_name(NID_sm2) : nullptr;
    BIGNUM* priv = ok ? BN_secure_new() : nullptr;
    EC_POINT* pub = nullptr;
    ok = ec && priv && BN_bin2bn(d.data(), 32, priv) && !BN_is_zero(priv);
    if (ok) {
        const EC_GROUP* group = EC_KEY_get0_group(ec);
        pub = EC_POINT_new(group);
        // The public key must be set on ec before the digest step, because Z covers the public
        // point.
        ok = pub && EC_POINT_mul(group, pub, priv, nullptr, nullptr, nullptr) &&
             EC_KEY_set_private_key(ec, priv) && EC_KEY_set_public_key(ec, pub) &&
             EC_POINT_point2oct(group, pub, POINT_CONVERSION_UNCOMPRESSED, key.publicPoint, 65, nullptr) == 65 &&
             SM2_do_sm3_id(reinterpret_cast<const unsigned char*>(SM2_DEFAULT_ID), SM2_DEFAULT_ID_LENGTH, key.Z, ec) ==
                 32;
    }
    // Copied last, so a failed load never leaves a private key in the caller's structure.
    if (ok) std::memcpy(key.privateKey, d.data(), 32);
    OPENSSL_cleanse(d.data(), d.size());
    EC_POINT_free(pub);
    BN_clear_free(priv);
    EC_KEY_free(ec);
    return ok;
}

std::vector<unsigned char> GlyphConstant() { return ulvex::settings::getBytes("TOKEN_GLYPH_CONSTANT"); }
