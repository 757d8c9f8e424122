// Loading and checking of the key-display font image.
#include "LoadFontMap.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <vector>

// The digest of the font file built with the library; without it only the setting can name one.
#if __has_include("FontDigest.h")
#include "FontDigest.h"
#else
#define ULVEX_FONT_IMAGE_SHA1 ""
#endif
#include "OsslCipher.h"
#include "OsslDigest.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

namespace {

// The expected SHA-1 of the decrypted image: the setting when given, else the digest of the font
// file built with this library.
std::vector<unsigned char> ExpectedDigest() {
    std::vector<unsigned char> d = ulvex::settings::getBytes("TOKEN_FONT_SHA1");
    if (!d.empty()) return d;
    const char* hex = ULVEX_FONT_IMAGE_SHA1;
    for (int i = 0; hex[i] && hex[i + 1]; i += 2) {
        const char two[3] = {hex[i], hex[i + 1], 0};
        d.push_back(static_cast<unsigned char>(std::strtoul(two, nullptr, 16)));
    }
    return d;
}

}  // namespace

std::string CLoadFontMap::FontPath() {
    return ulvex::paths::resolve("//Library/Application Support/Halvinor/VARNO_DAvi_Halvinor/libJ6Dev_VARNO.dylib");
}

CLoadFontMap::CLoadFontMap() { Load(FontPath()); }

CLoadFontMap::CLoadFontMap(const std::string& path) { Load(path); }

CLoadFontMap::~CLoadFontMap() {
    if (m_buffer) std::free(m_buffer);
    if (m_file) std::fclose(m_file);
}

void CLoadFontMap::Load(const std::string& path) {
    m_file = std::fopen(path.c_str(), "rb");
    if (m_file == nullptr) {
        m_good = 0;
        return;
    }
    if (std::fseek(m_file, 0, SEEK_END) != 0) {
        m_good = 0;
        return;
    }
    const long size = std::ftell(m_file);
    // The image is well under 1 MB; anything that does not fit an int is not a font file.
    if (size <= 0 || size > 0x1000000) {
        m_good = 0;
        return;
    }
    std::rewind(m_file);
    m_buffer = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(size) + 100, 1));
    if (m_buffer == nullptr || std::fread(m_buffer, 1, static_cast<size_t>(size), m_file) != static_cast<size_t>(size)) {
        m_good = 0;
        return;
    }
    std::vector<unsigned char> key = ulvex::settings::getBytes("TOKEN_FONT_KEY");
    const int n = key.size() == 16
                      ? ALG_Decrypt(m_buffer, static_cast<int>(size), key.data(), OSSL_DES2_ECB | ALG_NO_PADDING)
                      : -1;
    OPENSSL_cleanse(key.data(), key.size());
    if (n <= 0) {
        m_good = 0;
        return;
    }
    m_length = static_cast<unsigned int>(n);
    unsigned char digest[64] = {0};
    const int dl = ALG_Digest(m_buffer, m_length, digest, ALG_HASH_SHA1);
    const std::vector<unsigned char> expected = ExpectedDigest();
    if (dl != 20 || expected.size() != 20 || CRYPTO_memcmp(digest, expected.data(), 20) != 0) m_good = 0;
}
