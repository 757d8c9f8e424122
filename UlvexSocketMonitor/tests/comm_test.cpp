// The device communication layer against simulated keys on the bus: opening, the session for both
// key types, file pieces with the step-down, and the device information.
#include <gtest/gtest.h>

#include <cstring>

#include "SimKey.h"
#include "UlvexDeviceComm.h"

using namespace monitortest;

namespace {

// Reaches the device layer in two ways: exec returns the status word apart from the data, while
// tcp returns the reply bytes as a socket client would get them, error replies included.
class Comm : public SimBus {
protected:
    uint32_t exec(CUlvexDeviceComm& comm, const Bytes& command, Bytes& data, unsigned capacity = 2048) {
        data.assign(capacity, 0);
        // n goes in as the capacity and comes back as the length written, so data ends up empty
        // when only a status word arrived.
        unsigned n = capacity;
        const uint32_t sw = comm.Execute(command.data(), unsigned(command.size()), data.data(), &n);
        data.resize(n);
        return sw;
    }
    Bytes tcp(CUlvexDeviceComm& comm, const Bytes& command) {
        Bytes reply(2048);
        unsigned n = 2048;
        comm.TCPExecute(command.data(), unsigned(command.size()), reply.data(), &n);
        reply.resize(n);
        return reply;
    }
};

// Replies to commands of one class and instruction are replaced.
std::function<Bytes(const Bytes&, Bytes)> replace(uint8_t cla, uint8_t ins, Bytes reply) {
    // Captures by value, since the function outlives this call. The card has already carried out
    // and logged the command when its reply is swapped, so tests can still count it in the log.
    return [=](const Bytes& apdu, Bytes real) {
        return apdu.size() > 1 && apdu[0] == cla && apdu[1] == ins ? reply : real;
    };
}

TEST_F(Comm, DeviceNameFollowsTheBusAndPortPath) {
    Key key = plug(TransportClass::Hid, {}, {1, 2});
    CUlvexDeviceComm comm;
    EXPECT_EQ(comm.CreateDevice(key.name), 0u) << key.name.GetString();
    EXPECT_TRUE(std::strstr(key.name, "-2-1.2") != nullptr) << key.name.GetString();
    EXPECT_EQ(comm.GetDeviceName().GetString(), std::string(key.name));
}

TEST_F(Comm, OpeningRefusesUnknownAndEmptyNames) {
    Key key = plug();
    CUlvexDeviceComm comm;
    // A well-formed name that matches no plugged key and an empty name give different errors, and
    // neither leaves the object connected.
    EXPECT_EQ(comm.CreateDevice("1780-0303-99-99-9"), CUlvexDeviceComm::kErrNoDevice);
    EXPECT_EQ(comm.CreateDevice(""), CUlvexDeviceComm::kErrFail);
    EXPECT_FALSE(comm.IsConnected());
    EXPECT_EQ(comm.CloseDevice(), CUlvexDeviceComm::kErrFail);
    EXPECT_EQ(comm.DestroyDevice(), CUlvexDeviceComm::kErrFail);
    Bytes data;
    // Executing without an open device returns kExecFail, while the last status records kErrFail.
    EXPECT_EQ(exec(comm, selectCmd(0xA311), data), CUlvexDeviceComm::kExecFail);
    EXPECT_EQ(comm.GetLastStatus(), int64_t(CUlvexDeviceComm::kErrFail));
}

TEST_F(Comm, EveryTransportClassOpensAndBulkOnlyReleasesTheMassStorageDriver) {
    for (TransportClass t : {TransportClass::Hid, TransportClass::BulkOnly, TransportClass::Ccid}) {
        SCOPED_TRACE(int(t));
        Key key = plug(t);
        // The counter is shared by all objects, so only its growth during this pass is compared.
        const unsigned before = CUlvexDeviceComm::MassStorageReleases();
        CUlvexDeviceComm comm;
        // Unlike CreateDevice, this call also starts the session, which the IsEncrypted check
        // below confirms.
        ASSERT_EQ(comm.CreateAndOpenDevice(key.name), 0u);
        EXPECT_EQ(CUlvexDeviceComm::MassStorageReleases() - before, t == TransportClass::BulkOnly ? 1u : 0u);
        QBX::CStringT id;
        EXPECT_EQ(comm.GetDevCustomID(id), 0u);
        EXPECT_EQ(std::string(id.GetString(), id.GetLength()), "K7M2");
        EXPECT_TRUE(comm.IsEncrypted());
        EXPECT_EQ(comm.DestroyDevice(), 0u);
        unplug(key);
    }
}

TEST_F(Comm, AfterTheHandshakeTheKeyAnswersOnlyEnvelopedCommandsForBothKeyTypes) {
    for (uint8_t type : {1, 0}) {
        SCOPED_TRACE(int(type));
        keysim::CardConfig config;
        config.sessionKeyType = type;
        Key key = plug(TransportClass::Hid, config);
        CUlvexDeviceComm comm;
        ASSERT_EQ(comm.CreateDevice(key.name), 0u);
        ASSERT_EQ(comm.StartEncryptSession(), 0x9000u);
        ASSERT_TRUE(comm.IsEncrypted());

        Bytes data;
        EXPECT_EQ(exec(comm, selectCmd(0xA310), data), 0x9000u);
        Bytes custom(4);
        // Reads from the file selected just before: the custom id is the four bytes at offset 4 of
        // A310.
        EXPECT_EQ(comm.ReadBin(4, 4, custom.data()), 0u);
        EXPECT_EQ(custom, (Bytes{'K', '7', 'M', '2'}));
        // An inner status word without data.
        EXPECT_EQ(exec(comm, selectCmd(0x1234), data), 0x6A82u);
        EXPECT_TRUE(data.empty());
        // A refusing status word is kept in the low half under E0E0, so 6A82 becomes E0E06A82. The
        // literal is unsigned, so the 64-bit value is positive.
        EXPECT_EQ(comm.GetLastStatus(), int64_t(0xE0E06A82));

        auto log = key.card->log();
        // The log holds the command as unwrapped by the card, with a flag telling that it came in
        // an envelope.
        ASSERT_GE(log.size(), 3u);
        EXPECT_TRUE(log.back().enveloped);
        EXPECT_EQ(log.back().command, selectCmd(0x1234));
        // The same command in plain is refused by the key while the session is on.
        EXPECT_EQ(comm.Execute_Plain(selectCmd(0xA310).data(), 7), 0x6987u);
        unplug(key);
    }
}

TEST_F(Comm, HandshakeFailuresLeaveTheKeyPlain) {
    struct Case {
        const char* name;
        uint8_t cla, ins;
        Bytes reply;
        bool reachesSessionStart;
    };
    // 64 bytes of modulus are 512 bits. The host gives up on such a key before it sends the
    // session start, so the card logs no FD command.
    const Bytes shortModulus = ok(Bytes(64, 0xC3));
    const Case cases[] = {
        {"key 0x1B of 512 bits", 0xE0, 0xB4, shortModulus, false},
        {"session key reply too short", 0xE0, 0xFD, ok(Bytes(10, 1)), true},
        {"session start refused", 0xE0, 0xFD, {0x6A, 0x80}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Key key = plug();
        key.card->setAlter(replace(c.cla, c.ins, c.reply));
        CUlvexDeviceComm comm;
        ASSERT_EQ(comm.CreateDevice(key.name), 0u);
        EXPECT_NE(comm.StartEncryptSession(), 0x9000u);
        EXPECT_FALSE(comm.IsEncrypted());
        // In the other two cases the card did receive the session start, and only its answer was
        // replaced.
        EXPECT_EQ(key.card->commands(0xFD).size(), c.reachesSessionStart ? 1u : 0u);
        unplug(key);
    }
}

TEST_F(Comm, EnvelopeReplyErrorsBecomeMonitorErrorReplies) {
    struct Case {
        const char* name;
        Bytes outer;
        Bytes reply;
    };
    // 12 bytes are no multiple of the DES or AES block size, so the reply cannot be decrypted and
    // the outer 90 00 becomes the error code. The 16 bytes of the last case are whole blocks, so
    // there the decryption itself fails and the code is FFFFFFFF.
    Bytes twelve(12, 0x42);
    const Case cases[] = {
        {"12-byte envelope reply", ok(twelve), {0x00, 0x00, 0x90, 0x00, 0xFF, 0xFF}},
        {"envelope refused", {0x6A, 0x82}, {0x00, 0x00, 0x6A, 0x82, 0xFF, 0xFF}},
        {"envelope that does not decrypt", ok(Bytes(16, 0x42)), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Key key = plug();
        CUlvexDeviceComm comm;
        ASSERT_EQ(comm.CreateDevice(key.name), 0u);
        ASSERT_EQ(comm.StartEncryptSession(), 0x9000u);
        key.card->setAlter(replace(0xE0, 0xFE, c.outer));
        EXPECT_EQ(hex(tcp(comm, selectCmd(0xA311))), hex(c.reply));
        unplug(key);
    }
}

TEST_F(Comm, PlainReplyWithoutStatusWordAndTransportFailure) {
    Key key = plug(TransportClass::Ccid);
    CUlvexDeviceComm comm;
    ASSERT_EQ(comm.CreateDevice(key.name), 0u);
    // A single byte is too short for a status word, which the layer reports as FFFFFFFF to the
    // client and as E0DFFFFF in the last status.
    key.card->setAlter(replace(0x00, 0xA4, {0x90}));
    EXPECT_EQ(hex(tcp(comm, selectCmd(0xA311))), "FF FF FF FF FF FF");
    EXPECT_EQ(comm.GetLastStatus(), int64_t(0xE0DFFFFF));
    // With the real replies back, the same open device works again, so the malformed reply did not
    // end the connection.
    key.card->setAlter(nullptr);
    EXPECT_EQ(hex(tcp(comm, selectCmd(0xA311))), "90 00");
    m_client->armFault(key.info.id, keysim::FaultKind::SilentReads, 4);
    EXPECT_EQ(hex(tcp(comm, selectCmd(0xA311))), "FF FF FF FF FF FF");
    // A transport failure looks the same to the client as a malformed reply; only the last status
    // tells them apart. It is negative here, and -7 is libusb's timeout error.
    EXPECT_EQ(comm.GetLastStatus(), int64_t(-7));
}

TEST_F(Comm, ReadsGoInPiecesOfTheKeysBufferWithOneStepDown) {
    keysim::CardConfig small;
    small.bufferUnits = 2;  // 256 bytes
    struct Case {
        const char* name;
        int reportedUnits;  // -1: as the key reports
        uint16_t fid;
        unsigned length;
        uint32_t result;
        std::vector<unsigned> pieces;  // Le of every READ BINARY the key saw
    };
    // One buffer unit is 128 bytes. A reported 4 makes the first read 512, which the real 256-byte
    // buffer refuses; the 600 bytes then come as 238 + 238 + 124. A status such as 6982 is not
    // about size, so it ends the read after one piece.
    const Case cases[] = {
        {"pieces of 256", -1, 0xA314, 600, 0, {256, 256, 88}},
        {"too large a buffer reported: one step down to 238", 4, 0xA314, 600, 0, {512, 238, 238, 124}},
        {"no buffer size reported: step-down size", 0, 0xA314, 600, 0, {238, 238, 124}},
        {"security status: no step down", -1, 0xA313, 600, 0xE0E06982, {256}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Key key = plug(TransportClass::Hid, small);
        if (c.reportedUnits >= 0) {
            const uint8_t units = uint8_t(c.reportedUnits);
            // Byte 76 of the F0 F6 reply carries the buffer size in units. Changing it there makes
            // the host believe another size while the card keeps its real one.
            key.card->setAlter([units](const Bytes& apdu, Bytes real) {
                if (apdu.size() > 1 && apdu[0] == 0xF0 && apdu[1] == 0xF6 && real.size() > 76) real[76] = units;
                return real;
            });
        }
        CUlvexDeviceComm comm;
        ASSERT_EQ(comm.CreateDevice(key.name), 0u);  // plain: the log shows the commands as sent
        ASSERT_EQ(comm.SelectFile(c.fid), 0u);
        // Drops the commands sent so far, so that the pieces below come from ReadBin alone.
        key.card->clearLog();
        Bytes out(c.length);
        EXPECT_EQ(comm.ReadBin(0, c.length, out.data()), c.result);
        std::vector<unsigned> pieces;
        for (const auto& e : key.card->commands(0xB0)) {
            const Bytes& cmd = e.command;
            // A non-zero fifth byte is a one-byte length; zero announces two more bytes, so 00 02
            // 00 is 512.
            pieces.push_back(cmd[4] ? cmd[4] : unsigned(cmd[5] << 8 | cmd[6]));
            // 256 has to go out in the three-byte form, not as a single 00.
            if (pieces.back() == 256) {
                EXPECT_EQ(hex(Bytes(cmd.begin() + 4, cmd.end())), "00 01 00");
            }
        }
        EXPECT_EQ(pieces, c.pieces);
        if (c.result == 0) {
            const Bytes file = key.card->card.fileContents(c.fid);
            EXPECT_EQ(out, Bytes(file.begin(), file.begin() + c.length));
        }
        unplug(key);
    }
}

TEST_F(Comm, WritesGoInPiecesAndStepDownTo235) {
    keysim::CardConfig small;
    small.bufferUnits = 2;
    Key key = plug(TransportClass::BulkOnly, small);
    // The key claims 3 units, 384 bytes, but holds 256, so the first write is refused.
    key.card->setAlter([](const Bytes& apdu, Bytes real) {
        if (apdu.size() > 1 && apdu[0] == 0xF0 && apdu[1] == 0xF6 && real.size() > 76) real[76] = 3;  // 384
        return real;
    });
    CUlvexDeviceComm comm;
    ASSERT_EQ(comm.CreateDevice(key.name), 0u);  // plain, so that the reported size can be altered
    ASSERT_EQ(comm.SelectFile(0xA315), 0u);
    Bytes data(500);
    // The pattern repeats only every 256 bytes, so a piece written 235 bytes off its place would
    // show in the comparison.
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 3 + 1);
    key.card->clearLog();
    EXPECT_EQ(comm.UpdateBin(10, unsigned(data.size()), data.data()), 0u);
    std::vector<size_t> pieces;
    // Takes off the header and length bytes: 391 - 7 = 384 for a long command, 240 - 5 = 235 for a
    // short one.
    for (const auto& e : key.card->commands(0xD6)) pieces.push_back(e.command.size() - (e.command[4] ? 5 : 7));
    // The refused 384 bytes are sent again from the same offset in smaller pieces: 235 + 235 + 30
    // = 500.
    EXPECT_EQ(pieces, (std::vector<size_t>{384, 235, 235, 30}));
    Bytes file = key.card->card.fileContents(0xA315);
    EXPECT_EQ(Bytes(file.begin() + 10, file.begin() + 510), data);
}

TEST_F(Comm, DeviceInformationGivesSerialBufferAndFirstPinFlag) {
    for (bool firstPinSet : {true, false}) {
        SCOPED_TRACE(firstPinSet);
        keysim::CardConfig config;
        // Each pass has its own serial, so a value left over from the first key would fail the
        // second.
        config.serial = firstPinSet ? "HVRSERIAL0000042" : "HVRSERIAL0000043";
        config.firstPinSet = firstPinSet;
        config.bufferUnits = 8;
        Key key = plug(TransportClass::Hid, config);
        CUlvexDeviceComm comm;
        ASSERT_EQ(comm.CreateDevice(key.name), 0u);
        comm.StartEncryptSession();
        char serial[16];
        // 7 is neither expected value, so a call that left the flag untouched would be noticed.
        unsigned char flag = 7;
        ASSERT_EQ(comm.GetDevShellNum(serial, &flag), 0u);
        // The serial fills all 16 characters with no terminating zero, hence the explicit length.
        EXPECT_EQ(std::string(serial, 16), config.serial);
        EXPECT_EQ(flag, firstPinSet ? 1 : 0);
        // The size is given in units as the key reports it, not in bytes.
        EXPECT_EQ(comm.GetBuffSize(), 8);
        unplug(key);
    }
}

TEST_F(Comm, ShortDeviceInformationIsAnError) {
    Key key = plug();
    // 70 data bytes end before the buffer size at byte 76. The status word is still 90 00, so it
    // is the data that gets refused.
    key.card->setAlter(replace(0xF0, 0xF6, ok(Bytes(70, 0))));
    CUlvexDeviceComm comm;
    ASSERT_EQ(comm.CreateDevice(key.name), 0u);
    char serial[16];
    unsigned char flag = 0;
    EXPECT_EQ(comm.GetDevShellNum(serial, &flag), CUlvexDeviceComm::kErrFail);
    EXPECT_EQ(comm.GetCOSBuffSize(), CUlvexDeviceComm::kErrFail);
    // GetBuffSize has no error value here: it stays at 0 when the information could not be read.
    EXPECT_EQ(comm.GetBuffSize(), 0);
}

}  // namespace
