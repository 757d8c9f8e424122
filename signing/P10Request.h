// The working state of one certificate request: its subject, the key-generation block with its
// buffers and the finished request.
#pragma once
#include <cstdint>
#include <string>

#include "token/DevConfig.h"

// Every caller of GMCreatePKCS10 provides this many bytes of output.
constexpr size_t GM_P10_OUT_SIZE = 6144;

#pragma pack(push, 1)
// The value of device parameter 405: the device pair signs the finished request.
struct _S_DEV_ATTEST_PARAM {
    uint8_t keyNumber;       // the generated pair's number (low byte)
    uint8_t devicePair;      // 28 RSA, 29 SM2
    unsigned char* data;     // the DER request
    uint32_t dataLength;
    uint32_t hashFlag;
    unsigned char* signature;
    uint32_t signatureLength;  // in the capacity, out the signature's length
    uint8_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(_S_DEV_ATTEST_PARAM) == 31, "attestation block size");
static_assert(offsetof(_S_DEV_ATTEST_PARAM, data) == 2 && offsetof(_S_DEV_ATTEST_PARAM, dataLength) == 10,
              "attestation data");
static_assert(offsetof(_S_DEV_ATTEST_PARAM, hashFlag) == 14 && offsetof(_S_DEV_ATTEST_PARAM, signature) == 18 &&
                  offsetof(_S_DEV_ATTEST_PARAM, signatureLength) == 26,
              "attestation signature");

struct P10Request {
    std::string subject;        // "<serial>#$00" algorithm digit, certType digit
    int hashType = 0;
    _S_DEV_KEYPAIRINFO info{};
    unsigned char publicKey[512] = {};
    unsigned char data[1024] = {};      // the part to be signed
    unsigned char signature[512] = {};
    unsigned char request[4096] = {};   // the finished DER request
    int requestLength = 0;
    uint32_t keyNumber = 0, second = 0;
    bool sm2() const { return info.bits == 256; }
};
