// Control messages, monitor-local commands, files, configuration, device parameters, random
// bytes and the signing-mode switch.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>

#include "ApduBuild.h"
#include "PressKeyConfirm.h"
#include "QbxException.h"
#include "UlvexSocketIns.h"
#include "UlvexStatus.h"
#include "platform/Settings.h"

using namespace Ulvex;

namespace {
uint32_t Be32(const unsigned char* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
void PutBe32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
// Used for bad arguments and for replies that are too short alike, so both reach the caller as
// ULVEX_E_BADARG.
void Need(bool ok) {
    if (!ok) throw QBX::CQbxException(ULVEX_E_BADARG);
}
// The payload of the requests that carry none of their own.
const unsigned char kNoPayload[] = {0xFF, 0xFF};
}  // namespace

// --- control messages

int CUlvexSocketIns::Ulvex_ContextInit(unsigned int* offset) {
    const std::vector<uint8_t> c = monitor::BuildRequest(ULVEX_MSG_GETOFFSET, kNoPayload, sizeof kNoPayload);
    ExecExpect(c.data(), static_cast<unsigned int>(c.size()));
    // The offset is a big-endian word after three leading bytes, hence 3 + 4.
    Need(m_replyLength >= 7);
    if (offset) *offset = Be32(m_reply + 3);
    return 0;
}

int CUlvexSocketIns::Ulvex_GetReaderList(unsigned int* ids, unsigned int* count) {
    Need(count != nullptr);
    const std::vector<uint8_t> c = monitor::BuildRequest(ULVEX_MSG_DEVICE_ENUM, kNoPayload, sizeof kNoPayload);
    ExecExpect(c.data(), static_cast<unsigned int>(c.size()));
    Need(m_replyLength >= 3);
    // The ids follow three leading bytes, four bytes each: a reply of 11 bytes holds 2.
    const unsigned int n = (m_replyLength - 3) / 4;
    if (ids) {
        // *count is the room in ids on entry and the number of ids on return. It is set before the
        // throw, so a caller with too little room learns how much is needed; a null ids asks for
        // the number alone.
        const unsigned int capacity = *count;
        *count = n;
        if (n > capacity) throw QBX::CQbxException(ULVEX_E_NOROOM);
        std::memcpy(ids, m_reply + 3, size_t(n) * 4);
    }
    *count = n;
    return 0;
}

int CUlvexSocketIns::Ulvex_AppendEventInfo(unsigned int slot, _ULVEX_EVENT_INFO* record) {
    (void)slot;
    Need(record != nullptr);
    const std::vector<uint8_t> c =
        monitor::BuildRequest(ULVEX_MSG_APPEND, reinterpret_cast<const uint8_t*>(record), sizeof *record);
    // The status of the exchange is not examined: 0 says that Exec did not throw, not that the
    // record was accepted.
    Exec(c.data(), static_cast<unsigned int>(c.size()));
    return 0;
}

int CUlvexSocketIns::Ulvex_WaitForEvent(unsigned int mode, unsigned int filter, _ULVEX_EVENT_INFO* record,
                                        unsigned int* offset) {
    Need(record && offset);
    unsigned char payload[monitor::kRequestPayload];
    // The payload holds the filter in bytes 0 to 3, the mode in byte 4 and the offset in bytes 5
    // to 8, both words big-endian.
    PutBe32(payload, filter);
    payload[4] = static_cast<unsigned char>(mode);
    PutBe32(payload + 5, *offset);
    const std::vector<uint8_t> c = monitor::BuildRequest(ULVEX_MSG_REQUEST, payload, sizeof payload);
    ExecExpect(c.data(), static_cast<unsigned int>(c.size()));
    Need(m_replyLength >= 1);
    // No event is an ordinary outcome: it is returned, not thrown, and record and *offset stay as
    // they were.
    if (m_reply[0] == ULVEX_MSG_NOEVENT) return static_cast<int>(ULVEX_E_FAIL);
    Need(m_replyLength >= 3 + sizeof(_ULVEX_EVENT_INFO));
    std::memcpy(record, m_reply + 3, sizeof *record);
    *offset = record->offset;
    return 0;
}

// --- monitor-local commands

int CUlvexSocketIns::SetPinFlags(unsigned int flags) {
    unsigned char c[7] = {0x11, 0x11, 0x01};
    // ULVEX_LOGIN_USER is sent as 11 11 01 00 02 00 00.
    PutBe32(c + 3, flags);
    ExecExpect(c, sizeof c);
    return 0;
}

int CUlvexSocketIns::CleanCacheInServer() {
    const unsigned char c[] = {0x11, 0x11, 0x04, 0x00};
    ExecExpect(c, sizeof c);
    return 0;
}

int CUlvexSocketIns::GetSlotState(ULVEX_SLOT_STATE* state) {
    const unsigned char c[] = {0x11, 0x11, 0x00};
    ExecExpect(c, sizeof c);
    Need(m_replyLength >= 2);  // the user's bit (0x00020000) is in byte 1
    *state = ULVEX_SLOT_STATE{};
    // The reply may come in several lengths, and each longer one adds fields. With just two bytes,
    // 00 02, they are shifted to the top and give 0x00020000, the same bit as in the full word.
    state->loginFlags = m_replyLength >= 4 ? Be32(m_reply) : uint32_t(m_reply[0]) << 24 | uint32_t(m_reply[1]) << 16;
    // The plug count is in bytes 4 to 7 and the serial in 8 to 23. A shorter reply leaves the key
    // identity at its initial values.
    if (m_replyLength >= 24) {
        state->key.plugCount = Be32(m_reply + 4);
        std::memcpy(state->key.serial, m_reply + 8, 16);
    }
    if (m_replyLength >= 28) {
        state->changes = Be32(m_reply + 24);
        // Tells a change count that was received from one that merely has its initial value.
        state->counted = true;
    }
    return 0;
}

int CUlvexSocketIns::GetLoginState() {
    ULVEX_SLOT_STATE s;
    GetSlotState(&s);
    return (s.loginFlags & ULVEX_LOGIN_USER) ? 3 : 2;
}

int CUlvexSocketIns::GetKeyIdentity(unsigned char serial[16], uint32_t* plugCount) {
    ULVEX_SLOT_STATE s;
    GetSlotState(&s);
    std::memcpy(serial, s.key.serial, 16);
    *plugCount = s.key.plugCount;
    return 0;
}

// --- files

long CUlvexSocketIns::SelectICFile(unsigned char p2, unsigned int fid) {
    // Here 0 picks the object header file. Ulvex_ReadBin and Ulvex_UpdateBin give 0 another
    // meaning, the file already selected, and do not call this method for it.
    if (fid == 0) fid = ULVEX_INSIDE_FILE_OBJHEADER;
    if (fid == 0xDDFF) fid = ULVEX_INSIDE_FILE_DF;
    const unsigned char c[] = {0x00, 0xA4, 0x00, p2, 0x02, static_cast<unsigned char>(fid >> 8),
                               static_cast<unsigned char>(fid)};
    return Exec(c, sizeof c);
}

int CUlvexSocketIns::Ulvex_SelectPath(unsigned int fid) {
    // Reports a failure as a return value, whereas the read and write methods below throw it.
    return SelectICFile(0, fid) == 0x9000 ? 0 : static_cast<int>(m_lastStatus);
}

int CUlvexSocketIns::Ulvex_ReadBin(unsigned int fid, unsigned int offset, unsigned int length, unsigned char* out) {
    if (fid != 0 && SelectICFile(0, fid) != 0x9000) throw QBX::CQbxException(m_lastStatus);
    Need(length == 0 || out != nullptr);
    unsigned int done = 0;
    while (done < length) {
        const unsigned int piece = std::min(length - done, static_cast<unsigned int>(ULVEX_READ_PIECE));
        // P1 and P2 carry 16 bits of offset, so the range must end within 65536 bytes.
        const unsigned int at = offset + done;
        CApdu c(0x00, 0xB0, static_cast<unsigned char>(at >> 8), static_cast<unsigned char>(at));
        c.Le(piece);
        ExecExpect(c.data(), c.size());
        // The key answers the whole piece or nothing.
        Need(m_replyLength == piece);
        std::memcpy(out + done, m_reply, piece);
        done += piece;
    }
    return 0;
}

int CUlvexSocketIns::Ulvex_UpdateBin(unsigned int fid, unsigned int offset, unsigned int length,
                                     unsigned char* data) {
    if (fid != 0 && SelectICFile(0, fid) != 0x9000) throw QBX::CQbxException(m_lastStatus);
    Need(length == 0 || data != nullptr);
    unsigned int done = 0;
    while (done < length) {
        // Long data goes out in several commands. If one of them throws, the pieces before it are
        // already written, so a failed update may have changed part of the range.
        const unsigned int piece = std::min(length - done, static_cast<unsigned int>(ULVEX_WRITE_PIECE));
        const unsigned int at = offset + done;
        CApdu c(0x00, 0xD6, static_cast<unsigned char>(at >> 8), static_cast<unsigned char>(at));
        c.Data(data + done, piece);
        ExecExpect(c.data(), c.size());
        done += piece;
    }
    return 0;
}

// --- configuration

int CUlvexSocketIns::Ulvex_LoadConfig(_S_DEV_CONFIG* config, unsigned int slot) {
    (void)slot;
    Need(config != nullptr);
    unsigned char* base = reinterpret_cast<unsigned char*>(config);
    const unsigned char info[] = {0xF0, 0xF6, 0x00, 0x00, 0x00};
    ExecExpect(info, sizeof info);
    // The device information has 128 bytes of room (bytes 4 to 131); a longer reply is cut.
    std::memcpy(base + 4, m_reply, std::min(m_replyLength, 128u));
    // serial2 counts as missing when it starts with a zero byte or consists of '0' characters
    // throughout; the serial then comes from serial3. One other digit, as in "0000000000000001",
    // is enough to leave serial as the key reported it.
    bool zeros = config->serial2[0] == 0;
    if (!zeros) {
        zeros = true;
        for (unsigned char b : config->serial2) zeros = zeros && b == '0';
    }
    if (zeros) std::memcpy(config->serial, config->serial3, 16);
    ReadPinInfo(config);
    Ulvex_ReadBin(ULVEX_INSIDE_FILE_FORMATINFO, 0, 18, base + 132);
    // base[143] is byte 11 of the format block just read to offset 132, so the bits can be set
    // only after that read.
    if (config->formatVersion == 0x0100) base[143] |= 0x60;
    // The file is laid over the structure: file offset n lands at structure offset 164 + n. The
    // fixed offsets used elsewhere, such as 100 for pinFlags and 168 for quickWord, count from the
    // start of the file.
    Ulvex_ReadBin(ULVEX_INSIDE_FILE_CONFIG, 0, 184, base + 164);
    // Copied after the choice between the serials, so that it holds the one finally used. The PIN
    // hash takes its serial bytes from this copy.
    std::memcpy(config->serialCopy, config->serial, 16);
    return 0;
}

void CUlvexSocketIns::ReadPinInfo(_S_DEV_CONFIG* config) {
    unsigned char pin[4];
    // Selector 0 is the user PIN and 1 the officer PIN. A failure of the second query leaves the
    // user's part already updated.
    if (PinInfo(0, pin) != 0x9000) throw QBX::CQbxException(m_lastStatus);
    std::memcpy(config->userPinInfo, pin, 4);
    if (PinInfo(1, pin) != 0x9000) throw QBX::CQbxException(m_lastStatus);
    std::memcpy(config->soPinInfo, pin, 4);
}

int CUlvexSocketIns::Ulvex_ReadPinState(_S_DEV_CONFIG* config) {
    Need(config != nullptr);
    // Refreshes the parts that PIN entry can change, so that a configuration kept from an earlier
    // load can be brought up to date without reading it all again.
    ReadPinInfo(config);
    unsigned char word[4];
    // Read into a local word first, so that a read that throws leaves pinFlags as it was.
    Ulvex_ReadBin(ULVEX_INSIDE_FILE_CONFIG, 100, sizeof word, word);
    std::memcpy(&config->pinFlags, word, sizeof word);
    return 0;
}

int CUlvexSocketIns::Ulvex_GetRandBytes(unsigned char* out, unsigned int length) {
    if (length == 0) return 0;
    if (!out) return static_cast<int>(ULVEX_E_BADARG);
    // Each command yields 8 bytes. A request for 20 takes three commands and uses 4 bytes of the
    // last reply.
    static const unsigned char c[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    for (unsigned int done = 0; done < length;) {
        // Errors are returned, not thrown, and out may by then be partly filled, so the caller
        // must check the result before using the bytes.
        if (Exec(c, sizeof c) != 0x9000) return static_cast<int>(m_lastStatus);
        if (m_replyLength < 8) return static_cast<int>(ULVEX_E_BADARG);
        const unsigned int n = std::min(8u, length - done);
        std::memcpy(out + done, m_reply, n);
        done += n;
    }
    return 0;
}

int CUlvexSocketIns::Ulvex_SetSignWay() {
    static const unsigned char query[] = {0xF0, 0xF8, 0x00, 0x00, 0x0A, 0x00, 0x00, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    long sw = Exec(query, sizeof query);
    // Byte 37 exists only in a reply of at least 38 bytes. A failed query, a short reply or
    // another value there leads to the setting 0x40 below, and a failed query is not reported by
    // itself.
    const bool mode0 = sw == 0x9000 && m_replyLength > 37 && m_reply[37] == 1;
    const unsigned char set[] = {0xF0, 0xF2, 0x00, 0x05, 0x02, 0x00, static_cast<unsigned char>(mode0 ? 0x00 : 0x40)};
    return Exec(set, sizeof set) == 0x9000 ? 0 : static_cast<int>(ULVEX_E_NOTSUPPORTED);
}

// --- device parameters

int CUlvexSocketIns::Ulvex_DeviceParam(_S_DEV_CONFIG* config, unsigned int id, void* buffer,
                                       unsigned int bufferLength) {
    // The buffer is input, output or both, depending on id, and must not be null even where it is
    // not used, as for 101. Parameters that do not check bufferLength rely on the caller for the
    // room, for instance 4 bytes for 2 and 3 and 8 bytes for 302.
    Need(buffer != nullptr && config != nullptr);
    unsigned char* buf = static_cast<unsigned char*>(buffer);
    // Throws a failed command's status: a status code as it is, a status word as 0xE0E0xxxx.
    auto fail = [this](long r) -> int {
        if (r < 0) throw QBX::CQbxException(m_lastStatus);
        throw QBX::CQbxException(r > 0xFFFF ? static_cast<uint32_t>(r) : SwStatus(static_cast<uint32_t>(r)));
    };
    // The list format of parameters 13, 14 and 17.
    auto list = [&](unsigned int count, auto command) {
        // The buffer gets a total, then for each answer its length and data, with the words in
        // host byte order. Answers of 10 and 20 bytes take 14 and 24, so the total is 38 and 42
        // bytes are used.
        Need(bufferLength >= 4);
        unsigned int total = 0;
        for (unsigned int n = 1; n <= count; ++n) {
            std::vector<unsigned char> c = command(n);
            // A number that fails is skipped and leaves no gap, so an entry's place in the list
            // does not tell its number n.
            if (Exec(c.data(), static_cast<unsigned int>(c.size())) != 0x9000) continue;
            // Counts the total word, the entries so far, this entry's length word and its data.
            if (4 + total + 4 + m_replyLength > bufferLength) throw QBX::CQbxException(ULVEX_E_NOROOM);
            uint32_t l = m_replyLength;
            std::memcpy(buf + 4 + total, &l, 4);
            std::memcpy(buf + 8 + total, m_reply, l);
            total += 4 + l;
        }
        // Written last, when the sum is known. After ULVEX_E_NOROOM the buffer may hold entries
        // without a valid total.
        std::memcpy(buf, &total, 4);
        return 0;
    };
    switch (id) {
        case 1: {
            // The rest of the 32 bytes is zero, so that a shorter label leaves no tail of the old
            // one in the file.
            unsigned char label[32] = {0};
            std::memcpy(label, buf, strnlen(reinterpret_cast<const char*>(buf), 32));
            return Ulvex_UpdateBin(ULVEX_INSIDE_FILE_CONFIG, 4, 32, label);
        }
        case 2:
            return Ulvex_UpdateBin(ULVEX_INSIDE_FILE_CONFIG, 164, 4, buf);
        case 3:
            return Ulvex_UpdateBin(ULVEX_INSIDE_FILE_CONFIG, 172, 4, buf);
        case 4:
        case 5: {
            unsigned char info[4];
            // The order is reversed here: parameter 4 asks for the officer PIN (1) and parameter 5
            // for the user PIN (0).
            long sw = PinInfo(id == 4 ? 1 : 0, info);
            if (sw != 0x9000) fail(sw);
            std::memcpy(buf, info, 4);
            return 0;
        }
        case 7: {
            uint32_t v;
            std::memcpy(&v, buf, 4);
            Ulvex_UpdateBin(ULVEX_INSIDE_FILE_CONFIG, 100, 4, buf);
            // Updated after the write, so an exception leaves the copy in memory matching what was
            // read before.
            config->pinFlags = v;
            return 0;
        }
        case 8: {
            // Only the bit 0x100 changes: 0x004 becomes 0x104 when buf[0] is not zero. The other
            // bits come from memory, so the configuration must have been loaded before.
            uint32_t w = config->quickWord;
            w = buf[0] ? (w | 0x100) : (w & ~0x100u);
            Ulvex_UpdateBin(ULVEX_INSIDE_FILE_CONFIG, 168, 4, reinterpret_cast<unsigned char*>(&w));
            config->quickWord = w;
            return 0;
        }
        case 13:
            return list(8, [](unsigned int n) {
                return std::vector<unsigned char>{0xE4, 0xB4, static_cast<unsigned char>(n), 0xF3, 0x00};
            });
        case 14:
            return list(8, [](unsigned int n) {
                return std::vector<unsigned char>{0xE0, 0xB4, 0x01, static_cast<unsigned char>(n), 0x02, 0x20, 0x00};
            });
        case 17:
            return list(6, [](unsigned int n) {
                return std::vector<unsigned char>{0xE4, 0xB4, static_cast<unsigned char>(n), 0x00, 0x00};
            });
        case 15: {
            // On entry the buffer holds 17 data bytes, then P1 and P2. On return it holds the
            // 15-byte challenge, a 4-byte length and the answer from byte 19 on. The results are
            // written after the input has been used, as they overlay it.
            Need(bufferLength >= 19);
            unsigned char challenge[15];
            long sw = GetChallenge(15, challenge);
            if (sw != 0x9000) fail(sw);
            CApdu c(0xE4, 0xB4, buf[17], buf[18]);
            c.Data(buf, 17);
            sw = Exec(c.data(), c.size());
            if (sw != 0x9000) fail(sw);
            if (19 + m_replyLength > bufferLength) throw QBX::CQbxException(ULVEX_E_NOROOM);
            std::memcpy(buf, challenge, 15);
            uint32_t l = m_replyLength;
            std::memcpy(buf + 15, &l, 4);
            std::memcpy(buf + 19, m_reply, l);
            return 0;
        }
        case 19: {
            Need(bufferLength >= 4);
            // The same command as in the list of parameter 13, for the one number in buf[0]. The
            // result is a single length and its data, without a total.
            const unsigned char c[] = {0xE4, 0xB4, buf[0], 0xF3, 0x00};
            long sw = Exec(c, sizeof c);
            if (sw != 0x9000) fail(sw);
            if (4 + m_replyLength > bufferLength) throw QBX::CQbxException(ULVEX_E_NOROOM);
            uint32_t l = m_replyLength;
            std::memcpy(buf, &l, 4);
            std::memcpy(buf + 4, m_reply, l);
            return 0;
        }
        case 20: {
            // Success is 0 here, not 0x9000. The three codes tested below are thrown as returned;
            // for other failures the status of the last exchange is thrown.
            long r = DeleteCOSPriKey(config, buf[0]);
            if (r == 0) return 0;
            const uint32_t u = static_cast<uint32_t>(r);
            if (u == ULVEX_E_NODEVICE || u == ULVEX_E_TIMEOUT || u == ULVEX_E_CANCELLED) throw QBX::CQbxException(u);
            throw QBX::CQbxException(m_lastStatus);
        }
        case 21:
        case 22: {
            const unsigned char c[] = {0xF0, 0xFE, 0x00, static_cast<unsigned char>(id == 21 ? 1 : 2), 0x01, buf[0]};
            long sw = Exec(c, sizeof c);
            if (sw != 0x9000) fail(sw);
            return 0;
        }
        case 23:
        case 24:
        case 25:
        case 26: {
            // Parameters 23 and 24 send the same command (P1 0, P2 0) and take the first and
            // second byte of its reply. 25 and 26 send P1 1 with P2 1 or 2 and copy both bytes.
            const unsigned char p1 = id <= 24 ? 0 : 1, p2 = id <= 24 ? 0 : static_cast<unsigned char>(id - 24);
            const unsigned char c[] = {0xF0, 0xFD, p1, p2, 0x02};
            long sw = Exec(c, sizeof c);
            if (sw != 0x9000) fail(sw);
            Need(m_replyLength >= 2);
            if (id == 23) buf[0] = m_reply[0];
            else if (id == 24) buf[0] = m_reply[1];
            else std::memcpy(buf, m_reply, 2);
            return 0;
        }
        case 101: {
            long r = ChangeUserPin_Hip(config);
            if (r != 0x9000) fail(r);
            return 0;
        }
        case 104: {
            // The administrator key must be accepted before the PIN is initialised. Its copy is
            // wiped before sw is examined, so a refused key is wiped too.
            std::vector<unsigned char> admin = ulvex::settings::getBytes("TOKEN_ADMIN_KEY");
            long sw = VerifyKey(1, admin.data(), static_cast<unsigned int>(admin.size()));
            OPENSSL_cleanse(admin.data(), admin.size());
            if (sw != 0x9000) throw QBX::CQbxException(m_lastStatus);
            long r = InitDevPin_Hip(config);
            if (r != 0x9000) fail(r);
            return 0;
        }
        case 111: {
            long r = VerifyUserPin_Hip(config);
            if (r != 0x9000) fail(r);
            // Reached only after 0x9000, so a failed entry never sets the login flag here.
            SetPinFlags(ULVEX_LOGIN_USER);
            return 0;
        }
        case 121:
        case 122: {
            // The buffer starts with a length word, and that many key bytes follow: 20 bytes have
            // room for a key of 16.
            uint32_t l;
            std::memcpy(&l, buf, 4);
            if (bufferLength && l > bufferLength - 4) throw QBX::CQbxException(ULVEX_E_BADARG);
            if (id == 121) {
                long r = WriteUnlockKey(buf + 4, l, config->unlockKeyMode);
                if (r != 0x9000) fail(r);
                return 0;
            }
            long r = UnlockKey(buf + 4, l, config->unlockKeyMode);
            if (r == 0x9000) return 0;
            // Unlike 121, this parameter returns its failures. A negative result stands for the
            // last status, a value above 0xFFFF is already a status code, and a plain status word
            // is converted.
            return static_cast<int>(r > 0xFFFF || r < 0 ? (r < 0 ? m_lastStatus : static_cast<uint32_t>(r))
                                                        : SwStatus(static_cast<uint32_t>(r)));
        }
        case 203: {
            Need(bufferLength >= 1 && bufferLength >= 1u + buf[0]);
            CApdu c(0xF0, 0xF8, 0x00, 0x02);
            // Input and output share one form, a count byte and then the data. The count goes out
            // unchanged as the one-byte Lc.
            c.Raw({buf[0]}).Raw(buf + 1, buf[0]);
            long sw = Exec(c.data(), c.size());
            if (sw != 0x9000) fail(sw);
            if (1 + m_replyLength > bufferLength) throw QBX::CQbxException(ULVEX_E_NOROOM);
            buf[0] = static_cast<unsigned char>(m_replyLength);
            std::memcpy(buf + 1, m_reply, m_replyLength);
            return 0;
        }
        case 302: {
            unsigned char c[13] = {0xF0, 0xF2, 0x00, 0x05, 0x08};
            std::memcpy(c + 5, buf, 8);
            // With a hash map present the first byte is exchanged: 0x80 becomes 0x41, 0x40 becomes
            // 0x43 and 0x00 becomes 0x42. Other values go through, and so do the seven bytes after
            // it.
            if (config->hashCodeMap != 0) {
                if (c[5] == 0x80) c[5] = 0x41;
                else if (c[5] == 0x40) c[5] = 0x43;
                else if (c[5] == 0x00) c[5] = 0x42;
            }
            long sw = Exec(c, sizeof c);
            if (sw != 0x9000) fail(sw);
            return 0;
        }
        case 303: {
            // Answered from the loaded configuration, without a command to the key.
            uint32_t v = config->param303;
            std::memcpy(buf, &v, 4);
            return 0;
        }
        case 405: {
            _S_DEV_ATTEST_PARAM a;
            std::memcpy(&a, buf, sizeof a);
            // The caller's signatureLength goes in through outLength, which then brings back the
            // new length. Only that field is written back into the buffer, and only on success.
            unsigned int outLength = a.signatureLength;
            long r = ExportEncryptedKeyInfo(a.keyNumber, a.devicePair, a.data, a.dataLength, a.hashFlag, a.signature,
                                            &outLength);
            if (r != 0) fail(r);
            a.signatureLength = outLength;
            std::memcpy(buf + offsetof(_S_DEV_ATTEST_PARAM, signatureLength), &a.signatureLength, 4);
            return 0;
        }
        case 100001: {
            // Gives 3 when the user is logged in and 2 otherwise, as a word in host byte order.
            uint32_t v = static_cast<uint32_t>(GetLoginState());
            std::memcpy(buf, &v, 4);
            return 0;
        }
        default:
            // Ids without a case, such as 6, end here before any command is sent.
            throw QBX::CQbxException(ULVEX_E_BADARG);
    }
}
