/*
 * Builds and splits control messages: a type byte, a two-byte length with the high byte first,
 * then the payload. Replies add the status 90 00, while error replies are six bytes without a
 * header. CFrameReader cuts whole requests from the bytes held in m_held.
 */
#include "monitor/ControlProtocol.h"

namespace monitor {

namespace {
std::vector<uint8_t> Frame(uint8_t type, const uint8_t* payload, size_t length, size_t lengthField, bool status) {
    std::vector<uint8_t> out;
    out.reserve(length + 5);
    out.push_back(type);
    out.push_back(static_cast<uint8_t>(lengthField >> 8));
    out.push_back(static_cast<uint8_t>(lengthField));
    if (length) out.insert(out.end(), payload, payload + length);
    if (status) {
        out.push_back(0x90);
        out.push_back(0x00);
    }
    return out;
}
}  // namespace

std::vector<uint8_t> BuildReply(uint8_t type, const uint8_t* payload, size_t length) {
    // The length field includes the status: 3 payload bytes give a field of 5 and a frame of 8
    // bytes.
    return Frame(type, payload, length, length + 2, true);
}

std::vector<uint8_t> BuildRequest(uint8_t type, const uint8_t* payload, size_t length) {
    return Frame(type, payload, length, length, false);
}

std::vector<uint8_t> ErrorReply(uint32_t code) {
    return {uint8_t(code >> 24), uint8_t(code >> 16), uint8_t(code >> 8), uint8_t(code), 0xFF, 0xFF};
}

bool IsErrorReply(const uint8_t* reply, size_t length, uint32_t* code) {
    if (length != 6 || reply[4] != 0xFF || reply[5] != 0xFF) return false;
    *code = (uint32_t(reply[0]) << 24) | (uint32_t(reply[1]) << 16) | (uint32_t(reply[2]) << 8) | reply[3];
    return true;
}

// Takes one request per call and keeps the bytes behind it, so call again until NeedMore. TooLong
// is decided from the header alone and removes nothing.
CFrameReader::Status CFrameReader::Next(std::vector<uint8_t>* frame) {
    if (m_held.size() < kRequestHeader) return Status::NeedMore;
    const size_t total = kRequestHeader + ((size_t(m_held[1]) << 8) | m_held[2]);
    if (total > kMaxRequest) return Status::TooLong;
    if (m_held.size() < total) return Status::NeedMore;
    frame->assign(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(total));
    m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(total));
    return Status::Frame;
}

}  // namespace monitor
