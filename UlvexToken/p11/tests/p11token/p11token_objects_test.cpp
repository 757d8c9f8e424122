// End to end through the object list: stored objects found again after a cache drop and from a
// second process, and RSA signatures made on the key that OpenSSL verifies.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "P11Token.h"
#include "UlvexT.h"
#include "p11token_stack.h"

namespace {

using Bytes = std::vector<uint8_t>;
using p11test::P11TokenEndToEnd;

// Creates, finds, reads and uses objects by their attributes, and lets OpenSSL judge the
// cryptographic results. A test logs in on a new slot, makes a key pair or an object, and passes
// the number or handle it gets to later calls. The helpers carry keys both ways: MakePair reads a
// pair out of the exported block, PrivateKeyObject brings an OpenSSL key in, and OpenSslVerifies
// and Sm2Encrypt rebuild a public key from raw bytes. Dropping the cache or forking between
// creation and search shows that an object is really stored.
constexpr unsigned long kCKA_CLASS = 0x0, kCKA_TOKEN = 0x1, kCKA_PRIVATE = 0x2, kCKA_LABEL = 0x3,
                        kCKA_KEY_TYPE = 0x100, kCKA_SIGN = 0x108, kCKA_MODULUS = 0x120, kCKA_EC_POINT = 0x181,
                        kCKA_PUBLIC_EXPONENT = 0x122, kCKA_VENDOR_KEY_INDEX = 0x80000002;

// Collects all matches in portions of at most max. The calls take no search handle, so they must
// run as init, find, final, and one search must end before the next begins.
std::vector<uint64_t> FindAll(uint32_t slot, CK_ATTRIBUTE* templ, uint64_t count, uint64_t max) {
    std::vector<uint64_t> all;
    EXPECT_EQ(P11_TOKEN_FindObjectsInit(slot, templ, count), 0u);
    for (;;) {
        std::vector<uint64_t> part(max);
        uint64_t found = 0;
        EXPECT_EQ(P11_TOKEN_FindObjects(part.data(), max, &found), 0u);
        // A portion may be smaller than max, so only an empty one ends the search: three matches
        // with max 2 come as 2, 1, 0.
        if (found == 0) break;
        all.insert(all.end(), part.begin(), part.begin() + found);
    }
    P11_TOKEN_FindObjectsFinal();
    return all;
}

// A pair's number on the key and its public half, modulus and exponent, as plain big-endian bytes.
struct KeyPair {
    uint32_t number = 0;
    Bytes n, e;
};

KeyPair MakePair(uint32_t slot) {
    KeyPair k;
    EXPECT_EQ(P11_TOKEN_GeneratePairKey_1(slot, &k.number, 1024, nullptr, 0), 0u);
    // Layout of the block: modulus length at offset 4, exponent length at 8, modulus from 256,
    // exponent from 512. A 1024-bit modulus fills bytes 256 to 383. length gives the capacity in
    // and the size out.
    Bytes blob(768);
    uint32_t length = 768;
    EXPECT_EQ(P11_TOKEN_ExportPairKey(slot, k.number, 0x20000, blob.data(), &length), 0u);
    uint32_t nl, el;
    std::memcpy(&nl, &blob[4], 4);
    std::memcpy(&el, &blob[8], 4);
    k.n.assign(&blob[256], &blob[256 + nl]);
    k.e.assign(&blob[512], &blob[512 + el]);
    return k;
}

Bytes Component(EVP_PKEY* key, const char* name) {
    BIGNUM* v = nullptr;
    EVP_PKEY_get_bn_param(key, name, &v);
    // BN_num_bytes drops leading zeros, so a component can come out shorter than its nominal size.
    Bytes out(BN_num_bytes(v));
    BN_bn2bin(v, out.data());
    BN_free(v);
    return out;
}

// A private-key object of this process made from an OpenSSL key, which the list imports into
// the key; k receives its number and public half.
uint64_t PrivateKeyObject(uint32_t slot, KeyPair& k) {
    EVP_PKEY* rsa = EVP_RSA_gen(1024);
    const char* names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,         OSSL_PKEY_PARAM_RSA_D,
                           OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                           OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    // Runs parallel to names: entry i is the attribute type for the component OpenSSL knows as
    // names[i], so the two arrays must keep the same order and length.
    const unsigned long types[] = {0x120, 0x122, 0x123, 0x124, 0x125, 0x126, 0x127, 0x128};
    std::vector<Bytes> parts;
    for (const char* n : names) parts.push_back(Component(rsa, n));
    EVP_PKEY_free(rsa);
    k.n = parts[0];
    k.e = parts[1];
    unsigned long cls = 3, type = 0;
    uint8_t yes = 1, no = 0;
    std::vector<CK_ATTRIBUTE> t = {{kCKA_CLASS, &cls, sizeof cls}, {kCKA_KEY_TYPE, &type, sizeof type},
                                   {kCKA_TOKEN, &no, 1},           {kCKA_PRIVATE, &yes, 1},
                                   {kCKA_SIGN, &yes, 1}};
    // The attributes point into parts, which must not change until the object has been created.
    for (size_t i = 0; i < parts.size(); ++i) t.push_back({types[i], parts[i].data(), parts[i].size()});
    uint64_t handle = 0;
    EXPECT_EQ(P11_TOKEN_CreateObjcet(slot, 0, t.data(), t.size(), &handle), 0u);
    // The number is known only after the import, so it is read back from the object. The attribute
    // is a single byte.
    uint8_t index = 0;
    CK_ATTRIBUTE read[] = {{kCKA_VENDOR_KEY_INDEX, &index, 1}};
    EXPECT_EQ(P11_TOKEN_GetAttribute(handle, read, 1), 0u);
    k.number = index;
    return handle;
}

// Checks a signature with nothing but the raw public half, so the result does not depend on the
// token's own verification. No padding is set because OpenSSL uses PKCS #1 v1.5 for RSA by
// default.
bool OpenSslVerifies(const KeyPair& k, const EVP_MD* md, const std::string& data, const Bytes& signature) {
    BIGNUM* n = BN_bin2bn(k.n.data(), int(k.n.size()), nullptr);
    BIGNUM* e = BN_bin2bn(k.e.data(), int(k.e.size()), nullptr);
    OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(b);
    EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(pc);
    EVP_PKEY_fromdata(pc, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Only 1 means success; 0 and negative results both count as not verified.
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), signature.size(), (const unsigned char*)data.data(),
                                     data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(pc);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(b);
    // The builder keeps only pointers to the numbers until the parameters are made, so they are
    // freed by this function and not before that step.
    BN_free(n);
    BN_free(e);
    return ok;
}

TEST_F(P11TokenEndToEnd, StoredObjectsAfterACacheDropAndInAnotherProcess) {
    const uint32_t slot = plug();
    ASSERT_EQ(p11test::Login(slot, p11test::kFactoryPin), 0u);
    KeyPair k = MakePair(slot);
    unsigned long cls = 2, type = 0;
    uint8_t yes = 1, no = 0;
    std::vector<uint64_t> handles;
    for (int i = 0; i < 3; ++i) {
        std::string label = "pub" + std::to_string(i);
        // Three objects share one key and differ only in their labels, so a search by class must
        // return all of them. The template's pointers lead to locals that live until the call
        // returns.
        CK_ATTRIBUTE t[] = {{kCKA_CLASS, &cls, sizeof cls}, {kCKA_KEY_TYPE, &type, sizeof type},
                            {kCKA_TOKEN, &yes, 1},           {kCKA_PRIVATE, &no, 1},
                            {kCKA_LABEL, &label[0], label.size()},
                            {kCKA_MODULUS, k.n.data(), k.n.size()}, {kCKA_PUBLIC_EXPONENT, k.e.data(), k.e.size()}};
        uint64_t h = 0;
        ASSERT_EQ(P11_TOKEN_CreateObjcet(slot, 0, t, 7, &h), 0u);
        // The slot number sits above the low 16 bits of the handle.
        EXPECT_EQ(h >> 16, slot);
        handles.push_back(h);
    }
    CK_ATTRIBUTE publicKeys[] = {{kCKA_CLASS, &cls, sizeof cls}};
    // Asked one at a time, then two at a time: every match comes once, then none.
    EXPECT_EQ(FindAll(slot, publicKeys, 1, 1), handles);
    EXPECT_EQ(FindAll(slot, publicKeys, 1, 2), handles);

    // After the drop the search must return the same handles in the same order, so a handle taken
    // earlier stays usable, as the label read below relies on.
    ASSERT_EQ(P11_TOKEN_CleanCache(slot, 3), 0u);
    EXPECT_EQ(FindAll(slot, publicKeys, 1, 2), handles);
    char label[16] = {};
    CK_ATTRIBUTE read[] = {{kCKA_LABEL, label, sizeof label}};
    ASSERT_EQ(P11_TOKEN_GetAttribute(handles[1], read, 1), 0u);
    // The call shortens ulValueLen from 16 to the real 4, and the string is built from that length
    // without relying on a terminator.
    EXPECT_EQ(std::string(label, read[0].ulValueLen), "pub1");

    const pid_t child = fork();
    if (child == 0) {
        // The child logs in for itself, then must see the very handles its parent received.
        const bool ok = p11test::Login(slot, p11test::kFactoryPin) == 0 && FindAll(slot, publicKeys, 1, 1) == handles;
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(P11TokenEndToEnd, SignaturesOnTheKeyVerifyWithOpenSsl) {
    const uint32_t slot = plug();
    ASSERT_EQ(p11test::Login(slot, p11test::kFactoryPin), 0u);
    KeyPair k;
    const uint64_t key = PrivateKeyObject(slot, k);
    ASSERT_NE(k.number, 0u);

    struct Case {
        unsigned long mechanism;
        const EVP_MD* md;
        // Each mechanism hashes the data itself and is paired with the digest OpenSSL must use for
        // the check. The data sizes include one of 600 bytes, far longer than the 128-byte
        // signature.
        size_t length;
    } cases[] = {{0x40, EVP_sha256(), 100}, {0x6, EVP_sha1(), 100}, {0x40, EVP_sha256(), 600}, {0x5, EVP_md5(), 50},
                 {0x42, EVP_sha512(), 64}};
    for (const Case& c : cases) {
        const std::string data(c.length, 'd');
        CK_MECHANISM m = {c.mechanism, nullptr, 0};
        uint64_t length = 0;
        // Asked for its length, the signature is bounded by the largest modulus (the object keeps
        // no modulus once its key is imported).
        ASSERT_EQ(P11_TOKEN_Sign(key, &m, (uint8_t*)data.data(), data.size(), nullptr, &length), 0u);
        EXPECT_GE(length, 128u);
        Bytes signature(length);
        // 100 is below the 128 bytes needed, so the call is refused. length may have changed after
        // that and is set to the full capacity before the real signature.
        length = 100;
        EXPECT_EQ(P11_TOKEN_Sign(key, &m, (uint8_t*)data.data(), data.size(), signature.data(), &length),
                  0xE0110055u);
        length = signature.size();
        ASSERT_EQ(P11_TOKEN_Sign(key, &m, (uint8_t*)data.data(), data.size(), signature.data(), &length), 0u)
            << std::hex << c.mechanism << " " << std::dec << c.length;
        ASSERT_EQ(length, 128u);
        signature.resize(length);
        EXPECT_TRUE(OpenSslVerifies(k, c.md, data, signature)) << std::hex << c.mechanism << " " << c.length;

        // Verification on the key and in software accepts it and refuses a changed one.
        Bytes blob(768);
        const uint32_t nl = k.n.size(), el = k.e.size();
        std::memcpy(&blob[4], &nl, 4);
        std::memcpy(&blob[8], &el, 4);
        std::memcpy(&blob[256], k.n.data(), nl);
        std::memcpy(&blob[512], k.e.data(), el);
        CK_MECHANISM vm = {c.mechanism, nullptr, 0};
        // The public key can be given in two ways: number 0 with the block, or the pair's number
        // with a null block.
        EXPECT_EQ(P11_TOKEN_Verify(slot, 0, blob.data(), &vm, signature.data(), 128, (uint8_t*)data.data(), data.size()),
                  0u);
        EXPECT_EQ(P11_TOKEN_Verify(slot, uint8_t(k.number), nullptr, &vm, signature.data(), 128, (uint8_t*)data.data(),
                                   data.size()),
                  0u);
        std::string other = data;
        // Flips one bit, turning the first 'd' into an 'e'.
        other[0] ^= 1;
        EXPECT_EQ(P11_TOKEN_Verify(slot, 0, blob.data(), &vm, signature.data(), 128, (uint8_t*)other.data(),
                                   other.size()),
                  0xE0110051u);
        // Only a refusal is required here, while the form with the block must return one exact
        // code.
        EXPECT_NE(P11_TOKEN_Verify(slot, uint8_t(k.number), nullptr, &vm, signature.data(), 128,
                                   (uint8_t*)other.data(), other.size()),
                  0u);
    }

    // A bare PKCS #1 signature over an MD5 DigestInfo signs its digest with the MD5 flag.
    {
        const std::string message = "digest info";
        Bytes info = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00,
                      0x04, 0x10};
        unsigned char md5[16];
        unsigned n = 0;
        EVP_Digest(message.data(), message.size(), md5, &n, EVP_md5(), nullptr);
        // 18 header bytes and the 16-byte digest make 34 bytes. This mechanism gets the finished
        // structure, whereas OpenSSL below hashes the message itself and must arrive at the same
        // one.
        info.insert(info.end(), md5, md5 + 16);
        CK_MECHANISM raw = {0x1, nullptr, 0};
        Bytes signature(256);
        uint64_t length = signature.size();
        ASSERT_EQ(P11_TOKEN_Sign(key, &raw, info.data(), info.size(), signature.data(), &length), 0u);
        signature.resize(length);
        EXPECT_TRUE(OpenSslVerifies(k, EVP_md5(), message, signature));
    }

    // Only a private key on the key signs.
    {
        unsigned long cls = 2, type = 0;
        uint8_t no = 0, yes = 1;
        // The object claims the right to sign, so the refusal comes from its being a public key
        // and not from a lacking attribute.
        CK_ATTRIBUTE t[] = {{kCKA_CLASS, &cls, sizeof cls}, {kCKA_KEY_TYPE, &type, sizeof type}, {kCKA_TOKEN, &no, 1},
                            {kCKA_SIGN, &yes, 1},           {kCKA_MODULUS, k.n.data(), k.n.size()},
                            {kCKA_PUBLIC_EXPONENT, k.e.data(), k.e.size()}};
        uint64_t publicKey = 0;
        ASSERT_EQ(P11_TOKEN_CreateObjcet(slot, 0, t, 6, &publicKey), 0u);
        CK_MECHANISM m = {0x40, nullptr, 0};
        Bytes signature(256);
        uint64_t length = signature.size();
        EXPECT_EQ(P11_TOKEN_Sign(publicKey, &m, (uint8_t*)"abc", 3, signature.data(), &length), 0xE0110003u);
    }

    // Signing needs the login.
    ASSERT_EQ(P11_TOKEN_LogOut(slot), 0u);
    CK_MECHANISM m = {0x40, nullptr, 0};
    Bytes signature(128);
    uint64_t length = signature.size();
    EXPECT_NE(P11_TOKEN_Sign(key, &m, (uint8_t*)"abc", 3, signature.data(), &length), 0u);
}


// False as well when the bytes cannot be decoded as a point, for example because their length does
// not fit the leading form byte.
bool OnSm2Curve(const Bytes& point) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    EC_POINT* p = EC_POINT_new(group);
    const bool ok = EC_POINT_oct2point(group, p, point.data(), point.size(), nullptr) == 1 &&
                    EC_POINT_is_on_curve(group, p, nullptr) == 1;
    EC_POINT_free(p);
    EC_GROUP_free(group);
    return ok;
}

// OpenSSL's SM2 encryption of plain to point, turned from its DER form into the key's
// 04 ‖ X ‖ Y ‖ C3 ‖ C2.
Bytes Sm2Encrypt(const Bytes& point, const Bytes& plain) {
    OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(b, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(b, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(b);
    EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(pc);
    EVP_PKEY_fromdata(pc, &key, EVP_PKEY_PUBLIC_KEY, params);
    Bytes der(256);
    size_t derLength = der.size();
    // A key that could not be built skips the encryption, and the function then returns an empty
    // result, which the caller's size check catches.
    EVP_PKEY_CTX* ec = key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    const bool encrypted = ec && EVP_PKEY_encrypt_init(ec) == 1 &&
                           EVP_PKEY_encrypt(ec, der.data(), &derLength, plain.data(), plain.size()) == 1;
    EVP_PKEY_CTX_free(ec);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(pc);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(b);
    if (!encrypted) return {};
    Bytes out = {0x04};
    const unsigned char* p = der.data();
    const unsigned char* end = der.data() + derLength;
    long length = 0;
    int tag = 0, cls = 0;
    // Reads only the header of the outer sequence and leaves p at its first member. In the loop
    // each header is followed by a step over the content to reach the next member.
    ASN1_get_object(&p, &length, &tag, &cls, end - p);
    for (int i = 0; i < 4; ++i) {
        ASN1_get_object(&p, &length, &tag, &cls, end - p);
        Bytes value(p, p + length);
        p += length;
        // A DER integer has a zero in front when its top bit is set and loses its own leading
        // zeros, so 33 bytes are cut to 32 and 31 are filled up. Without this the fixed positions
        // of the key's form would shift. The hash and the ciphertext are taken as they are.
        if (i < 2) {  // the coordinates, 32 bytes each
            while (value.size() > 32 && value[0] == 0) value.erase(value.begin());
            value.insert(value.begin(), 32 - value.size(), 0);
        }
        out.insert(out.end(), value.begin(), value.end());
    }
    return out;
}

// The elliptic-curve path makes an SM2 pair on the key: its point 04 ‖ X ‖ Y lies on the curve,
// the key decrypts what OpenSSL encrypts to it, and a stored public key rebuilt from the key
// carries the same point.
TEST_F(P11TokenEndToEnd, EllipticCurvePairIsAnSm2PairOnTheKey) {
    const uint32_t slot = plug();
    ASSERT_EQ(p11test::Login(slot, p11test::kFactoryPin), 0u);
    uint8_t number = 0;
    Bytes point(256);
    uint64_t length = point.size();
    // With a null third argument the call makes an SM2 pair although it is given 1024; with a
    // non-null one, the same function returns a 128-byte RSA modulus elsewhere in these tests.
    ASSERT_EQ(P11_TOKEN_GeneratePairKey(slot, 1024, nullptr, 0, &number, point.data(), &length), 0u);
    ASSERT_NE(number, 0);
    // One form byte and two coordinates of 32 bytes.
    ASSERT_EQ(length, 65u);
    point.resize(length);
    EXPECT_EQ(point[0], 0x04);
    EXPECT_TRUE(OnSm2Curve(point));

    // The SM2 public export gives X ‖ Y and no exponent; the RSA form asks for an exponent the pair
    // does not have, which the key refuses.
    Bytes blob(768);
    uint32_t blobLength = blob.size();
    ASSERT_EQ(P11_TOKEN_ExportPairKey(slot, number, 0xA0000, blob.data(), &blobLength), 0u);
    uint32_t lengths[2];
    // Reads the lengths at offsets 4 and 8 together: 64 bytes of point data and no exponent.
    std::memcpy(lengths, &blob[4], 8);
    EXPECT_EQ(lengths[0], 64u);
    EXPECT_EQ(lengths[1], 0u);
    // The export leaves out the leading 04, so the comparison starts at the point's second byte.
    EXPECT_EQ(Bytes(&blob[256], &blob[320]), Bytes(point.begin() + 1, point.end()));
    blobLength = blob.size();
    EXPECT_EQ(P11_TOKEN_ExportPairKey(slot, number, 0x20000, blob.data(), &blobLength), 0xE0E06A88u);

    const Bytes plain = {'s', 'e', 's', 's', 'i', 'o', 'n', ' ', 'k', 'e', 'y', ' ', '1', '2', '3', '4'};
    Bytes cipher = Sm2Encrypt(point, plain);
    // 1 + 32 + 32 + 32 + 16: form byte, two coordinates, hash, and as many ciphertext bytes as
    // plain ones.
    ASSERT_EQ(cipher.size(), 113u);
    Bytes opened(256);
    uint32_t openedLength = opened.size();
    ASSERT_EQ(UlvexT_EccDecrypt(slot, number, cipher.data(), cipher.size(), opened.data(), &openedLength), 0);
    opened.resize(openedLength);
    EXPECT_EQ(opened, plain);

    unsigned long cls = 2, type = 3;
    uint8_t yes = 1, no = 0;
    // The template names the pair by its number and carries no point, so the point read at the end
    // must have been taken from the key.
    CK_ATTRIBUTE t[] = {{kCKA_CLASS, &cls, sizeof cls}, {kCKA_KEY_TYPE, &type, sizeof type},
                        {kCKA_TOKEN, &yes, 1},           {kCKA_PRIVATE, &no, 1},
                        {kCKA_VENDOR_KEY_INDEX, &number, 1}, {0x80000003, &yes, 1},
                        {0x80000004, (void*)"ec", 2}};
    uint64_t h = 0;
    ASSERT_EQ(P11_TOKEN_CreateObjcet(slot, 0, t, 7, &h), 0u);
    // Makes the search below work from what is stored and not from the cached object.
    ASSERT_EQ(P11_TOKEN_CleanCache(slot, 3), 0u);
    CK_ATTRIBUTE byIndex[] = {{kCKA_CLASS, &cls, sizeof cls}, {kCKA_VENDOR_KEY_INDEX, &number, 1}};
    // Class and number together must match exactly one object; room for two lets a duplicate show
    // up.
    const std::vector<uint64_t> found = FindAll(slot, byIndex, 2, 2);
    ASSERT_EQ(found.size(), 1u);
    Bytes stored(128);
    CK_ATTRIBUTE read[] = {{kCKA_EC_POINT, stored.data(), stored.size()}};
    ASSERT_EQ(P11_TOKEN_GetAttribute(found[0], read, 1), 0u);
    stored.resize(read[0].ulValueLen);
    // The attribute holds the bare 65 bytes, with no DER wrapper around them.
    EXPECT_EQ(stored, point);
}

}  // namespace
