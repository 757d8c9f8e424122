// The monitor's command channel to one key: opening it on the bus, plain and enveloped exchanges,
// the encrypted session and the few file and device-information commands the monitor needs.
#pragma once
#include <libusb.h>

#include <cstdint>
#include <functional>

#include "QbxString.h"
#include "UlvexDeviceBase.h"

// Used by one thread at a time. Exchange functions return the key's status word (0x9000 on
// success) or 0xFFFFFFFF; the others 0 on success. Every exchange leaves its outcome in the last
// status: 0xE0E00000 + SW when the key answered, else 0xE011FFFF or the transport's negative code.
class CUlvexDeviceComm {
public:
    enum : uint32_t {
        kStatusKey = 0xE0E00000,    // + SW
        kErrFail = 0xE011FFFF,      // channel failure, unsupported class, empty name
        kErrNoDevice = 0x8010002E,  // no such key on the bus
        kExecFail = 0xFFFFFFFF,     // exchange result when the key gave no status word
    };
    enum : unsigned { kCommandBufferSize = 2048, kMaxEnvelope = 8192 };
    static constexpr int64_t kUsbNoDevice = -4;  // LIBUSB_ERROR_NO_DEVICE, as a transport returns it

    CUlvexDeviceComm();
    ~CUlvexDeviceComm();
    CUlvexDeviceComm(const CUlvexDeviceComm&) = delete;
    CUlvexDeviceComm& operator=(const CUlvexDeviceComm&) = delete;

    // Opens the key of that name in a libusb context of its own (ended when the transport
    // disconnects): the transport's Connect result, kErrNoDevice, or kErrFail.
    uint32_t CreateDevice(const QBX::CStringT& name);
    // The same for a device the caller holds (no context of its own); kErrNoDevice when it is not
    // of the vendor or not of that name.
    uint32_t OpenDevice(libusb_device* device, const QBX::CStringT& name);
    uint32_t CreateAndOpenDevice(const QBX::CStringT& name);
    // Disconnects the transport (kept); kErrFail without one. The session ends with it.
    uint32_t CloseDevice();
    // Disconnects and deletes the transport; kErrFail without one.
    uint32_t DestroyDevice();

    // Enveloped when the session is on, else plain. responseLength: capacity in (room for data
    // and status word), data length out (status word removed).
    uint32_t Execute(const unsigned char* command, unsigned int length, unsigned char* response,
                     unsigned int* responseLength);
    uint32_t Execute_Plain(const unsigned char* command, unsigned int length, unsigned char* response,
                           unsigned int* responseLength);
    // Plain, into the command buffer.
    uint32_t Execute_Plain(const unsigned char* command, unsigned int length);
    uint32_t Execute_Encrypt(const unsigned char* command, unsigned int length, unsigned char* response,
                             unsigned int* responseLength);
    // Execute, with the reply for a socket client: data and status word when the key answered,
    // else [Execute's result u32 big-endian] FF FF. replyLength: capacity in (at least 6), length out.
    uint32_t TCPExecute(const unsigned char* command, unsigned int length, unsigned char* reply,
                        unsigned int* replyLength);

    // The handshake with RSA key 0x1B: 0x9000, or the failing status or RSA result. On any
    // failure the key is driven with plain commands.
    uint32_t StartEncryptSession();
    // 16 random bytes from the system's generator; 0, or kErrFail.
    static uint32_t GenLocalRandKey(unsigned char* key16);

    uint32_t SelectFile(unsigned int fileId);
    // READ BINARY / UPDATE BINARY of the selected file in pieces of the key's buffer size, with
    // one step-down (238 read, 235 write) after a refused piece other than 6982.
    uint32_t ReadBin(unsigned int offset, unsigned int length, unsigned char* out);
    uint32_t UpdateBin(unsigned int offset, unsigned int length, const unsigned char* data);
    uint32_t GetCOSBuffSize();
    // Serial number (16 bytes, when serial16 is given) and flag = 1 when the first PIN is set.
    uint32_t GetDevShellNum(char* serial16, unsigned char* flag);
    // The 4 bytes at offset 4 of the format file, taken as they are.
    uint32_t GetDevCustomID(QBX::CStringT& id);

    int64_t GetLastStatus() const { return m_i64LastStatus; }
    // The code a client's error reply carries for a failed exchange whose own code is code: a
    // transfer that found the key gone (LIBUSB_ERROR_NO_DEVICE) is reported as kErrNoDevice, so that
    // callers tell a pulled key from one that answered wrongly.
    uint32_t ErrorReplyCode(uint32_t code) const { return m_i64LastStatus == kUsbNoDevice ? uint32_t(kErrNoDevice) : code; }
    uint8_t GetBuffSize() const { return m_u8BuffSize; }
    bool IsEncrypted() const { return m_bEncrypted; }
    const QBX::CStringT& GetDeviceName() const { return m_strDevName; }
    bool IsConnected() const { return m_pDevice && m_pDevice->isConnected(); }

    // Releases the mass-storage driver before a bulk-only key is opened. On this platform the
    // transport's per-interface kernel-driver detach does it, so this only counts the calls.
    static void ReleaseMassStorageDriver();
    static unsigned MassStorageReleases();

private:
    uint32_t ConnectDevice(libusb_device* device, libusb_context* context, const QBX::CStringT& name);
    uint32_t DeviceInformation();
    // Runs piece(offset, n) over the range in pieces of the key's buffer size; after a failed piece
    // (not 6982) the size steps down once to stepDown. 0, or the last status.
    uint32_t InPieces(unsigned int offset, unsigned int length, unsigned int stepDown,
                      const std::function<bool(unsigned int, unsigned int)>& piece);
    void EndSession();

    CUlvexDeviceBase* m_pDevice;
    QBX::CStringT m_strDevName;
    int64_t m_i64LastStatus;
    unsigned char m_cmdBuff[kCommandBufferSize];
    unsigned int m_u32CmdLen;
    uint8_t m_u8BuffSize;  // units of 128 bytes; 0 = not known yet
    bool m_bEncrypted;
    bool m_bSessionStarted;
    uint8_t m_u8Kid;
    uint8_t m_u8KeyType;
    unsigned char m_sessionKey[16];
};
