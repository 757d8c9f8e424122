// The SM4-ECB and SM4-CBC cipher records and their registration with OpenSSL's tables.
//
// OpenSSL 3 made the cipher description opaque, so each record is built once with the
// EVP_CIPHER_meth_* interface; OpenSSL cleanses the 144-byte context (the key schedule) when a
// cipher context is reset or freed. OpenSSL 3 also holds the names "SM4-ECB"/"sm4-ecb" and
// "SM4-CBC"/"sm4-cbc" for its own SM4 objects; when they are taken, the record's object identifier
// is registered without names and the record stays out of the by-name table, so name lookups keep
// finding OpenSSL's own SM4.
#include <openssl/objects.h>

#include "Sm4.h"
#include "Sm4Internal.h"

namespace {

struct RecordSpec {
    const char* oid;
    const char* shortName;
    const char* longName;
    int mode;
    int (*doCipher)(EVP_CIPHER_CTX*, unsigned char*, const unsigned char*, size_t);
};

const RecordSpec kEcb = {"1.2.156.7564596.1", "SM4-ECB", "sm4-ecb", EVP_CIPH_ECB_MODE, sm4_ecb_cipher};
const RecordSpec kCbc = {"1.2.156.7564596.2", "SM4-CBC", "sm4-cbc", EVP_CIPH_CBC_MODE, sm4_cbc_cipher};

int registerIdentifier(const RecordSpec& spec) {
    int nid = OBJ_txt2nid(spec.oid);
    if (nid != NID_undef) return nid;
    bool namesFree = OBJ_sn2nid(spec.shortName) == NID_undef && OBJ_ln2nid(spec.longName) == NID_undef;
    return namesFree ? OBJ_create(spec.oid, spec.shortName, spec.longName) : OBJ_create(spec.oid, nullptr, nullptr);
}

EVP_CIPHER* makeRecord(const RecordSpec& spec) {
    int nid = registerIdentifier(spec);
    if (nid == NID_undef) return nullptr;
    EVP_CIPHER* c = EVP_CIPHER_meth_new(nid, SM4_BLOCK_SIZE, 16);
    if (c == nullptr) return nullptr;
    if (!EVP_CIPHER_meth_set_iv_length(c, 16) || !EVP_CIPHER_meth_set_flags(c, spec.mode) ||
        !EVP_CIPHER_meth_set_init(c, sm4_init_key) || !EVP_CIPHER_meth_set_do_cipher(c, spec.doCipher) ||
        !EVP_CIPHER_meth_set_impl_ctx_size(c, SM4_KEY_SCHEDULE_WORDS * sizeof(uint32_t)) ||
        !EVP_CIPHER_meth_set_set_asn1_params(c, EVP_CIPHER_set_asn1_iv) ||
        !EVP_CIPHER_meth_set_get_asn1_params(c, EVP_CIPHER_get_asn1_iv)) {
        EVP_CIPHER_meth_free(c);
        return nullptr;
    }
    return c;
}

int addRecord(const EVP_CIPHER* c) {
    if (c == nullptr) return 0;
    if (OBJ_nid2sn(EVP_CIPHER_get_nid(c)) == nullptr) return 1;  // names are OpenSSL's own SM4
    return EVP_add_cipher(c);
}

uint32_t* schedule(EVP_CIPHER_CTX* ctx) { return static_cast<uint32_t*>(EVP_CIPHER_CTX_get_cipher_data(ctx)); }

}  // namespace

namespace ulvex {
namespace sm {

const EVP_CIPHER* EVP_sm4_ecb() {
    static const EVP_CIPHER* record = makeRecord(kEcb);
    return record;
}

const EVP_CIPHER* EVP_sm4_cbc() {
    static const EVP_CIPHER* record = makeRecord(kCbc);
    return record;
}

}  // namespace sm
}  // namespace ulvex

extern "C" {

int sm4_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*, int) {
    return SM4_set_key(key, EVP_CIPHER_CTX_get_key_length(ctx) * 8, schedule(ctx)) >= 0 ? 1 : 0;
}

int sm4_ecb_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t length) {
    // Whole blocks only; a shorter tail (including a length below one block) is not touched.
    ulvex::sm::sm4EcbBlocks(in, out, length / SM4_BLOCK_SIZE, schedule(ctx), EVP_CIPHER_CTX_is_encrypting(ctx) == 1);
    return 1;
}

int sm4_cbc_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t length) {
    SM4_cbc_encrypt(in, out, length, schedule(ctx), EVP_CIPHER_CTX_iv_noconst(ctx), EVP_CIPHER_CTX_is_encrypting(ctx));
    return 1;
}

int OpenSSL_add_sm4_cipher(void) {
    int r = addRecord(ulvex::sm::EVP_sm4_ecb());
    if (r) r = addRecord(ulvex::sm::EVP_sm4_cbc());
    return r;
}

}  // extern "C"
