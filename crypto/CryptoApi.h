// Visibility of the crypto layer's exported functions (the token library exports them; other
// deliverables link the layer hidden).
#pragma once

#define ULVEX_CRYPTO_API __attribute__((visibility("default")))
