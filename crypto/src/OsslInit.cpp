#include "OsslInit.h"

#include <openssl/provider.h>

#include <mutex>

namespace ulvex_crypto {

namespace {
// The providers this copy of the layer loaded, unloaded again when the process (or the library
// holding this copy) ends. Made after the loads, so that it goes before OpenSSL's own clean-up.
struct LoadedProviders {
    OSSL_PROVIDER* defaultProvider;
    OSSL_PROVIDER* legacyProvider;
    ~LoadedProviders() {
        if (legacyProvider) OSSL_PROVIDER_unload(legacyProvider);
        if (defaultProvider) OSSL_PROVIDER_unload(defaultProvider);
    }
};
}  // namespace

void EnsureProviders() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Loading any provider by hand stops OpenSSL from loading "default" by itself, so load
        // both. Another copy of this layer in the process may have done it already.
        OSSL_PROVIDER* d = nullptr;
        OSSL_PROVIDER* l = nullptr;
        if (!OSSL_PROVIDER_available(nullptr, "default")) d = OSSL_PROVIDER_load(nullptr, "default");
        if (!OSSL_PROVIDER_available(nullptr, "legacy")) l = OSSL_PROVIDER_load(nullptr, "legacy");
        static LoadedProviders loaded{d, l};
        (void)loaded;
    });
}

}  // namespace ulvex_crypto
