// One command exchange with the key on an open connection, so that the bank-signature and glyph
// logic runs the same over the monitor's socket and over a test card.
#pragma once
#include <vector>

class CKeyLink {
public:
    virtual ~CKeyLink() = default;
    // Sends command whole; returns the key's status word, or -1 for the monitor's error reply.
    // reply receives the response data without the status word. Failures of the socket throw.
    virtual long Exchange(const unsigned char* command, unsigned int length, std::vector<unsigned char>& reply) = 0;
    // Status code of the last exchange (0xE0E00000 | SW, or the monitor's error code).
    virtual unsigned int LastStatus() const = 0;
};
