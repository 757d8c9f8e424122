// Device configuration, initialisation block and key-generation records shared by the token
// library and its callers (packed, little-endian).
#pragma once
#include <cstddef>
#include <cstdint>

// _S_DEV_INITINFO, shared with the PIN pad library; found by its path in the source tree, so that
// every target that includes the token library's headers sees it.
#include "pinpad/PadParam.h"

#pragma pack(push, 1)

// 396 bytes, filled by CUlvexSocketIns::Ulvex_LoadConfig.
struct _S_DEV_CONFIG {
    uint8_t reserved[4];        // the caller's; never written by Ulvex_LoadConfig
    uint8_t devInfo[20];        // device-information reply bytes 0..19 (devInfo..param303 tail: 128 bytes)
    uint8_t serial[16];         // serial number (reply bytes 20..35, or the third field)
    uint8_t serial2[16];        // second serial field
    uint8_t serial3[16];        // third serial field
    uint8_t devInfo72[10];
    uint8_t hashCodeMap;        // device parameter 302 maps the first data byte when not 0
    uint8_t devInfo83;
    uint8_t param303;           // device parameter 303
    uint8_t devInfo85[47];      // up to byte 131
    uint8_t formatInfo[2];      // file A310 bytes 0..1
    uint16_t formatVersion;     // file A310 bytes 2..3; 0x0100 sets bits 0x60 of byte 143
    char customId[4];           // file A310 bytes 4..7; "K7M2" returns a plain RSA signature
    uint8_t formatInfo8[2];
    uint32_t configFlags;       // bit 1 PIN typed on the key, bit 11 admin key first, bit 12 its key number
    uint8_t formatInfo14;
    uint8_t unlockKeyMode;      // file A310 byte 15
    uint8_t formatInfo16[2];    // up to file A310 byte 17
    uint8_t unused150[14];
    uint8_t cfgHead[4];         // file A311 bytes 0..3
    uint8_t label[32];          // file A311 bytes 4..35
    uint8_t cfg36[48];
    uint8_t serialCopy[16];     // copy of serial; its first 10 characters go into PIN hashes
    uint32_t pinFlags;          // bit 19: the first PIN has not been set
    uint8_t cfg104[64];
    uint32_t quickWord;         // bit 8 quick login, bits 1..3 PIN mode
    uint8_t cfg172[4];
    uint16_t language;          // from device parameter 23
    uint16_t encoding;          // from device parameter 24 (1 = UTF-8)
    uint8_t cfg180[4];          // up to file A311 byte 183
    uint8_t unused348[40];
    uint8_t userPinInfo[4];     // reply of 10 F6 00 11 04 (389 max tries, 390 tries left)
    uint8_t soPinInfo[4];       // reply of 10 F6 01 11 04
};

// One key-generation record (57 bytes); two follow each other when two pairs are made.
struct _S_DEV_KEYPAIRINFO {
    uint8_t field0[4];
    uint8_t keyNumber;
    uint8_t field5[3];
    uint8_t keyType;
    uint8_t field9[3];
    uint32_t bits;
    uint32_t hashFlags;
    uint32_t publicKeyLength;   // out
    unsigned char* publicKey;   // out
    uint8_t field32;
    uint32_t paramLength;
    unsigned char* param;
    uint32_t replyLength;       // out
    unsigned char* reply;       // out
};

// The value of device parameter 405 (31 bytes): the device pair signs a finished request.
struct _S_DEV_ATTEST_PARAM {
    uint8_t keyNumber;         // the generated pair's number (low byte)
    uint8_t devicePair;        // 28 RSA, 29 SM2
    unsigned char* data;       // the DER request
    uint32_t dataLength;
    uint32_t hashFlag;
    unsigned char* signature;
    uint32_t signatureLength;  // in the capacity, out the signature's length
    uint8_t reserved;          // 0
};

#pragma pack(pop)

static_assert(sizeof(_S_DEV_ATTEST_PARAM) == 31, "attestation block size");
static_assert(offsetof(_S_DEV_ATTEST_PARAM, data) == 2 && offsetof(_S_DEV_ATTEST_PARAM, dataLength) == 10,
              "attestation data");
static_assert(offsetof(_S_DEV_ATTEST_PARAM, hashFlag) == 14 && offsetof(_S_DEV_ATTEST_PARAM, signature) == 18 &&
                  offsetof(_S_DEV_ATTEST_PARAM, signatureLength) == 26,
              "attestation signature");

static_assert(sizeof(_S_DEV_CONFIG) == 396, "device configuration size");
static_assert(offsetof(_S_DEV_CONFIG, devInfo) == 4, "device information");
static_assert(offsetof(_S_DEV_CONFIG, serial) == 24, "serial");
static_assert(offsetof(_S_DEV_CONFIG, serial2) == 40, "second serial");
static_assert(offsetof(_S_DEV_CONFIG, serial3) == 56, "third serial");
static_assert(offsetof(_S_DEV_CONFIG, hashCodeMap) == 82, "hash-code mapping");
static_assert(offsetof(_S_DEV_CONFIG, param303) == 84, "parameter 303");
static_assert(offsetof(_S_DEV_CONFIG, formatInfo) == 132, "format information");
static_assert(offsetof(_S_DEV_CONFIG, formatVersion) == 134, "format version");
static_assert(offsetof(_S_DEV_CONFIG, customId) == 136, "custom identifier");
static_assert(offsetof(_S_DEV_CONFIG, configFlags) == 142, "configuration flags");
static_assert(offsetof(_S_DEV_CONFIG, unlockKeyMode) == 147, "unlock-key mode");
static_assert(offsetof(_S_DEV_CONFIG, cfgHead) == 164, "file A311 image");
static_assert(offsetof(_S_DEV_CONFIG, label) == 168, "label");
static_assert(offsetof(_S_DEV_CONFIG, serialCopy) == 248, "serial copy");
static_assert(offsetof(_S_DEV_CONFIG, pinFlags) == 264, "PIN flag word");
static_assert(offsetof(_S_DEV_CONFIG, quickWord) == 332, "quick-login word");
static_assert(offsetof(_S_DEV_CONFIG, language) == 340, "language");
static_assert(offsetof(_S_DEV_CONFIG, encoding) == 342, "encoding");
static_assert(offsetof(_S_DEV_CONFIG, unused348) == 348, "end of the file A311 image");
static_assert(offsetof(_S_DEV_CONFIG, userPinInfo) == 388, "user PIN information");
static_assert(offsetof(_S_DEV_CONFIG, soPinInfo) == 392, "security-officer PIN information");

// The initialisation block as the token library reads it.
static_assert(sizeof(_S_DEV_INITINFO) == 72, "initialisation block size");
static_assert(offsetof(_S_DEV_INITINFO, adminKeyLength) == 0x08, "administrator-key length");
static_assert(offsetof(_S_DEV_INITINFO, adminKey) == 0x0C, "administrator key");
static_assert(offsetof(_S_DEV_INITINFO, dataLength) == 0x18, "data length");
static_assert(offsetof(_S_DEV_INITINFO, data) == 0x1C, "data");
static_assert(offsetof(_S_DEV_INITINFO, labelLength) == 0x24, "label length");
static_assert(offsetof(_S_DEV_INITINFO, flags) == 0x30, "flag word");
static_assert(offsetof(_S_DEV_INITINFO, secondKey) == 0x34, "second key");
static_assert(offsetof(_S_DEV_INITINFO, matrixKey) == 0x40, "matrix key");

static_assert(sizeof(_S_DEV_KEYPAIRINFO) == 57, "key-generation record size");
static_assert(offsetof(_S_DEV_KEYPAIRINFO, keyNumber) == 4, "key number");
static_assert(offsetof(_S_DEV_KEYPAIRINFO, keyType) == 8, "key type");
static_assert(offsetof(_S_DEV_KEYPAIRINFO, bits) == 12, "bits");
static_assert(offsetof(_S_DEV_KEYPAIRINFO, hashFlags) == 16, "hash flags");
static_assert(offsetof(_S_DEV_KEYPAIRINFO, publicKeyLength) == 20, "public-key length");
static_assert(offsetof(_S_DEV_KEYPAIRINFO, publicKey) == 24, "public key");
static_assert(offsetof(_S_DEV_KEYPAIRINFO, paramLength) == 33, "parameter length");
static_assert(offsetof(_S_DEV_KEYPAIRINFO, param) == 37, "parameter data");
static_assert(offsetof(_S_DEV_KEYPAIRINFO, replyLength) == 45, "reply length");
static_assert(offsetof(_S_DEV_KEYPAIRINFO, reply) == 49, "reply");
