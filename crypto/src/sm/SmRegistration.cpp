// The SM identifiers and the SM3 digest record in OpenSSL's tables.
#include <openssl/objects.h>

#include <mutex>

#include "Sm3.h"
#include "SmOpenssl.h"

namespace {

struct Identifier {
    const char* oid;
    const char* shortName;
    const char* longName;
};
// OpenSSL 3 knows all three; its NIDs and names are used, and an identifier is created (with these
// names where they are free) only when it is missing.
const Identifier kIdentifiers[] = {
    {"1.2.156.10197.1.301", "SM2 algorithm", "SM2 algorithm"},
    {"1.2.156.10197.1.401", "SM3 digest", "SM3 digest"},
    {"1.2.156.10197.1.501", "SM3", "sm3"},
};

int Register(const Identifier& id) {
    int nid = OBJ_txt2nid(id.oid);
    if (nid != NID_undef) return nid;
    const bool free = OBJ_sn2nid(id.shortName) == NID_undef && OBJ_ln2nid(id.longName) == NID_undef;
    return free ? OBJ_create(id.oid, id.shortName, id.longName) : OBJ_create(id.oid, nullptr, nullptr);
}

int Sm3Init(EVP_MD_CTX* ctx) {
    SM3_Init(static_cast<sm3_context*>(EVP_MD_CTX_md_data(ctx)));
    return 1;
}

int Sm3Update(EVP_MD_CTX* ctx, const void* data, size_t count) {
    auto* c = static_cast<sm3_context*>(EVP_MD_CTX_md_data(ctx));
    const auto* p = static_cast<const unsigned char*>(data);
    while (count > 0) {  // SM3_Update takes an int length
        int n = count > 0x40000000 ? 0x40000000 : static_cast<int>(count);
        SM3_Update(c, p, n);
        p += n;
        count -= static_cast<size_t>(n);
    }
    return 1;
}

int Sm3Final(EVP_MD_CTX* ctx, unsigned char* md) {
    SM3_Final(static_cast<sm3_context*>(EVP_MD_CTX_md_data(ctx)), md);
    return 1;
}

}  // namespace

namespace ulvex {
namespace sm {

const EVP_MD* EVP_sm3() {
    static EVP_MD* record = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        int nid = NID_undef;
        for (const auto& id : kIdentifiers) nid = Register(id);
        if (nid == NID_undef) return;
        EVP_MD* md = EVP_MD_meth_new(nid, nid);
        if (!md) return;
        if (!EVP_MD_meth_set_result_size(md, SM3_DIGEST_LENGTH) || !EVP_MD_meth_set_input_blocksize(md, SM3_BLOCK_SIZE) ||
            !EVP_MD_meth_set_app_datasize(md, sizeof(sm3_context)) || !EVP_MD_meth_set_flags(md, 0) ||
            !EVP_MD_meth_set_init(md, Sm3Init) || !EVP_MD_meth_set_update(md, Sm3Update) ||
            !EVP_MD_meth_set_final(md, Sm3Final)) {
            EVP_MD_meth_free(md);
            return;
        }
        record = md;
    });
    return record;
}

}  // namespace sm
}  // namespace ulvex

extern "C" int OpenSSL_add_sm3_digest(void) {
    const EVP_MD* md = ulvex::sm::EVP_sm3();
    if (!md) return 0;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    // Another copy of this layer in the process may have added its record under the same names.
    if (EVP_get_digestbyname(OBJ_nid2sn(EVP_MD_get_type(md)))) return 1;
    return EVP_add_digest(md);
}
