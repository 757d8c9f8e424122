// CRC-16/ARC (reflected polynomial 0xA001, initial value 0, no final XOR).
#pragma once
#include <cstdint>

uint16_t UlvexCrc16(const unsigned char* data, unsigned int length);
