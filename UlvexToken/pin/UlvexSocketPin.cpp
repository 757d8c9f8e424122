// PIN verification, change, set and unblock, the security-officer key, initialisation, key
// deletion and the unlock key.
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "ApduBuild.h"
#include "Crc16.h"
#include "ICUDes.h"
#include "MatrixCrypt.h"
#include "OsslRsa.h"
#include "PinCrypto.h"
#include "PressKeyConfirm.h"
#include "QbxException.h"
#include "UlvexSocketIns.h"
#include "UlvexStatus.h"
#include "platform/Settings.h"

using namespace Ulvex;

namespace {

const unsigned int kSerialChars = 10;
const uint32_t kFirstPinNotSet = 0x80000;

// SHA-1 of the PIN, followed by the first 10 serial characters when withSerial.
void PinHash(const _S_DEV_CONFIG* config, const unsigned char* pin, unsigned int length, bool withSerial,
             unsigned char out[20]) {
    // An empty PIN may come as a null pointer; the hash then covers the serial characters alone,
    // or no bytes at all.
    if (length && !pin) throw QBX::CQbxException(ULVEX_E_BADARG);
    CSecret block(length + kSerialChars);
    if (length) std::memcpy(block.data(), pin, length);
    unsigned int n = length;
    if (withSerial) {
        std::memcpy(block.data() + length, config->serialCopy, kSerialChars);
        n += kSerialChars;
    }
    Sha1(block.data(), n, out);
}

// Governs the hash of a PIN being proved: with the flag set it covers the PIN alone, otherwise PIN
// and serial. A new PIN is hashed with the serial whatever the flag says, so using this for both
// halves of a change would store the wrong hash.
bool SerialAppended(const _S_DEV_CONFIG* config) { return (config->pinFlags & kFirstPinNotSet) == 0; }

// A status code rather than a status word. -1 is neither: it is Exec's "the monitor answered with
// its error reply", whose code is the last status.
bool IsStatusCode(long r) { return r != -1 && (r < 0 || r > 0xFFFF); }

}  // namespace

long CUlvexSocketIns::GetChallenge(unsigned int length, unsigned char* out) {
    CApdu c(0x00, 0x84, 0x00, 0x00);
    c.Raw({static_cast<unsigned char>(length)});
    long sw = Exec(c.data(), c.size());
    if (sw != 0x9000) return sw;
    // A reply of another length is turned into the -1 convention: the reason goes to m_lastStatus,
    // where the entry points look for it. The caller's buffer is left untouched.
    if (m_replyLength != length) {
        m_lastStatus = ULVEX_E_BADARG;
        return -1;
    }
    std::memcpy(out, m_reply, length);
    return sw;
}

long CUlvexSocketIns::PinInfo(unsigned char who, unsigned char* info4) {
    const unsigned char c[] = {0x10, 0xF6, who, 0x11, 0x04};
    long sw = Exec(c, sizeof c);
    if (sw != 0x9000) return sw;
    if (m_replyLength < 4) {
        m_lastStatus = ULVEX_E_BADARG;
        return -1;
    }
    std::memcpy(info4, m_reply, 4);
    return sw;
}

// Tells whether a PIN the key has already judged was right, by comparing the tries left now with
// those before the attempt. With 6 before, 5 now gives ULVEX_SW_PIN_RETRY + 5, 0 gives
// ULVEX_SW_PIN_BLOCKED, and 6 gives 0x9000. triesBefore must therefore be read before the PIN is
// sent.
long CUlvexSocketIns::TriesRule(unsigned int triesBefore) {
    unsigned char info[4];
    long sw = PinInfo(0, info);
    if (sw != 0x9000) return sw;
    const unsigned int n = info[2];
    if (n == 0) return ULVEX_SW_PIN_BLOCKED;
    if (n < triesBefore) return ULVEX_SW_PIN_RETRY + n;
    return sw;
}

long CUlvexSocketIns::VerifyKey(unsigned char keyNumber, const unsigned char* key, unsigned int length) {
    unsigned char k[16];
    // Filling comes before the challenge is requested, so a key longer than 16 bytes throws before
    // anything is exchanged.
    FillKey16(key, length, 0x5A, k);
    unsigned char challenge[16];
    long sw = GetChallenge(16, challenge);
    if (sw != 0x9000) {
        OPENSSL_cleanse(k, sizeof k);
        return sw;
    }
    CApdu c(0x00, 0x82, 0x00, keyNumber);
    unsigned char crypt[16];
    // The key itself is not sent: the proof is the 16-byte challenge encrypted under it, so it
    // differs with each challenge.
    Des2EcbEncrypt(k, challenge, 16, crypt);
    OPENSSL_cleanse(k, sizeof k);
    c.Data(crypt, 16);
    return Exec(c.data(), c.size(), true);
}

long CUlvexSocketIns::VerifyUserPin_3DesEnc(_S_DEV_CONFIG* config, const unsigned char* pin, unsigned int length) {
    unsigned char challenge[16];
    long sw = GetChallenge(16, challenge);
    if (sw != 0x9000) return sw;
    CSecret h(20);
    PinHash(config, pin, length, SerialAppended(config), h.data());
    unsigned char crypt[16];
    // Two-key triple DES takes 16 key bytes, so the first 16 of the 20 hash bytes serve as the key
    // and the last 4 go unused.
    Des2EcbEncrypt(h.data(), challenge, 16, crypt);
    CApdu c(0x00, 0x82, 0x00, 0x00);
    c.Data(crypt, 16);
    return Exec(c.data(), c.size(), true);
}

// Verifies with a button press. 0x9001 means the key holds the request until its button is
// pressed; another word is final and returned as it is. A zero from _PressKeyConfirm says merely
// that the key has decided, since a wrong PIN (63Cn) also ends the wait with 0, so TriesRule has
// to supply the verdict.
long CUlvexSocketIns::VerifyUserPin_Key(_S_DEV_CONFIG* config, const unsigned char* pin, unsigned int length) {
    unsigned char info[4];
    long sw = PinInfo(0, info);
    if (sw != 0x9000) return sw;
    const unsigned int t = info[2];
    sw = VerifyUserPin_3DesEnc(config, pin, length);
    if (sw != 0x9001) return sw;
    uint32_t r = _PressKeyConfirm(m_slotId, static_cast<unsigned int>(m_fd), config, ULVEX_CONFIRM_VERIFYPIN, t);
    if (r != 0) return static_cast<long>(r);
    return TriesRule(t);
}

void CUlvexSocketIns::GenLocalRandKey(unsigned char key[16]) {
    // Without this check a failed generator would leave the key buffer as it was, and the new
    // PIN's hash would go out under a known key.
    if (RAND_bytes(key, 16) != 1) throw QBX::CQbxException(ULVEX_E_FAIL);
}

long CUlvexSocketIns::ChangeUserPin_3DesEnc(_S_DEV_CONFIG* config, const unsigned char* oldPin,
                                            unsigned int oldLength, const unsigned char* newPin,
                                            unsigned int newLength) {
    CSecret k(16);
    GenLocalRandKey(k.data());
    unsigned char challenge[16];
    long sw = GetChallenge(16, challenge);
    if (sw != 0x9000) return sw;
    // The 80-byte message has two halves of 40. The first, under the old PIN's hash, carries the
    // challenge (16), the random key k (16) and the first 8 bytes of k again. The second, under k,
    // carries the new PIN's hash (20) and the hash of that hash (20). Knowing the old PIN thus
    // gives k, and k gives the new hash.
    CSecret h1(20), b1(40), block(80), h23(40);
    PinHash(config, oldPin, oldLength, SerialAppended(config), h1.data());
    std::memcpy(b1.data(), challenge, 16);
    std::memcpy(b1.data() + 16, k.data(), 16);
    std::memcpy(b1.data() + 32, k.data(), 8);
    Des2EcbEncrypt(h1.data(), b1.data(), 40, block.data());
    PinHash(config, newPin, newLength, true, h23.data());
    // Input and output share the buffer without overlapping: bytes 0 to 19 are hashed into bytes
    // 20 to 39. This also brings the plaintext to 40, a multiple of 8 as ECB without padding
    // requires.
    Sha1(h23.data(), 20, h23.data() + 20);
    Des2EcbEncrypt(k.data(), h23.data(), 40, block.data() + 40);
    CApdu c(0x84, 0xD4, 0x11, 0x00);
    c.Data(block.data(), 80);
    return Exec(c.data(), c.size(), true);
}

long CUlvexSocketIns::ChangeUserPin_Key(_S_DEV_CONFIG* config, const unsigned char* oldPin, unsigned int oldLength,
                                        const unsigned char* newPin, unsigned int newLength) {
    unsigned char info[4];
    long sw = PinInfo(0, info);
    if (sw != 0x9000) return sw;
    // Read before the change is sent, because a wrong old PIN lowers the counter and TriesRule
    // needs the earlier value.
    const unsigned int t = info[2];
    sw = ChangeUserPin_3DesEnc(config, oldPin, oldLength, newPin, newLength);
    if (sw != 0x9001) return sw;
    uint32_t r = _PressKeyConfirm(m_slotId, static_cast<unsigned int>(m_fd), config, ULVEX_CONFIRM_CHANGEPIN, 6);
    if (r != 0) return static_cast<long>(r);
    return TriesRule(t);
}

long CUlvexSocketIns::ExportPubKeyInfo(unsigned char keyNumber, unsigned char* n, unsigned int* nLength,
                                       unsigned char* e, unsigned int* eLength) {
    // The first export yields the modulus and the second the exponent. The limit of 256 matches
    // the arrays RSA_PubkeyEnc passes in; a larger one would need larger arrays there.
    long sw = ExportKeyInfo(1, keyNumber, 0x20, n, nLength, 256);
    if (sw != 0x9000) return sw;
    return ExportKeyInfo(2, keyNumber, 0x20, e, eLength, 256);
}

// Encrypts block plus a fresh 8-byte challenge under the key's own public key. PKCS #1 v1.5 takes
// at least 11 bytes, so a 256-byte modulus leaves 245, or 237 for block. The test for a modulus
// under 11 comes first because nl - 11 is unsigned and would wrap to a huge limit. out must hold a
// full modulus length.
long CUlvexSocketIns::RSA_PubkeyEnc(unsigned char keyNumber, const unsigned char* block, unsigned int length,
                                    unsigned char* out, unsigned int* outLength) {
    unsigned char n[256], e[256];
    unsigned int nl = 0, el = 0;
    long sw = ExportPubKeyInfo(keyNumber, n, &nl, e, &el);
    if (sw != 0x9000) return sw;
    // The block and 8 challenge bytes must fit into one PKCS #1 v1.5 block.
    if (nl < 11 || length + 8 > nl - 11) return ULVEX_E_BADARG;
    CSecret in(length + 8);
    std::memcpy(in.data(), block, length);
    // The challenge lands directly behind the block inside the wiped buffer, so it is encrypted
    // together with it.
    sw = GetChallenge(8, in.data() + length);
    if (sw != 0x9000) return sw;
    int r = Ossl_RsaPublic_crypt(n, static_cast<int>(nl), e, static_cast<int>(el), in.data(), length + 8, out,
                                 1 /* PKCS #1 v1.5 */);
    if (r <= 0) return ULVEX_E_FAIL;
    *outLength = static_cast<unsigned int>(r);
    return 0x9000;
}

long CUlvexSocketIns::SetUserPinRSA(_S_DEV_CONFIG* config, const unsigned char* oldPin, unsigned int oldLength,
                                    const unsigned char* newPin, unsigned int newLength) {
    unsigned char info[4];
    long sw = PinInfo(0, info);
    if (sw != 0x9000) return sw;
    const unsigned int t = info[2];
    if (oldLength > 64 || newLength > 64) return ULVEX_E_BADARG;
    // Layout is old PIN, one zero byte, new PIN. The separator is never written: CSecret starts
    // zeroed. At the limit of 64 each this is 129 bytes, 137 with the challenge, which needs a
    // modulus of at least 148 bytes.
    CSecret block(oldLength + 1 + newLength);
    if (oldLength) std::memcpy(block.data(), oldPin, oldLength);
    if (newLength) std::memcpy(block.data() + oldLength + 1, newPin, newLength);
    unsigned char crypt[256];
    unsigned int cl = 0;
    sw = RSA_PubkeyEnc(0x1B, block.data(), static_cast<unsigned int>(block.size()), crypt, &cl);
    if (sw != 0x9000) return sw;
    CApdu c(0x84, 0x24, 0x00, 0x00);
    c.Data(crypt, cl);
    sw = Exec(c.data(), c.size(), true);
    if (sw != 0x9001) return sw;
    uint32_t r = _PressKeyConfirm(m_slotId, static_cast<unsigned int>(m_fd), config, ULVEX_CONFIRM_SETPIN, 6);
    if (r != 0) return static_cast<long>(r);
    return TriesRule(t);
}

long CUlvexSocketIns::ChangeSoPin(const unsigned char* oldKey, unsigned int oldLength, const unsigned char* newKey,
                                  unsigned int newLength) {
    CSecret ko(16), kn(16);
    // Both keys are filled before the challenge is fetched, so an overlong one throws with nothing
    // sent.
    FillKey16(oldKey, oldLength, 0x5A, ko.data());
    FillKey16(newKey, newLength, 0x5A, kn.data());
    unsigned char challenge[4];
    long sw = GetChallenge(4, challenge);
    if (sw != 0x9000) return sw;
    // b is the new key in padded form: length byte 0x10, 16 key bytes, 0x80, then zeros up to 24.
    // m is the MAC input: 4 header bytes, the length byte, the 24 encrypted bytes from offset 5,
    // 0x80 at 29, and two zeros up to 32.
    CSecret b(24), m(32);
    b.data()[0] = 0x10;
    std::memcpy(b.data() + 1, kn.data(), 16);
    b.data()[17] = 0x80;
    unsigned char* e = m.data() + 5;
    Des2EcbEncrypt(ko.data(), b.data(), 24, e);
    const unsigned char head[4] = {0x84, 0xD4, 0x01, 0x01};
    // The challenge enters the MAC input alone; the command sent below carries the plain header.
    // The MAC is thereby tied to this challenge.
    for (int i = 0; i < 4; ++i) m.data()[i] = head[i] ^ challenge[i];
    m.data()[4] = 0x1C;
    m.data()[29] = 0x80;
    unsigned char mac[8];
    Mac3(ko.data(), m.data(), 32, mac);
    CApdu c(0x84, 0xD4, 0x01, 0x01);
    // 0x1C is 28: 24 encrypted bytes and the first 4 of the 8 MAC bytes. The same value stands at
    // m[4], so the two must change together.
    c.Raw({0x1C}).Raw(e, 24).Raw(mac, 4);
    return Exec(c.data(), c.size(), true);
}

long CUlvexSocketIns::ReloadUserPin(const unsigned char* soPin, unsigned int soLength, const unsigned char* newPin,
                                    unsigned int newLength) {
    CSecret so(16), pin(16);
    FillKey16(soPin, soLength, 0x5A, so.data());
    // The PIN is filled with 0xFF while the keys use 0x5A. FillKey16 also limits the new PIN to 16
    // bytes by throwing.
    FillKey16(newPin, newLength, 0xFF, pin.data());
    unsigned char challenge[8];
    long sw = GetChallenge(8, challenge);
    if (sw != 0x9000) return sw;
    CSecret mask;
    mask.v = ulvex::settings::getBytes("TOKEN_UNBLOCK_MASK");
    if (mask.size() != 16) return ULVEX_E_BADARG;
    // The 8 challenge bytes are used twice to cover 16, so PIN bytes 0 and 8 both meet
    // challenge[0] but different mask bytes. A mask of another size was refused above, as this
    // loop reads exactly 16.
    for (int i = 0; i < 16; ++i) pin.data()[i] ^= challenge[i % 8] ^ mask.data()[i];
    unsigned char crypt[8];
    Des2EcbEncrypt(so.data(), challenge, 8, crypt);
    CApdu c(0x80, 0x5E, 0x00, 0x00);
    // 0x14 is 20: 4 bytes of the challenge encrypted under the security-officer key, then the 16
    // masked PIN bytes.
    c.Raw({0x14}).Raw(crypt, 4).Raw(pin.data(), 16);
    return Exec(c.data(), c.size(), true);
}

long CUlvexSocketIns::InitDevRSA(_S_DEV_CONFIG* config, const unsigned char* key8, const unsigned char* data,
                                 unsigned int length, unsigned int mode) {
    CSecret plain;
    if (mode == 0xE0000000) {
        // In this mode 4 input bytes decode to one PIN byte, so 36 bytes give a 9-character PIN.
        // One to three bytes left over at the end are ignored by both the size and the loop.
        plain.v.resize(length / 4);
        unsigned char four[4];
        for (unsigned int i = 0; i + 4 <= length; i += 4) {
            std::memcpy(four, data + i, 4);
            plain.v[i / 4] = CMatrixCrypt::DecryptByte(four, key8);
        }
        OPENSSL_cleanse(four, sizeof four);
    } else {
        plain.v.assign(data, data + length);
    }
    CSecret h(20), block(18);
    PinHash(config, plain.data(), static_cast<unsigned int>(plain.size()), true, h.data());
    // The block is the first 16 bytes of the hash followed by their CRC, high byte first: 18 bytes
    // in all. The CRC covers the shortened hash, not the 20 bytes.
    std::memcpy(block.data(), h.data(), 16);
    const uint16_t crc = UlvexCrc16(block.data(), 16);
    block.data()[16] = static_cast<unsigned char>(crc >> 8);
    block.data()[17] = static_cast<unsigned char>(crc);
    unsigned char crypt[256];
    unsigned int cl = 0;
    long sw = RSA_PubkeyEnc(0x1B, block.data(), 18, crypt, &cl);
    if (sw != 0x9000) {
        // RSA_PubkeyEnc can fail with a code of its own that was never recorded, so it is copied
        // to m_lastStatus. A -1 is left out because its reason is already there.
        if (IsStatusCode(sw)) m_lastStatus = static_cast<uint32_t>(sw);
        return sw;
    }
    CApdu c(0xE0, 0xF0, 0x00, 0x00);
    c.Data(crypt, cl);
    sw = Exec(c.data(), c.size(), true);
    if (sw != 0x9001) return sw;
    uint32_t r = _PressKeyConfirm(m_slotId, static_cast<unsigned int>(m_fd), config, ULVEX_CONFIRM_INITDEV, 6);
    // A refused or missed press is thrown here, whereas the other button-confirmed methods return
    // it. Success is 0 and not 0x9000, which Ulvex_InitDevice relies on.
    if (r != 0) throw QBX::CQbxException(r);
    return 0;
}

// Gives 0 once the press is confirmed, the confirmation's error code if it fails, or the key's own
// word when that is not 0x9001. A caller testing for 0x9000 would miss the confirmed case.
long CUlvexSocketIns::DeleteCOSPriKey(_S_DEV_CONFIG* config, unsigned char keyNumber) {
    const unsigned char c[] = {0xE0, 0x44, 0x00, keyNumber, 0x00};
    long sw = Exec(c, sizeof c);
    if (sw != 0x9001) return sw;
    return _PressKeyConfirm(m_slotId, static_cast<unsigned int>(m_fd), config, ULVEX_CONFIRM_DELETEKEY, 6);
}

// No PIN passes through the host here: the command makes the key wait for one typed on it. As with
// the button, the end of the wait does not tell right from wrong, hence the count taken first and
// TriesRule last.
long CUlvexSocketIns::VerifyUserPin_Hip(_S_DEV_CONFIG* config) {
    unsigned char info[4];
    long sw = PinInfo(0, info);
    if (sw != 0x9000) return sw;
    const unsigned int t = info[2];
    const unsigned char c[] = {0xEB, 0x1E, 0x01, 0xE8, 0x00};
    sw = Exec(c, sizeof c);
    if (sw != 0x9001) return sw;
    uint32_t r = _WaitKeyPin(m_slotId, static_cast<unsigned int>(m_fd), config, ULVEX_HIP_VERIFY);
    if (r != 0) return static_cast<long>(r);
    return TriesRule(t);
}

// The order is fixed: the old PIN typed on the key, then the new one, then the change command,
// which carries no data, and last the button press. The try count is taken before the old PIN is
// typed, so that a miss shows in TriesRule.
long CUlvexSocketIns::ChangeUserPin_Hip(_S_DEV_CONFIG* config) {
    unsigned char info[4];
    long sw = PinInfo(0, info);
    if (sw != 0x9000) return sw;
    const unsigned int t = info[2];
    const unsigned char start[] = {0xEB, 0x1E, 0x01, 0xE8, 0x00};
    sw = Exec(start, sizeof start);
    if (sw != 0x9001) return sw;
    const unsigned int socket = static_cast<unsigned int>(m_fd);
    uint32_t r = _WaitKeyPin(m_slotId, socket, config, ULVEX_HIP_OLDPIN);
    if (r != 0) return static_cast<long>(r);
    const unsigned char next[] = {0xEB, 0x1E, 0x02, 0xE8, 0x00};
    Exec(next, sizeof next);
    r = _WaitKeyPin(m_slotId, socket, config, ULVEX_HIP_NEWPIN);
    if (r != 0) return static_cast<long>(r);
    const unsigned char change[] = {0x84, 0x24, 0x00, 0x00, 0x00};
    sw = Exec(change, sizeof change);
    if (sw != 0x9001) return sw;
    r = _PressKeyConfirm(m_slotId, socket, config, ULVEX_CONFIRM_CHANGEPIN, 6);
    if (r != 0) return static_cast<long>(r);
    return TriesRule(t);
}

long CUlvexSocketIns::InitDevPin_Hip(_S_DEV_CONFIG* config) {
    unsigned char info[4];
    long sw = PinInfo(0, info);
    if (sw != 0x9000) return sw;
    const unsigned char start[] = {0xEB, 0x1E, 0x01, 0xE8, 0x00};
    sw = Exec(start, sizeof start);
    if (sw != 0x9001) return sw;
    const unsigned int socket = static_cast<unsigned int>(m_fd);
    uint32_t r = _WaitKeyPin(m_slotId, socket, config, ULVEX_HIP_FIRSTPIN);
    if (r != 0) return static_cast<long>(r);
    const unsigned char init[] = {0xE0, 0xF0, 0x00, 0x00, 0x00};
    sw = Exec(init, sizeof init);
    if (sw != 0x9001) return sw;
    r = _PressKeyConfirm(m_slotId, socket, config, ULVEX_CONFIRM_INITDEV, 6);
    if (r != 0) return static_cast<long>(r);
    // There is no old PIN to judge, so the press settles it and TriesRule is not asked.
    return 0x9000;
}

namespace {
// The MAC of the unlock-key commands: 3DES-CBC of the command bytes and 0x80, challenge XORed
// into the first 8 when mode is not 0; 4 bytes at macOffset of the result.
void UnlockMac(const unsigned char* k, const std::vector<unsigned char>& cmd, const unsigned char* challenge,
               unsigned char mode, unsigned int macOffset, unsigned char mac[4]) {
    // out has 8 bytes more than the input because PKCS #5 adds a whole block when the input
    // already ends on one, as it does for both callers.
    CSecret m(cmd.size() + 1), out(cmd.size() + 1 + 8);
    std::memcpy(m.data(), cmd.data(), cmd.size());
    m.data()[cmd.size()] = 0x80;
    if (mode != 0)
        for (int i = 0; i < 8; ++i) m.data()[i] ^= challenge[i];
    Des2CbcEncrypt(k, m.data(), static_cast<unsigned int>(m.size()), out.data());
    // macOffset picks the last block that holds message bytes, not the padding block.
    // WriteUnlockKey has 31 command bytes, 32 with 0x80, so its block starts at 24; UnlockKey has
    // 23, then 24, so it starts at 16. A change in command length must move the offset too.
    std::memcpy(mac, out.data() + macOffset, 4);
}
}  // namespace

long CUlvexSocketIns::WriteUnlockKey(const unsigned char* data, unsigned int length, unsigned char mode) {
    const unsigned char infoCmd[] = {0x10, 0xF6, 0x01, 0x11, 0x08};
    long sw = Exec(infoCmd, sizeof infoCmd);
    if (sw != 0x9000) return sw;
    // A reply too short to hold byte 6 counts as "not the default key".
    const bool defaultKey = m_replyLength > 6 && m_reply[6] == 1;
    CSecret k(16), digest(16), d(18), crypt(32);
    Md5(data, length, digest.data());
    // The digest is the payload in both cases; this chooses the key that encrypts and MACs it.
    // While the default is in force that is the 16-byte setting, afterwards the digest itself.
    if (defaultKey) {
        std::vector<unsigned char> def = ulvex::settings::getBytes("TOKEN_UNLOCK_KEY");
        if (def.size() != 16) return ULVEX_E_BADARG;
        std::memcpy(k.data(), def.data(), 16);
        OPENSSL_cleanse(def.data(), def.size());
    } else {
        std::memcpy(k.data(), digest.data(), 16);
    }
    unsigned char challenge[8];
    sw = GetChallenge(8, challenge);
    if (sw != 0x9000) return sw;
    std::memcpy(d.data(), digest.data(), 16);
    for (int i = 0; i < 8; ++i) d.data()[i] ^= challenge[i];
    // The CRC is taken over the digest as it was before the challenge was mixed in; computing it
    // from d would give a different value.
    const uint16_t crc = UlvexCrc16(digest.data(), 16);
    d.data()[16] = static_cast<unsigned char>(crc >> 8);
    d.data()[17] = static_cast<unsigned char>(crc);
    Des2CbcEncrypt(k.data(), d.data(), 18, crypt.data());
    CApdu c(0x84, 0xD4, 0x11, 0x01);
    // The 18 bytes pad to 24, and with the 4 MAC bytes that makes the 0x1C announced here. The MAC
    // is computed over the command up to this point, so it has to be appended last.
    c.Raw({0x00, 0x00, 0x1C}).Raw(crypt.data(), 24);
    unsigned char mac[4];
    UnlockMac(k.data(), c.bytes(), challenge, mode, 24, mac);
    c.Raw(mac, 4);
    return Exec(c.data(), c.size(), true);
}

long CUlvexSocketIns::UnlockKey(const unsigned char* data, unsigned int length, unsigned char mode) {
    unsigned char challenge[8];
    long sw = GetChallenge(8, challenge);
    if (sw != 0x9000) return sw;
    CSecret k(16), block(10), crypt(24);
    Md5(data, length, k.data());
    // The plaintext is a fixed run of eight 0x30 bytes, so what proves knowledge of the data is
    // the MD5 key it is encrypted under. The CRC must be taken before the challenge is mixed in
    // below.
    std::memset(block.data(), 0x30, 8);
    const uint16_t crc = UlvexCrc16(block.data(), 8);
    for (int i = 0; i < 8; ++i) block.data()[i] ^= challenge[i];
    block.data()[8] = static_cast<unsigned char>(crc >> 8);
    block.data()[9] = static_cast<unsigned char>(crc);
    Des2CbcEncrypt(k.data(), block.data(), 10, crypt.data());
    CApdu c(0x84, 0xD4, 0x10, 0x00);
    // 10 bytes pad to 16, and 16 + 4 MAC bytes is 0x14.
    c.Raw({0x00, 0x00, 0x14}).Raw(crypt.data(), 16);
    unsigned char mac[4];
    UnlockMac(k.data(), c.bytes(), challenge, mode, 16, mac);
    c.Raw(mac, 4);
    return Exec(c.data(), c.size(), true);
}

// --- entry points

int CUlvexSocketIns::Ulvex_VerifyPin(_S_DEV_CONFIG* config, unsigned int userType, unsigned char* pin,
                                     unsigned int length) {
    if (!config) throw QBX::CQbxException(ULVEX_E_BADARG);
    // Any earlier login is dropped before the attempt, so a failure or an exception leaves the
    // flags cleared. ULVEX_LOGIN_USER is set again at the end for a user PIN; a verified key of
    // user type 1 sets no flag here.
    SetPinFlags(0);
    if (userType == 1) {
        if (VerifyKey(1, pin, length) != 0x9000) throw QBX::CQbxException(m_lastStatus);
        return 0;
    }
    // Bits 1 to 3 of quickWord must hold 2, as in 0x4 or 0x5, along with bit 1 of configFlags. The
    // pin argument is not used on this route.
    if (((config->quickWord >> 1) & 7) == 2 && (config->configFlags & 0x2))
        return Ulvex_DeviceParam(config, 111, config);
    long r = VerifyUserPin_Key(config, pin, length);
    const uint32_t u = static_cast<uint32_t>(r);
    if (u == ULVEX_E_NODEVICE || u == ULVEX_E_TIMEOUT || u == ULVEX_E_CANCELLED || (u & 0xFFFF0000u) == 0xE0E00000u)
        throw QBX::CQbxException(u);
    if (r == 0x9000) {
        SetPinFlags(ULVEX_LOGIN_USER);
        return 0;
    }
    // A status code is itself the error to report. For a plain status word or -1, m_lastStatus
    // holds the error.
    throw QBX::CQbxException(IsStatusCode(r) ? u : m_lastStatus);
}

int CUlvexSocketIns::Ulvex_ChangePin(_S_DEV_CONFIG* config, unsigned int userType, unsigned char* oldPin,
                                     unsigned int oldLength, unsigned char* newPin, unsigned int newLength) {
    if (!config) throw QBX::CQbxException(ULVEX_E_BADARG);
    if (userType == 1) {
        if (ChangeSoPin(oldPin, oldLength, newPin, newLength) != 0x9000) throw QBX::CQbxException(m_lastStatus);
        return 0;
    }
    long r = ChangeUserPin_Key(config, oldPin, oldLength, newPin, newLength);
    if (IsStatusCode(r) && (static_cast<uint32_t>(r) & 0xE0110000u)) throw QBX::CQbxException(static_cast<uint32_t>(r));
    if (r == 0x9000) return 0;
    throw QBX::CQbxException(IsStatusCode(r) ? static_cast<uint32_t>(r) : m_lastStatus);
}

int CUlvexSocketIns::Ulvex_SetPin(_S_DEV_CONFIG* config, unsigned int userType, unsigned char* oldPin,
                                  unsigned int oldLength, unsigned char* newPin, unsigned int newLength) {
    if (!config) throw QBX::CQbxException(ULVEX_E_BADARG);
    // For user type 1 this is the same operation as in Ulvex_ChangePin; the RSA route is for the
    // user PIN, and its old PIN may be empty.
    long r = userType == 1 ? ChangeSoPin(oldPin, oldLength, newPin, newLength)
                           : SetUserPinRSA(config, oldPin, oldLength, newPin, newLength);
    if (r == 0x9000) return 0;
    throw QBX::CQbxException(IsStatusCode(r) ? static_cast<uint32_t>(r) : m_lastStatus);
}

int CUlvexSocketIns::Ulvex_ReloadPin(unsigned int slot, unsigned char* soPin, unsigned int soLength,
                                     unsigned char* newPin, unsigned int newLength) {
    (void)slot;
    if (ReloadUserPin(soPin, soLength, newPin, newLength) != 0x9000) throw QBX::CQbxException(m_lastStatus);
    return 0;
}

// Errors leave in two ways: bad arguments and failed decryption are returned, while a failed key
// check or button press is thrown. Callers have to handle both.
int CUlvexSocketIns::Ulvex_InitDevice(_S_DEV_CONFIG* config, _S_DEV_INITINFO* info) {
    if (!config || !info) return ULVEX_E_BADARG;
    if (config->configFlags & (1u << 11)) {
        long sw;
        if (info->secondKey) {
            // secondKey has no length of its own, so it must point to 16 readable bytes.
            sw = VerifyKey((config->configFlags & (1u << 12)) ? 1 : 0, info->secondKey, 16);
        } else {
            // With bit 16 of flags clear, an overlong admin key is returned as a bad argument;
            // with it set, the key reaches FillKey16, which throws for the same length.
            if (!(info->flags & (1u << 16)) && info->adminKeyLength > 16) return ULVEX_E_BADARG;
            sw = VerifyKey(1, info->adminKey, info->adminKeyLength);
        }
        if (sw != 0x9000) throw QBX::CQbxException(m_lastStatus);
    }
    if (!info->data && info->dataLength) return ULVEX_E_BADARG;
    CSecret data(info->data, info->dataLength);
    unsigned int length = info->dataLength;
    // Only a top hex digit of F passes this test. The data is decrypted in place and length is
    // replaced by the plaintext length, so the buffer's own size must not be used afterwards.
    if (info->flags >= 0xF0000000u) {
        uint32_t r = CICUDes::QELB_3DesDec(data.data(), length, data.data(), &length);
        if (r != 0) return static_cast<int>(r);
    }
    // Keeps the top hex digit: flags of 0xE0010000 give mode 0xE0000000, which selects the 4-to-1
    // decoding. Data decrypted above arrives with 0xF0000000 and is taken as it is.
    long r = InitDevRSA(config, info->matrixKey, data.data(), length, info->flags & 0xF0000000u);
    if (r == -1) return static_cast<int>(m_lastStatus);
    // A status code passes through unchanged; a status word is translated by SwStatus first.
    return r == 0 ? 0 : static_cast<int>(IsStatusCode(r) ? r : SwStatus(static_cast<uint32_t>(r)));
}
