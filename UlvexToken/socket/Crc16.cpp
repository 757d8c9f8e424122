/*
 * Works bit by bit, least significant bit first; empty input gives 0.
 */
#include "Crc16.h"

uint16_t UlvexCrc16(const unsigned char* data, unsigned int length) {
    uint16_t crc = 0;
    for (unsigned int i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}
