// Trace dumps of command APDUs and replies that show header, lengths and status word only.
#pragma once
#include <cstdint>

#include "QbxTrace.h"

// The header of a command APDU: CLA INS P1 P2 and its length field (one byte, or 00 Lhi Llo).
unsigned ApduHeaderLength(const unsigned char* command, unsigned length);
// Label, total length and the command's header.
void TraceCommand(const QBX::CTraceCategory& category, unsigned level, const char* label, const unsigned char* command,
                  unsigned length);
// Label, total length and the last two bytes (the status word).
void TraceReply(const QBX::CTraceCategory& category, unsigned level, const char* label, const unsigned char* reply,
                unsigned length);
