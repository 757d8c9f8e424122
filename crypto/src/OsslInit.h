// Process-wide OpenSSL set-up shared by the crypto layer's functions.
#pragma once

namespace ulvex_crypto {

// Loads OpenSSL's "default" and "legacy" providers once per process (DES, RC2 and RC4 live in
// "legacy"). Safe to call from any thread and from several copies of this layer in one process.
void EnsureProviders();

}  // namespace ulvex_crypto
