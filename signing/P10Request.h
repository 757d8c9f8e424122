// The working state of one certificate request: its subject, the key-generation block with its
// buffers and the finished request.
#pragma once
#include <cstdint>
#include <string>

#include "token/DevConfig.h"

// Every caller of GMCreatePKCS10 provides this many bytes of output.
constexpr size_t GM_P10_OUT_SIZE = 6144;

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
