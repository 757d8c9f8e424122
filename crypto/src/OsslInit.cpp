#include "OsslInit.h"

#include <openssl/provider.h>

#include <mutex>

namespace ulvex_crypto {

void EnsureProviders() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Loading any provider by hand stops OpenSSL from loading "default" by itself, so load
        // both. Another copy of this layer in the process may have done it already.
        if (!OSSL_PROVIDER_available(nullptr, "default")) OSSL_PROVIDER_load(nullptr, "default");
        if (!OSSL_PROVIDER_available(nullptr, "legacy")) OSSL_PROVIDER_load(nullptr, "legacy");
    });
}

}  // namespace ulvex_crypto
