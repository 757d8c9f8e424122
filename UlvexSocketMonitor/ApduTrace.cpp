/*
 * Writes trace dumps in which only the command header or the reply's last two bytes are asked for,
 * so that payload bytes stay out.
 */
#include "ApduTrace.h"

unsigned ApduHeaderLength(const unsigned char* command, unsigned length) {
    if (!command || length <= 5) return length;
    // With a zero fifth byte, 00 A4 04 00 00 01 00 gives 7, but its first six bytes alone give 5.
    if (command[4] == 0 && length >= 7) return 7;
    return 5;
}

void TraceCommand(const QBX::CTraceCategory& category, unsigned level, const char* label, const unsigned char* command,
                  unsigned length) {
    QBX::CTrace trace(&category, level, nullptr);
    trace.WriteHexRedacted(level, label, command, int(length), int(ApduHeaderLength(command, length)), 0);
}

void TraceReply(const QBX::CTraceCategory& category, unsigned level, const char* label, const unsigned char* reply,
                unsigned length) {
    QBX::CTrace trace(&category, level, nullptr);
    trace.WriteHexRedacted(level, label, reply, int(length), 0, length >= 2 ? 2 : int(length));
}
