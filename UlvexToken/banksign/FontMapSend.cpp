// Glyph transfer commands (FC E1 01): glyph records of font characters, signed codes of the others.
#include "FontMapSend.h"

#include <openssl/crypto.h>

#include <cstring>
#include <vector>

#include "CodeConvert.h"
#include "FontMapRecord.h"
#include "GBKTable.h"
#include "HostAuthKey.h"
#include "Sm2.h"
#include "Sm3.h"
#include "SocketKeyLink.h"

namespace {

// Answers a glyph request of the key in up to two rounds of commands. SendFontMap reads the
// capacity, then sorts the characters into those whose GBK code lies in the font's ranges and the
// rest. SendRecords sends the first list as glyph records, and SendSigned then sends the second as
// signed codes. Both build each command with Command and pass it through Send, whose status word
// steers them: 9000 asks for the next batch, 9001 ends the list with success, and a negative value
// means the exchange itself failed.
constexpr unsigned int kHeader = 7;     // FC E1 01 00 00 Lhi Llo
constexpr unsigned int kSignedChar = 34;  // code and constant
constexpr unsigned int kSignature = 64;

// Both forms are kept because the glyph lookup needs GBK while the signed list must return the
// code exactly as it was received. For a GBK request the two are equal.
struct Char2 {
    unsigned char sent[2];  // as the key sent it
    unsigned char gbk[2];   // valid for list A
};

// The body length goes into bytes 5 and 6, high byte first, so a body of 75 bytes gives 00 4B. The
// caller must append exactly that many bytes.
std::vector<unsigned char> Command(unsigned int bodyLength) {
    std::vector<unsigned char> c(kHeader, 0);
    c[0] = 0xFC;
    c[1] = 0xE1;
    c[2] = 0x01;
    c[5] = static_cast<unsigned char>(bodyLength >> 8);
    c[6] = static_cast<unsigned char>(bodyLength);
    return c;
}

// Wipes the command after the exchange, so the caller cannot send the same buffer again. Only the
// status word is returned; the reply data is dropped.
long Send(CKeyLink& link, std::vector<unsigned char>& command) {
    std::vector<unsigned char> reply;
    const long sw = link.Exchange(command.data(), static_cast<unsigned int>(command.size()), reply);
    OPENSSL_cleanse(command.data(), command.size());
    return sw;
}

// Glyph records, k characters per command. Sets lastSw; false on a failure.
bool SendRecords(CKeyLink& link, const std::vector<Char2>& list, unsigned int capacity, const unsigned char* image,
                 unsigned int imageLength, long& lastSw) {
    // Ten bytes are the header and the three count bytes. Without this test the unsigned
    // subtraction below would wrap to a huge value.
    if (capacity < 10) return false;
    const unsigned int k = (capacity - 10) / GLYPH_RECORD_SIZE;
    // The count must fit one byte and the full command one exchange, which allows at most 28
    // records (10 + 28 * 72 = 2026). A larger capacity is refused, not cut down.
    if (k == 0 || k > 255 || kHeader + 3 + k * GLYPH_RECORD_SIZE > FONTMAP_MAX_COMMAND) return false;
    for (size_t i = 0; i < list.size(); i += k) {
        // The last batch may be shorter: five characters with k = 2 go out as 2, 2 and 1.
        const unsigned int n = static_cast<unsigned int>(list.size() - i < k ? list.size() - i : k);
        std::vector<unsigned char> cmd = Command(GLYPH_RECORD_SIZE * n + 3);
        cmd.push_back(static_cast<unsigned char>(n));
        cmd.push_back(0);
        cmd.push_back(0);
        for (unsigned int j = 0; j < n; ++j) {
            unsigned char record[GLYPH_RECORD_SIZE];
            if (!BuildGlyphRecord(list[i + j].gbk, image, imageLength, record)) return false;
            cmd.insert(cmd.end(), record, record + GLYPH_RECORD_SIZE);
        }
        lastSw = Send(link, cmd);
        // 9001 ends the list at once, even with records left. After 9000 throughout, the function
        // also returns true, and the caller tells the two apart by lastSw.
        if (lastSw == 0x9001) return true;
        if (lastSw != 0x9000) return false;
    }
    return true;
}

// Signed codes, j characters per command. 0 or FONTMAP_FAIL.
unsigned int SendSigned(CKeyLink& link, const std::vector<Char2>& list, unsigned int capacity, unsigned char fpkVer) {
    // The 74 bytes are header, three count bytes and signature. A capacity of 154 leaves 80, which
    // holds two entries of 34 bytes.
    if ((fpkVer & 0x10) == 0 || capacity < 74) return FONTMAP_FAIL;
    const unsigned int j = (capacity - 74) / kSignedChar;
    if (j == 0 || j > 255 || kHeader + 3 + j * kSignedChar + kSignature > FONTMAP_MAX_COMMAND) return FONTMAP_FAIL;
    const std::vector<unsigned char> constant = GlyphConstant();
    HostAuthKey key;
    // The key index is the low four bits of fpkVer. Returning here needs no wipe, since
    // LoadHostAuthKey copies the private key only when it succeeds.
    if (constant.size() != 32 || !LoadHostAuthKey(fpkVer & 0x0F, key)) return FONTMAP_FAIL;
    unsigned int result = FONTMAP_FAIL;
    for (size_t i = 0; i < list.size(); i += j) {
        const unsigned int n = static_cast<unsigned int>(list.size() - i < j ? list.size() - i : j);
        std::vector<unsigned char> m;
        for (unsigned int c = 0; c < n; ++c) {
            // The signed message repeats code and constant for each character, and the same bytes
            // are sent later, so the signature covers what the key receives.
            m.insert(m.end(), list[i + c].sent, list[i + c].sent + 2);
            m.insert(m.end(), constant.begin(), constant.end());
        }
        sm3_context ctx;
        unsigned char e[32];
        // The digest is SM3 over Z followed by the message, as SM2 signing requires. Each batch
        // starts a new context because each command carries its own signature.
        SM3_Init(&ctx);
        SM3_Update(&ctx, key.Z, 32);
        SM3_Update(&ctx, m.data(), static_cast<int>(m.size()));
        SM3_Final(&ctx, e);
        unsigned char sig[kSignature];
        int sigLength = 0;
        if (!Ossl_SM2_Sign(key.publicPoint, 65, key.privateKey, 32, e, 32, sig, &sigLength) || sigLength <= 0 ||
            sigLength > static_cast<int>(kSignature)) {
            break;
        }
        std::vector<unsigned char> cmd = Command(kSignedChar * n + static_cast<unsigned int>(sigLength) + 3);
        // Here the character count is the third of these bytes, whereas SendRecords puts it first.
        cmd.push_back(0);
        cmd.push_back(0);
        cmd.push_back(static_cast<unsigned char>(n));
        cmd.insert(cmd.end(), m.begin(), m.end());
        cmd.insert(cmd.end(), sig, sig + sigLength);
        const long sw = Send(link, cmd);
        if (sw == 0x9001) {
            result = 0;
            break;
        }
        // The result stays FONTMAP_FAIL unless 9001 arrives, so a list answered with 9000 to its
        // end still fails.
        if (sw < 0) result = FONTMAP_KEY_LOST;
        if (sw != 0x9000) break;
    }
    // Once the key is loaded, every way out of the loop is a break that leads here. A return
    // inside the loop would leave the private key on the stack.
    OPENSSL_cleanse(&key, sizeof key);
    return result;
}

}  // namespace

unsigned int SendFontMap(CKeyLink& link, unsigned char fpkVer, signed char isUtf8, const unsigned char* request,
                         unsigned int requestLength, const unsigned char* image, unsigned int imageLength) {
    if (request == nullptr || requestLength < 2 || image == nullptr || imageLength == 0) return FONTMAP_FAIL;
    const unsigned int capacity = static_cast<unsigned int>(request[0]) << 8 | request[1];
    std::vector<Char2> listA, listB;
    for (unsigned int i = 2; i + 1 < requestLength; i += 2) {
        Char2 c;
        std::memcpy(c.sent, request + i, 2);
        bool inFont = false;
        if (isUtf8) {
            // A character with no GBK code cannot be in the font: the key draws it from its own.
            inFont = ConvertChar2("UTF-16BE", "GBK", c.sent, c.gbk);
        } else {
            std::memcpy(c.gbk, c.sent, 2);
            inFont = true;
        }
        int range = 0;
        unsigned int offset = 0;
        // The lookup runs only after a successful conversion, because c.gbk is not valid
        // otherwise. Just the membership matters here; range and offset are discarded.
        inFont = inFont && GetFontMatrixAddr(c.gbk, range, offset);
        (inFont ? listA : listB).push_back(c);
    }
    long lastSw = 0;
    if (!listA.empty() && !SendRecords(link, listA, capacity, image, imageLength, lastSw))
        return lastSw < 0 ? FONTMAP_KEY_LOST : FONTMAP_FAIL;
    // With no signed codes to follow, the last record command must have been answered with 9001. A
    // request without characters leaves lastSw at 0 and fails.
    if (listB.empty()) return lastSw == 0x9001 ? 0 : FONTMAP_FAIL;
    return SendSigned(link, listB, capacity, fpkVer);
}

unsigned int X_SendFontMap(unsigned int socket, unsigned char fpkVer, signed char isUtf8, unsigned char* request,
                           unsigned int requestLength, unsigned char* image, unsigned int imageLength) {
    // The link is built on conn, so conn is declared first and destroyed last.
    CUlvexSocketIns conn(socket);
    CSocketKeyLink link(conn);
    return SendFontMap(link, fpkVer, isUtf8, request, requestLength, image, imageLength);
}
