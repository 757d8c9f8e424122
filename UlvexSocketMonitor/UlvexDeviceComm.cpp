/*
 * Opens a key on the USB bus, picks a transport by its interface class and exchanges commands with
 * it. A caller connects first; from then on Execute sends a command plain or, once
 * StartEncryptSession has agreed a session key, inside an encrypted envelope that itself travels
 * through Execute_Plain. The file and device-information commands are built on Execute, so they
 * work in both modes. They share one command buffer, overwritten by the next exchange that uses
 * it, and one last status, which tells a key's answer from a channel failure. Connecting, closing
 * or destroying the transport ends the session and wipes its key.
 */
#include "UlvexDeviceComm.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include "ApduTrace.h"
#include "DevName.h"
#include "DevSockTrace.h"
#include "OsslCipher.h"
#include "OsslRsa.h"
#include "UlvexBotDevice.h"
#include "UlvexCCIDDevice.h"
#include "UlvexHIDDevice.h"

namespace {

constexpr unsigned kUsbClassHid = 3;
constexpr unsigned kUsbClassMassStorage = 8;
constexpr unsigned kUsbClassCcid = 11;
constexpr unsigned kRsaBlock = 128;  // the handshake's Lc 0x82 = 1B 00 + a 1024-bit block
constexpr unsigned kDevInfoMinLength = 77;  // the highest byte read is 76
constexpr unsigned kReadStepDown = 238, kWriteStepDown = 235;
constexpr unsigned kEnvelopeHeader = 7;
constexpr uint32_t kSwOk = 0x9000, kSwSecurity = 0x6982;

std::atomic<unsigned> g_massStorageReleases{0};

// A buffer that is wiped when it goes: it may hold plaintext of the session.
struct SecretBytes {
    explicit SecretBytes(size_t n) : bytes(n) {}
    // OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
    // away.
    ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    unsigned char* data() { return bytes.data(); }
    size_t size() const { return bytes.size(); }
    std::vector<unsigned char> bytes;
};

uint32_t sessionCipher(uint8_t keyType) { return keyType ? OSSL_AES128_ECB : OSSL_DES_ECB; }

}  // namespace

CUlvexDeviceComm::CUlvexDeviceComm()
    : m_pDevice(nullptr),
      m_i64LastStatus(0),
      m_cmdBuff(),
      m_u32CmdLen(kCommandBufferSize),
      m_u8BuffSize(0),
      m_bEncrypted(false),
      m_bSessionStarted(false),
      m_u8Kid(0),
      m_u8KeyType(0),
      m_sessionKey() {}

CUlvexDeviceComm::~CUlvexDeviceComm() {
    // DestroyDevice returns early without a transport, so EndSession follows to wipe the session
    // key in that case too.
    DestroyDevice();
    EndSession();
}

void CUlvexDeviceComm::ReleaseMassStorageDriver() {
    g_massStorageReleases++;
    QBX_TRACE(g_DevSockTrace, 5, "mass-storage driver: released by the interface's kernel-driver detach\n");
}

unsigned CUlvexDeviceComm::MassStorageReleases() { return g_massStorageReleases.load(); }

// Forgets the session on this side and sends nothing to the key; from here Execute sends plain
// commands. It may be called again without a session.
void CUlvexDeviceComm::EndSession() {
    m_bEncrypted = false;
    m_bSessionStarted = false;
    m_u8Kid = 0;
    m_u8KeyType = 0;
    OPENSSL_cleanse(m_sessionKey, sizeof m_sessionKey);
}

uint32_t CUlvexDeviceComm::CreateAndOpenDevice(const QBX::CStringT& name) {
    const uint32_t hr = CreateDevice(name);
    if (hr != 0) QBX_TRACE(g_DevSockTrace, 5, "CreateDevice error hr:%x\n", hr);
    return hr;
}

uint32_t CUlvexDeviceComm::CreateDevice(const QBX::CStringT& name) {
    QBX_TRACE_SCOPE(trace, g_DevSockTrace, 6, "CUlvexDeviceComm::CreateDevice");
    if (name.IsEmpty()) {
        QBX_TRACE(g_DevSockTrace, 5, "m_deviceBase == NULL || strDevName.IsEmpty()\n");
        return kErrFail;
    }
    QBX_TRACE(g_DevSockTrace, 6, "libusb_init begin\n");
    libusb_context* context = nullptr;
    int rv = libusb_init(&context);
    QBX_TRACE(g_DevSockTrace, 6, "libusb_init end\n");
    if (rv != 0) {
        QBX_TRACE(g_DevSockTrace, 6, "failed to libusb_init, hr = %d\n", rv);
        return static_cast<uint32_t>(rv);
    }
    libusb_device** list = nullptr;
    // A negative count is an error and leaves no list: the loop then does not run, and the list is
    // freed below just for count >= 0.
    const ssize_t count = libusb_get_device_list(context, &list);
    libusb_device* match = nullptr;
    for (ssize_t i = 0; i < count && !match; i++) {
        libusb_device_descriptor descriptor;
        rv = libusb_get_device_descriptor(list[i], &descriptor);
        if (rv != 0) {
            QBX_TRACE(g_DevSockTrace, 6, "failed to get device descriptor\n");
            QBX_TRACE(g_DevSockTrace, 6,
                      "<<<<<<<<<<<<<<<   libusb_get_device_descriptor:  error:%d >>>>>>>>>>>>>>>>\n", rv);
            continue;
        }
        if (descriptor.idVendor != ULVEX_VENDOR_ID) continue;
        QBX::CStringT found;
        GetDevName(list[i], &descriptor, found);
        // match is borrowed from the list, so the list has to outlive ConnectDevice.
        if (std::strcmp(found, name) == 0) match = list[i];
    }
    if (!match) {
        QBX_TRACE(g_DevSockTrace, 6, "Libusb failed to find device!!!b\n");
        if (count >= 0) libusb_free_device_list(list, 1);
        libusb_exit(context);
        return kErrNoDevice;
    }
    const uint32_t hr = ConnectDevice(match, context, name);
    libusb_free_device_list(list, 1);
    // A connected transport ends the context when it disconnects; otherwise it is ours to end.
    if (!IsConnected()) libusb_exit(context);
    return hr;
}

uint32_t CUlvexDeviceComm::OpenDevice(libusb_device* device, const QBX::CStringT& name) {
    QBX_TRACE_SCOPE(trace, g_DevSockTrace, 6, "CUlvexDeviceComm::OpenDevice");
    if (!device) return kErrNoDevice;
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(device, &descriptor) != 0 || descriptor.idVendor != ULVEX_VENDOR_ID)
        return kErrNoDevice;
    QBX::CStringT found;
    GetDevName(device, &descriptor, found);
    if (name.IsEmpty() || std::strcmp(found, name) != 0) return kErrNoDevice;
    return ConnectDevice(device, nullptr, name);
}

// The old transport and session go first, and the zeroed buffer size makes InPieces ask the new
// key for its own. On failure no transport is left, so IsConnected is false and CreateDevice can
// tell that the context is still its own to end.
uint32_t CUlvexDeviceComm::ConnectDevice(libusb_device* device, libusb_context* context, const QBX::CStringT& name) {
    if (m_pDevice) DestroyDevice();
    EndSession();
    m_u8BuffSize = 0;

    libusb_config_descriptor* config = nullptr;
    const int rv = libusb_get_config_descriptor(device, 0, &config);
    // The counts are tested before element [0] of either array is read; a descriptor that fails
    // them still has to be freed.
    if (rv != 0 || !config || config->bNumInterfaces < 1 || config->interface[0].num_altsetting < 1) {
        QBX_TRACE(g_DevSockTrace, 6, "failed to libusb_get_active_config_descriptor, hr = %d\n", rv);
        if (config) libusb_free_config_descriptor(config);
        return kErrNoDevice;
    }
    const unsigned usbClass = config->interface[0].altsetting[0].bInterfaceClass;
    libusb_free_config_descriptor(config);

    switch (usbClass) {
    case kUsbClassHid:
        m_pDevice = new CUlvexHIDDevice();
        break;
    case kUsbClassCcid:
        m_pDevice = new CUlvexCCIDDevice();
        break;
    case kUsbClassMassStorage:
        ReleaseMassStorageDriver();
        m_pDevice = new CUlvexBotDevice();
        break;
    default:
        QBX_TRACE(g_DevSockTrace, 5, "m_deviceBase == NULL || strDevName.IsEmpty()\n");
        return kErrFail;
    }
    m_strDevName = name;
    const int hr = m_pDevice->Connect(device, context);
    if (hr != 0) {
        delete m_pDevice;
        m_pDevice = nullptr;
    }
    // A negative transport code comes back in unsigned form, -4 as 0xFFFFFFFC.
    return static_cast<uint32_t>(hr);
}

uint32_t CUlvexDeviceComm::CloseDevice() {
    if (!m_pDevice) return kErrFail;
    EndSession();
    return static_cast<uint32_t>(m_pDevice->Disconnect());
}

uint32_t CUlvexDeviceComm::DestroyDevice() {
    if (!m_pDevice) return kErrFail;
    EndSession();
    if (m_pDevice->isConnected()) m_pDevice->Disconnect();
    delete m_pDevice;
    m_pDevice = nullptr;
    return 0;
}

uint32_t CUlvexDeviceComm::Execute(const unsigned char* command, unsigned int length, unsigned char* response,
                                   unsigned int* responseLength) {
    if (m_bEncrypted) return Execute_Encrypt(command, length, response, responseLength);
    return Execute_Plain(command, length, response, responseLength);
}

uint32_t CUlvexDeviceComm::Execute_Plain(const unsigned char* command, unsigned int length) {
    // The length is capacity in and data length out, so what the last reply left there has to be
    // replaced before each exchange.
    m_u32CmdLen = kCommandBufferSize;
    return Execute_Plain(command, length, m_cmdBuff, &m_u32CmdLen);
}

// Sends the command as it is and splits the reply: for 01 02 90 00 the length drops from 4 to 2,
// the result is 0x9000 and the last status 0xE0E09000. The status word bytes stay in response
// behind the data. StartEncryptSession and Execute_Encrypt call this directly, since what they
// send must not be enveloped again.
uint32_t CUlvexDeviceComm::Execute_Plain(const unsigned char* command, unsigned int length, unsigned char* response,
                                         unsigned int* responseLength) {
    if (!IsConnected() || !response || !responseLength) {
        m_i64LastStatus = kErrFail;
        return kExecFail;
    }
    const int rv = m_pDevice->Transmit(const_cast<unsigned char*>(command), length, response, responseLength);
    if (rv != 0) {
        // Stored signed in 64 bits: a transport's -4 stays negative, which is what ErrorReplyCode
        // compares with.
        m_i64LastStatus = rv;
        *responseLength = 0;
        return kExecFail;
    }
    if (*responseLength < 2) {
        // Gives 0xE0DFFFFF, whose upper half differs from that of kStatusKey, so TCPExecute does
        // not take it for an answer of the key.
        m_i64LastStatus = int64_t(kStatusKey) - 1;
        *responseLength = 0;
        return kExecFail;
    }
    *responseLength -= 2;
    const uint32_t sw = (uint32_t(response[*responseLength]) << 8) | response[*responseLength + 1];
    m_i64LastStatus = kStatusKey + sw;
    return sw;
}

// Encrypts the whole command into the body of an E0 FE command, sends that plain, then decrypts
// the reply. Two status words come back: the outer one, for the envelope, is removed by
// Execute_Plain; the inner one, at the end of the plaintext, answers the wrapped command.
uint32_t CUlvexDeviceComm::Execute_Encrypt(const unsigned char* command, unsigned int length, unsigned char* response,
                                           unsigned int* responseLength) {
    QBX_TRACE_SCOPE(trace, g_DevSockTrace, 5, "Execute_Encrypt Plain");
    TraceCommand(g_DevSockTrace, 5, "Execute_Encrypt Plain send", command, length);
    if (!response || !responseLength) {
        m_i64LastStatus = kErrFail;
        return kExecFail;
    }
    // Kept aside because the length is zeroed at once, so that an early return reports no data.
    const unsigned capacity = *responseLength;
    *responseLength = 0;
    const int cipher = int(sessionCipher(m_u8KeyType));

    // The ciphertext goes into its own buffer, with room for the padding block.
    SecretBytes out(size_t(kEnvelopeHeader) + length + 16);
    std::memcpy(out.data() + kEnvelopeHeader, command, length);
    const int sealed = ALG_Encrypt(out.data() + kEnvelopeHeader, int(length), m_sessionKey, cipher);
    if (sealed <= 0 || kEnvelopeHeader + unsigned(sealed) > kMaxEnvelope) {
        m_i64LastStatus = kErrFail;
        return kExecFail;
    }
    // m_u8Kid is the id the key gave in the handshake; the last two bytes are the ciphertext
    // length, high byte first: 272 bytes give 01 10.
    const unsigned char header[kEnvelopeHeader] = {0xE0, 0xFE, 0x00, m_u8Kid, 0x00, uint8_t(sealed >> 8),
                                                   uint8_t(sealed)};
    std::memcpy(out.data(), header, kEnvelopeHeader);

    // The reply holds the data and inner status word, padded, and the outer status word.
    SecretBytes in(size_t(capacity) + 32);
    unsigned inLength = unsigned(in.size());
    const uint32_t sw = Execute_Plain(out.data(), kEnvelopeHeader + unsigned(sealed), in.data(), &inLength);
    // Execute_Plain has taken off the outer status word, so whole cipher blocks must remain; 8 is
    // the DES block, and the AES block of 16 is a multiple of it.
    if (sw != kSwOk || inLength < 8 || inLength % 8 != 0) {
        // An outer refusal is recorded as a channel failure: 6982 is returned, but TCPExecute then
        // replies 00 00 69 82 FF FF and not with a bare status word.
        if (sw != kExecFail) m_i64LastStatus = kErrFail;  // a transport failure keeps its own code
        QBX_TRACE(g_DevSockTrace, 5, "Execute_Encrypt error,sw=%x\n", sw);
        return sw;
    }
    const int opened = ALG_Decrypt(in.data(), int(inLength), m_sessionKey, cipher);
    if (opened < 0) {
        m_i64LastStatus = kErrFail;
        return kExecFail;
    }
    TraceReply(g_DevSockTrace, 5, "Execute_Encrypt Plain recv", in.data(), unsigned(opened));
    unsigned data = unsigned(opened);
    uint32_t inner = kSwOk;
    if (data >= 2) {
        data -= 2;
        inner = (uint32_t(in.data()[data]) << 8) | in.data()[data + 1];
    }
    // in has 32 bytes more than the caller's buffer, so the plaintext can be too long for it.
    // Keeping room for the status word lets TCPExecute write it back behind the data.
    if (data + 2 > capacity) {  // the caller's buffer holds data and status word
        m_i64LastStatus = kErrFail;
        return kExecFail;
    }
    std::memcpy(response, in.data(), data);
    *responseLength = data;
    m_i64LastStatus = kStatusKey + inner;
    return inner;
}

uint32_t CUlvexDeviceComm::TCPExecute(const unsigned char* command, unsigned int length, unsigned char* reply,
                                      unsigned int* replyLength) {
    unsigned n = *replyLength;
    const uint32_t result = Execute(command, length, reply, &n);
    // The upper half 0xE0E0 marks an answer from the key, whatever its status word. Data 01 02
    // with 9000 goes out as 01 02 90 00.
    if ((uint32_t(m_i64LastStatus) >> 16) == (kStatusKey >> 16)) {
        reply[n] = uint8_t(result >> 8);
        reply[n + 1] = uint8_t(result);
        *replyLength = n + 2;
        return result;
    }
    // A pulled key (last status -4) gives 80 10 00 2E FF FF, another transport failure FF FF FF FF
    // FF FF. The caller still gets Execute's own result.
    const uint32_t code = ErrorReplyCode(result);
    const unsigned char error[6] = {uint8_t(code >> 24), uint8_t(code >> 16), uint8_t(code >> 8), uint8_t(code),
                                    0xFF, 0xFF};
    std::memcpy(reply, error, sizeof error);
    *replyLength = sizeof error;
    return result;
}

uint32_t CUlvexDeviceComm::GenLocalRandKey(unsigned char* key16) {
    return RAND_bytes(key16, 16) == 1 ? 0u : uint32_t(kErrFail);
}

// Agrees on a session key: reads the key's RSA public key, sends 16 random bytes encrypted under
// it, and uses the same bytes to unwrap the session key in the reply. Success is 0x9000 and not 0,
// unlike SelectFile or ReadBin.
uint32_t CUlvexDeviceComm::StartEncryptSession() {
    unsigned char local[16];
    if (GenLocalRandKey(local) != 0) return kErrFail;
    // Runs on each return below, since whoever has local can unwrap the session key.
    struct Wipe {
        unsigned char* p;
        ~Wipe() { OPENSSL_cleanse(p, 16); }
    } wipeLocal{local};

    static const unsigned char getModulus[] = {0xE0, 0xB4, 0x01, 0x1B, 0x02, 0x20, 0x00};
    static const unsigned char getExponent[] = {0xE0, 0xB4, 0x02, 0x1B, 0x02, 0x20, 0x00};
    unsigned char modulus[256], exponent[256];
    unsigned modulusLength = sizeof modulus, exponentLength = sizeof exponent;
    uint32_t sw = Execute_Plain(getModulus, sizeof getModulus, modulus, &modulusLength);
    if (sw != kSwOk) return sw;
    sw = Execute_Plain(getExponent, sizeof getExponent, exponent, &exponentLength);
    if (sw != kSwOk) return sw;
    // The command below has room for a 128-byte block, so another modulus size is refused; the
    // exponent may have any length above zero.
    if (modulusLength != kRsaBlock || exponentLength == 0) {
        QBX_TRACE(g_DevSockTrace, 3, "StartEncryptSession: RSA key of %u bits, 1024 expected\n", modulusLength * 8);
        return kErrFail;
    }

    QBX_TRACE(g_DevSockTrace, 5, "StartEncryptSession 222!!!\n");
    unsigned char command[7 + kRsaBlock] = {0xE0, 0xFD, 0x00, 0x00, 0x82, 0x1B, 0x00};
    const int blockLength = Ossl_RsaPublic_crypt(modulus, int(modulusLength), exponent, int(exponentLength), local, 16,
                                                 command + 7, RSA_PKCS1_PADDING);
    if (blockLength < 0) {
        QBX_TRACE(g_DevSockTrace, 5, "Ossl_RsaPublic_crypt nResultLen:%x!!!\n", blockLength);
        return uint32_t(blockLength);
    }
    if (unsigned(blockLength) != kRsaBlock) return kErrFail;

    // Any E0 FD ends the key's current session.
    EndSession();
    // The reply goes to the command buffer: key id, key type, then the 16-byte wrapped session
    // key.
    sw = Execute_Plain(command, sizeof command);
    if (sw != kSwOk) {
        QBX_TRACE(g_DevSockTrace, 5, "StartEncryptSession u32Status:%x!!!\n", sw);
        return sw;
    }
    if (m_u32CmdLen != 2 + 16) {
        QBX_TRACE(g_DevSockTrace, 3, "StartEncryptSession: session-key reply of %u bytes, 18 expected\n", m_u32CmdLen);
        OPENSSL_cleanse(m_cmdBuff, sizeof m_cmdBuff);
        return kErrFail;
    }
    const uint8_t kid = m_cmdBuff[0], type = m_cmdBuff[1];
    QBX_TRACE(g_DevSockTrace, 5, "StartEncryptSession Kid=%d,type=%d!!!\n", kid, type);
    unsigned char* wrapped = m_cmdBuff + 2;
    // Decrypts in place, so from here the command buffer holds the session key itself and is wiped
    // on both ways out. Padding is off because the 16 bytes are whole blocks with no filler.
    const int unwrapped = ALG_Decrypt(wrapped, 16, local, int(unsigned(type ? OSSL_AES128_ECB : OSSL_DES2_ECB) | ALG_NO_PADDING));
    if (unwrapped != 16) {
        QBX_TRACE(g_DevSockTrace, 3, "StartEncryptSession: session key does not unwrap\n");
        OPENSSL_cleanse(m_cmdBuff, sizeof m_cmdBuff);
        return kErrFail;
    }
    std::memcpy(m_sessionKey, wrapped, 16);
    OPENSSL_cleanse(m_cmdBuff, sizeof m_cmdBuff);
    m_u8Kid = kid;
    m_u8KeyType = type;
    // From this point Execute envelopes its commands, so key, id and type have to be set before.
    m_bEncrypted = true;
    m_bSessionStarted = true;
    return kSwOk;
}

// Sent through Execute, hence enveloped during a session. A refusal comes back as the low 32 bits
// of the last status: for 6A82 that is 0xE0E06A82.
uint32_t CUlvexDeviceComm::SelectFile(unsigned int fileId) {
    const unsigned char command[] = {0x00, 0xA4, 0x00, 0x00, 0x02, uint8_t(fileId >> 8), uint8_t(fileId)};
    m_u32CmdLen = kCommandBufferSize;
    if (Execute(command, sizeof command, m_cmdBuff, &m_u32CmdLen) == kSwOk) return 0;
    return uint32_t(m_i64LastStatus);
}

// Leaves the reply in the command buffer, where GetDevShellNum picks out the serial number.
uint32_t CUlvexDeviceComm::DeviceInformation() {
    static const unsigned char command[] = {0xF0, 0xF6, 0x00, 0x00, 0x00};
    m_u32CmdLen = kCommandBufferSize;
    if (Execute(command, sizeof command, m_cmdBuff, &m_u32CmdLen) != kSwOk) return uint32_t(m_i64LastStatus);
    if (m_u32CmdLen < kDevInfoMinLength) {
        QBX_TRACE(g_DevSockTrace, 3, "device information of %u bytes, %u expected\n", m_u32CmdLen, kDevInfoMinLength);
        m_i64LastStatus = kErrFail;
        return kErrFail;
    }
    // The top bit is dropped, so the largest size is 127 units, or 16256 bytes.
    m_u8BuffSize = m_cmdBuff[76] & 0x7F;
    return 0;
}

uint32_t CUlvexDeviceComm::GetCOSBuffSize() { return DeviceInformation(); }

namespace {

// READ BINARY / UPDATE BINARY header of a piece: a one-byte length below 256, else 00 Lhi Llo.
unsigned pieceHeader(unsigned char* command, uint8_t ins, unsigned offset, unsigned n) {
    command[0] = 0x00;
    command[1] = ins;
    command[2] = uint8_t(offset >> 8);
    command[3] = uint8_t(offset);
    if (n < 256) {
        command[4] = uint8_t(n);
        return 5;
    }
    command[4] = 0;
    command[5] = uint8_t(n >> 8);
    command[6] = uint8_t(n);
    return 7;
}

}  // namespace

// With a buffer size of 4 the limit is 512, so 600 bytes at offset 0 go as 512 and 88. If the 512
// are refused, the range goes as 238, 238 and 124 instead. A failure part-way leaves the earlier
// pieces done.
uint32_t CUlvexDeviceComm::InPieces(unsigned int offset, unsigned int length, unsigned int stepDown,
                                    const std::function<bool(unsigned int, unsigned int)>& piece) {
    if (m_u8BuffSize == 0) {
        const uint32_t hr = GetCOSBuffSize();
        if (hr != 0) return hr;
    }
    // Offsets travel in two bytes. The 64-bit sum keeps a huge length from wrapping round; a range
    // that ends exactly at 0x10000 passes.
    if (uint64_t(offset) + length > 0x10000) {
        m_i64LastStatus = kErrFail;
        return kErrFail;
    }
    unsigned limit = m_u8BuffSize * 128u;
    bool steppedDown = false;
    if (limit == 0) {  // a key that reports no size gets the step-down size
        limit = stepDown;
        steppedDown = true;
    }
    while (length > 0) {
        const unsigned n = length < limit ? length : limit;
        if (piece(offset, n)) {
            offset += n;
            length -= n;
            continue;
        }
        // The same offset is tried again, because it moves on after a success alone. 6982 is a
        // security refusal, which a smaller piece would not cure. steppedDown allows one change of
        // size, so repeated failures end the loop.
        if (!steppedDown && limit > stepDown && m_i64LastStatus != int64_t(kStatusKey + kSwSecurity)) {
            limit = stepDown;
            steppedDown = true;
            continue;
        }
        return uint32_t(m_i64LastStatus);
    }
    return 0;
}

uint32_t CUlvexDeviceComm::ReadBin(unsigned int offset, unsigned int length, unsigned char* out) {
    if (length && !out) {
        m_i64LastStatus = kErrFail;
        return kErrFail;
    }
    std::vector<unsigned char> reply;
    // InPieces passes file offsets; subtracting start turns them into positions in out.
    const unsigned start = offset;
    return InPieces(offset, length, kReadStepDown, [&](unsigned at, unsigned n) {
        unsigned char command[7];
        const unsigned commandLength = pieceHeader(command, 0xB0, at, n);
        reply.resize(n + 2);
        unsigned got = n + 2;
        if (Execute(command, commandLength, reply.data(), &got) != kSwOk) return false;
        if (got < n) {  // the key never answers part of a read
            // Execute has just recorded a success, and InPieces returns the last status when a
            // piece fails, so it has to be replaced.
            m_i64LastStatus = kErrFail;
            return false;
        }
        std::memcpy(out + (at - start), reply.data(), n);
        return true;
    });
}

uint32_t CUlvexDeviceComm::UpdateBin(unsigned int offset, unsigned int length, const unsigned char* data) {
    if (length && !data) {
        m_i64LastStatus = kErrFail;
        return kErrFail;
    }
    std::vector<unsigned char> command;
    const unsigned start = offset;
    return InPieces(offset, length, kWriteStepDown, [&](unsigned at, unsigned n) {
        command.resize(7 + n);
        const unsigned header = pieceHeader(command.data(), 0xD6, at, n);
        std::memcpy(command.data() + header, data + (at - start), n);
        m_u32CmdLen = kCommandBufferSize;
        // In a session, a piece whose envelope would pass kMaxEnvelope fails without being sent,
        // and InPieces then steps down to 235 bytes.
        return Execute(command.data(), header + n, m_cmdBuff, &m_u32CmdLen) == kSwOk;
    });
}

uint32_t CUlvexDeviceComm::GetDevShellNum(char* serial16, unsigned char* flag) {
    uint32_t hr = DeviceInformation();
    if (hr != 0) return hr;
    // Taken before SelectFile, whose reply overwrites the command buffer. DeviceInformation has
    // ensured 77 bytes, and this reads 52 to 67. No terminator is added.
    if (serial16) std::memcpy(serial16, m_cmdBuff + 52, 16);
    hr = SelectFile(0xA311);
    if (hr != 0) return hr;
    unsigned char config[256] = {};
    hr = ReadBin(168, 4, config + 168);
    if (hr != 0) return hr;
    hr = ReadBin(4, 160, config + 4);
    if (hr != 0) return hr;
    // Low byte first: 0x80000 is bit 19, which is 0x08 in config[102]. The flag becomes 1 when
    // that bit is clear.
    const uint32_t pinFlags = uint32_t(config[100]) | uint32_t(config[101]) << 8 | uint32_t(config[102]) << 16 |
                              uint32_t(config[103]) << 24;
    if (flag) *flag = (pinFlags & 0x80000) ? 0 : 1;
    return 0;
}

uint32_t CUlvexDeviceComm::GetDevCustomID(QBX::CStringT& id) {
    QBX_TRACE_SCOPE(trace, g_DevSockTrace, 6, "CUlvexDeviceComm::GetDevCustomID");
    if (!IsConnected()) {
        QBX_TRACE(g_DevSockTrace, 6, "m_deviceBase == NULL || strDevName.IsEmpty()\n");
        return kErrFail;
    }
    uint32_t hr = SelectFile(0xDF20);  // ULVEX_INSIDE_FILE_DF
    if (hr != 0) {
        QBX_TRACE(g_DevSockTrace, 6, " GetDevCustomID SelectFile ULVEX_INSIDE_FILE_DF error :%x \n", hr);
        return hr;
    }
    hr = SelectFile(0xA310);  // ULVEX_INSIDE_FILE_FORMATINFO
    if (hr != 0) {
        QBX_TRACE(g_DevSockTrace, 6, " GetDevCustomID SelectFile ULVEX_INSIDE_FILE_FORMATINFO error :%x \n", hr);
        return hr;
    }
    // ReadBin goes through Execute, so the four bytes come enveloped when the session is on and
    // plain otherwise.
    StartEncryptSession();
    char customId[4];
    hr = ReadBin(4, 4, reinterpret_cast<unsigned char*>(customId));
    if (hr != 0) return hr;
    // The length is passed because the four bytes carry no terminator.
    id = QBX::CStringT(customId, 4, QBX::_qbxBufferManager);
    return 0;
}
