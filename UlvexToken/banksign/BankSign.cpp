// The bank-signature sequence on the key and its button confirmation with glyph service.
#include "BankSign.h"

#include <openssl/crypto.h>

#include <cstring>
#include <vector>

#include "BankSignHash.h"
#include "FontMapSend.h"
#include "HVRException.h"
#include "LoadFontMap.h"
#include "PressKeyConfirm.h"
#include "QbxException.h"
#include "SlotAutoConnectAndLock.h"
#include "TokenTrace.h"
#include "UlvexPinpad.h"
#include "UlvexSocketIns.h"
#include "UlvexStatus.h"

using namespace Ulvex;

namespace {

const char kSource[] = "UlvexToken/UlvexSocket";

// The PIN pad takes every callback through the three-argument pointer type and calls the
// signature dialog's nine-argument form for types 201 to 299.
PinpadConfirmFn SignCallbackAsConfirm() {
    // The result fits a call with type 201 to 299, such as 204. Called with three arguments, the
    // callback would read six more that were not passed.
    return reinterpret_cast<PinpadConfirmFn>(reinterpret_cast<void (*)()>(&X_ButtonCoordinate_J5_6_Series));
}

}  // namespace

unsigned char X_GetFPKVer(CUlvexSocketIns& conn) {
    static const unsigned char c[] = {0xFC, 0xE1, 0x00, 0x00, 0x00};
    // The version is the second reply byte, so a reply of one byte counts as no version, just as a
    // failed status does.
    if (conn.Exec(c, sizeof c) != 0x9000 || conn.ReplyLength() < 2) return 0;
    return conn.Reply()[1];
}

signed char X_GetOutFontFlag(CUlvexSocketIns& conn) {
    static const unsigned char c[] = {0xF0, 0xF8, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00};
    static const unsigned char expected[8] = {0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00};
    if (conn.Exec(c, sizeof c) != 0x9000 || conn.ReplyLength() < 9) return 0;
    // The ninth byte counts as the flag when the eight bytes before it match exactly; a ninth byte
    // other than 0x01 gives 0 as well.
    return std::memcmp(conn.Reply(), expected, 8) == 0 && conn.Reply()[8] == 0x01 ? 1 : 0;
}

uint32_t Ulvex_GetPinPadData(CUlvexSocketIns& conn, _S_DEV_CONFIG* config, _S_DEV_SIGN_HASH* hash, char* text,
                             _S_QELB_PINPADDATA* block) {
    (void)hash;
    std::memset(block, 0, sizeof *block);
    block->timeout = 900000;
    // Both pointers borrow the caller's text buffer, which therefore has to outlive the block.
    block->displayText = text;
    block->highlightText = text;
    try {
        unsigned char value = 0;
        conn.Ulvex_DeviceParam(config, 24, &value);
        block->encoding = value;
        // X_ButtonSign_QELB later derives isUtf8 from this field, so these reads have to come
        // before the confirmation.
        config->encoding = value;
        // Cleared so that a read that leaves it untouched cannot pass the encoding on as the
        // language.
        value = 0;
        conn.Ulvex_DeviceParam(config, 23, &value);
        block->langIndex = value;
        config->language = value;
    } catch (const QBX::CQbxException& e) {
        // An exception carrying code 0 becomes ULVEX_E_FAIL, since the caller takes 0 for success.
        // Exceptions of unrelated types are not caught here.
        return e.GetCode() ? e.GetCode() : ULVEX_E_FAIL;
    }
    return 0;
}

extern "C" uint32_t X_ButtonCoordinate_J5_6_Series(uint32_t socket, unsigned char* question, uint32_t length,
                                                   unsigned char fpkVer, signed char isUtf8, unsigned char* keyAnswer,
                                                   uint32_t& keyAnswerLength, unsigned char* fontMap,
                                                   uint32_t fontMapLength) {
    QBX_TRACE_SCOPE(scope, g_TokenTrace, 3, "X_ButtonCoordinate_J5_6_Series begin");
    try {
        if (keyAnswerLength != 0) {
            // A glyph request from the key's last answer: served once, whatever the outcome.
            const uint32_t requestLength = keyAnswerLength;
            // The length doubles as the pending mark, so it is cleared before the first return
            // below; the copy keeps the size for sending.
            keyAnswerLength = 0;
            if (keyAnswer == nullptr || fontMap == nullptr || fontMapLength == 0) return ULVEX_E_FAIL;
            const uint32_t sent = X_SendFontMap(socket, fpkVer, isUtf8, keyAnswer, requestLength, fontMap, fontMapLength);
            if (sent == FONTMAP_KEY_LOST) return ULVEX_KEY_LOST;
            if (sent != 0) return ULVEX_E_FAIL;
        }
        // Checked after the glyph service, so a call without a question still delivers pending
        // glyphs and then asks for another poll.
        if (question == nullptr || length == 0) return ULVEX_WAIT_BUTTON;
        CUlvexSocketIns conn(socket);
        long sw;
        // The first question byte selects the key command: 1 and 7 each poll with their own
        // command, 0x81 sends a stop whose status is ignored, and other values send nothing. The
        // last two cases report that the button is still awaited.
        if (question[0] == 1) {
            static const unsigned char poll[] = {0xFD, 0x00, 0x00, 0x00, 0x00};
            sw = conn.Exec(poll, sizeof poll);
        } else if (question[0] == 7) {
            static const unsigned char poll[] = {0xEB, 0x1E, 0x01, 0xE4, 0x04};
            sw = conn.Exec(poll, sizeof poll);
        } else if (question[0] == 0x81) {
            static const unsigned char stop[] = {0xFD, 0x00, 0x00, 0xDA, 0x00};
            conn.Exec(stop, sizeof stop);
            return ULVEX_WAIT_BUTTON;
        } else {
            return ULVEX_WAIT_BUTTON;
        }
        // A negative value is no status word from the key, so it is sorted out before MapKeyPoll
        // sees it.
        if (sw < 0) return ULVEX_KEY_LOST;
        // The caller's answer buffer is a connection reply buffer of the same capacity.
        if (keyAnswer != nullptr && conn.ReplyLength() <= ULVEX_REPLY_CAPACITY) {
            // Storing the answer arms the next poll: after a reply of 34 data bytes
            // keyAnswerLength is 34, and the next call takes those bytes as a glyph request. An
            // empty reply leaves 0 and requests nothing.
            std::memcpy(keyAnswer, conn.Reply(), conn.ReplyLength());
            keyAnswerLength = conn.ReplyLength();
        }
        return MapKeyPoll(sw, false);
    } catch (...) {
        // Inside the PIN pad's dialog loop: a failed exchange means the connection or the key is gone.
        return ULVEX_KEY_LOST;
    }
}

uint32_t X_ButtonSign_QELB(unsigned int slot, unsigned int socket, _S_DEV_CONFIG* config, CUlvexSocketIns* connection,
                           unsigned char fpkVer, unsigned char* pinpadData, unsigned int pinpadDataSize) {
    QBX_TRACE_SCOPE(scope, g_TokenTrace, 3, "X_ButtonSign_VARNO begin");
    uint32_t answer;
    {
        // Declared before the pad and so destroyed after it, because the pad's block points into
        // the font image. The inner block ends both before MapConfirmAnswer uses the socket.
        CLoadFontMap font;
        if (!font.IsUsable()) return ULVEX_E_FAIL;
        CUlvexPinpad pad;
        tagPADPARAM& p = pad.m_param;
        // The two caller bytes get these values just where the pad's constructor left them 0.
        if (p.caller0C == 0) p.caller0C = 108;
        if (p.caller0D == 0) p.caller0D = 32;
        p.field14 = 50;
        p.useType = PAD_CONFIRM_SIGNINFO;
        p.slotId = slot;
        // 0xBC - 0xAC is 16, so the size fills bytes 16 to 19 of unusedAC, directly before
        // signInfo at 0xC0.
        std::memcpy(p.unusedAC + (0xBC - 0xAC), &pinpadDataSize, 4);
        p.signInfo = pinpadData;
        // The dialog works on the connection's own reply buffer, so a further command on that
        // connection would overwrite a pending glyph request. Without a connection, the null
        // buffer and zero length mean that no request is pending.
        p.insRecv = connection ? connection->Reply() : nullptr;
        p.insRecvLength = connection ? connection->ReplyLength() : 0;
        p.fontMap = font.Image();
        p.fontMapLength = font.Length();
        p.fpkVer = fpkVer;
        p.isUtf8 = config && config->encoding == 1 ? 1 : 0;
        // A library or entry point that could not be loaded ends as ULVEX_E_FAIL, which goes
        // through the same mapping as a dialog answer.
        answer = pad.m_Pinpad_CreateKeyEx
                     ? pad.m_Pinpad_CreateKeyEx(socket, SignCallbackAsConfirm(),
                                                nullptr, &p, PAD_CONFIRM_SIGNINFO)
                     : ULVEX_E_FAIL;
    }
    const uint32_t result = MapConfirmAnswer(socket, answer);
    QBX_TRACE(g_TokenTrace, 3, "X_ButtonSign_VARNO end, err:%08X", result);
    return result;
}

int RsaSignVarno(CUlvexSocketIns& conn, _S_DEV_CONFIG* config, _S_DEV_SIGN_HASH* hash, ButtonSignFn confirm) {
    if (hash == nullptr || config == nullptr) throw CHVRException(ULVEX_E_BADARG, "Ulvex_RsaSign_VARNO Failed!", kSource, "Ulvex_RsaSign_varno", __LINE__);
    // A null signature buffer is a size query: 256 is reported and no command is sent to the key.
    if (hash->pSign == nullptr) {
        hash->ulSignLen = 256;
        return 0;
    }
    QBX_TRACE(g_TokenTrace, 6, "Ulvex_RsaSign_VARNO begin");
    unsigned char fpkVer = X_GetFPKVer(conn);
    // The outside-font flag travels as bit 0x10 of the version byte: version 0x03 with the flag
    // set becomes 0x13.
    if (X_GetOutFontFlag(conn) == 1) fpkVer |= 0x10;

    _S_QELB_PINPADDATA block;
    // The block keeps two pointers into this buffer, so it has to live until the confirmation has
    // returned.
    std::vector<char> text(QELB_TEXT_ROOM, 0);
    const uint32_t r = Ulvex_GetPinPadData(conn, config, hash, text.data(), &block);
    if (r != 0) {
        QBX_TRACE(g_TokenTrace, 6, "Ulvex_RsaSign_VARNO end, mse ulRet:%08X\n", r);
        throw CHVRException(r, "Ulvex_GetPinPadData Error!", kSource, "Ulvex_RsaSign_varno", __LINE__);
    }

    std::vector<unsigned char> command;
    if (!X_GetSignData(*hash, command)) {
        QBX_TRACE(g_TokenTrace, 6, "Ulvex_RsaSign_VARNO end, mse err:%08X\n", ULVEX_E_BADARG);
        throw CHVRException(ULVEX_E_BADARG, "Ulvex_RsaSign_VARNO Failed!", kSource, "Ulvex_RsaSign_varno", __LINE__);
    }
    long sw;
    try {
        sw = conn.Exec(command.data(), static_cast<unsigned int>(command.size()));
    } catch (...) {
        // The command carries the chaining state and the remaining text, so it is wiped on this
        // path as well before the exception goes on.
        OPENSSL_cleanse(command.data(), command.size());
        throw;
    }
    OPENSSL_cleanse(command.data(), command.size());
    // Here 0x9001 is the status that leads on to the confirmation; even 0x9000 ends the sequence
    // as a failure.
    if (sw != 0x9001) {
        QBX_TRACE(g_TokenTrace, 6, "Ulvex_RsaSign_VARNO end, mse err:%08X\n", conn.GetLastStatus());
        throw CHVRException(conn.GetLastStatus(), "Ulvex_RsaSign_VARNO Failed!", kSource, "Ulvex_RsaSign_varno", __LINE__);
    }

    // Has to run between the sign command and the fetch, on the same connection. The reply buffer
    // is lent to the dialog, so the signature is read by a new command afterwards.
    const uint32_t confirmed = confirm(conn.GetSlotID(), static_cast<unsigned int>(conn.GetSocketID()), config, &conn,
                                       fpkVer, reinterpret_cast<unsigned char*>(&block), sizeof block);
    if (confirmed != 0)
        throw CHVRException(confirmed, "X_ButtonSign_QELB Failed!", kSource, "Ulvex_RsaSign_varno", __LINE__);

    static const unsigned char fetch[] = {0xE0, 0x2A, 0xEE, 0x9A, 0x00};
    if (conn.Exec(fetch, sizeof fetch) != 0x9000) {
        QBX_TRACE(g_TokenTrace, 6, "Ulvex_RsaSign_VARNO end, sign err:%08X\n", conn.GetLastStatus());
        throw CHVRException(conn.GetLastStatus(), "Ulvex_RsaSign_VARNO Failed!", kSource, "Ulvex_RsaSign_varno", __LINE__);
    }
    if (conn.ReplyLength() > hash->ulSignLen) {
        // The caller's buffer cannot take the signature: its needed length goes back, nothing is written.
        hash->ulSignLen = conn.ReplyLength();
        throw CHVRException(ULVEX_E_BADARG, "Ulvex_RsaSign_VARNO Failed!", kSource, "Ulvex_RsaSign_varno", __LINE__);
    }
    // The check above guarantees the room: a reply of 256 bytes needs ulSignLen to be at least 256
    // on entry.
    std::memcpy(hash->pSign, conn.Reply(), conn.ReplyLength());
    hash->ulSignLen = conn.ReplyLength();
    QBX_TRACE(g_TokenTrace, 6, "Ulvex_RsaSign_VARNO end, err:%08X\n", 0u);
    return 0;
}

int CUlvexSocketIns::Ulvex_RsaSign_varno(_S_DEV_CONFIG* config, _S_DEV_SIGN_HASH* hash) {
    return RsaSignVarno(*this, config, hash, X_ButtonSign_QELB);
}

extern "C" uint32_t UlvexT_RsaSign_varno(int slot, _S_DEV_SIGN_PARAM* request) {
    // The text and the hash flag are checked before a connection exists, so a request that fails
    // here does not reach the key.
    if (request == nullptr || FindDisplayList(request->pData, request->ulDataLen) < 0) return ULVEX_E_BADARG;
    unsigned int stateLength = 0;
    if (X_GetHashID(request->ulHashFlag, &stateLength) == 0x00) return ULVEX_E_BADARG;
    QBX_TRACE(g_TokenTrace, 6, "begin, KeyID:%08X, AlgType:%08X, KeyPairType:%08X", request->ulKeyID,
              request->ulAlgType, request->ulKeyPairType);
    CUlvexSocketIns conn;
    // Declared after conn and so destroyed first, while the connection it refers to still exists.
    CSlotAutoConnectAndLock scope(&conn, static_cast<unsigned int>(slot));
    _S_DEV_CONFIG config;
    std::memset(&config, 0, sizeof config);
    conn.Ulvex_LoadConfig(&config, static_cast<unsigned int>(slot));
    if (request->ulKeyPairType != 1) return ULVEX_E_BADARG;
    // Owns the state and the remaining text that handOver merely points to, so it must stay in
    // scope until the signing call returns.
    CBankSignHash hash;
    const uint32_t prepared = hash.Prepare(*request);
    if (prepared != 0) return prepared;
    _S_DEV_SIGN_HASH handOver = hash.HandOver(*request);
    const int result = conn.Ulvex_RsaSign_varno(&config, &handOver);
    // The sequence changes the length in the hand-over copy, so it is copied back; for a size
    // query the request receives 256 this way.
    request->ulSignLen = handOver.ulSignLen;
    return static_cast<uint32_t>(result);
}
