// The key's device pairs, 28 (RSA-2048) and 29 (SM2), and their certificates from the device CA.
// They are made on first use, once per key, kept as KEY_28 and KEY_29, and sign only the
// attestation of a request (device parameter 405); the host never reaches their private halves.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "CardCrypto.h"
#include "DeviceCa.h"
#include "StateStore.h"

namespace keysim {

class DeviceIdentity {
public:
    static constexpr uint8_t kRsaPair = 28;
    static constexpr uint8_t kSm2Pair = 29;
    static constexpr size_t kHeadLength = 6;
    static constexpr size_t kMaxCertificate = 1280;

    // Takes the pairs kept in the store; ca issues the certificates when the pairs are made (a CA
    // of this key's own when null). Throws std::runtime_error for a damaged pair.
    DeviceIdentity(const StateStore& store, std::shared_ptr<const DeviceCa> ca);

    bool made() const { return m_rsa != nullptr; }
    // Makes and keeps both pairs, and returns the contents of file 0xA316 that hold their
    // certificates (subject CN "<serial> RSA" and "<serial> SM2").
    Bytes make(const std::string& serial);
    // Pair 28 or 29 once made; null for any other number.
    EVP_PKEY* pair(uint8_t n) const;
    // File 0xA316: the 6-byte head 08 02 <total length of the elements, u32 big-endian>, then the
    // two certificates back to back.
    static Bytes certificateFile(const Bytes& rsaCertificate, const Bytes& sm2Certificate);

private:
    const StateStore& m_store;
    std::shared_ptr<const DeviceCa> m_ca;
    crypto::Pkey m_rsa, m_sm2;
};

}  // namespace keysim
