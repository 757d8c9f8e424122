// The host-authentication SM2 key pairs that sign the character codes of a glyph request.
#pragma once
#include <vector>

struct HostAuthKey {
    unsigned char publicPoint[65];  // 04 || x || y
    unsigned char privateKey[32];
    unsigned char Z[32];            // identity digest with the default user id
};

enum : unsigned int { HOSTAUTH_KEY_COUNT = 8 };

// Key pair index (0 to 7) from the settings TOKEN_HOSTAUTH_SM2_KEY_<index>. False for an index
// without a key pair or a setting that is not a valid private key. The caller wipes key.
bool LoadHostAuthKey(unsigned int index, HostAuthKey& key);

// The 32-byte constant sent after every signed character code (setting TOKEN_GLYPH_CONSTANT).
std::vector<unsigned char> GlyphConstant();
