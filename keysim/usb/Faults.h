// Faults a test can arm on a simulated key; each applies to the next occasion and is then used up.
#pragma once
#include <cstdint>
#include <string>

namespace keysim {

enum class FaultKind : uint8_t {
    ClaimFailures = 1,    // the next n claims fail with LIBUSB_ERROR_BUSY
    BadCsw,               // the next n bulk-only status wrappers carry a wrong signature
    AnnouncedLength,      // the next response announces length n (HID total, CCID length field)
    HidPacketCount,       // the next HID response's first packet carries count byte n
    HidFirstSequence,     // the next HID response's first packet carries sequence byte n
    HidShortPacket,       // the next HID response's first packet is cut to n bytes
    HidBusy,              // n busy answers (0x60) before the next HID response
    CcidTimeExtensions,   // n time-extension notices before the next CCID response
    SilentReads,          // the next n reads with a time-out wait it out and fail with LIBUSB_ERROR_TIMEOUT
    HoldResponse,         // the next response is never sent (a read waits until unplug)
    UnplugOnCommand,      // the key is pulled out as soon as the next command has arrived
    UnplugAfterCommands,  // the key carries out n more commands and is pulled out before answering the n-th
    HoldAfterCommands,    // the key carries out n more commands and never sends the answer to the n-th
};

struct Faults {
    int claimFailures = 0;
    int badCsw = 0;
    int announcedLength = -1;
    int hidPacketCount = -1;
    int hidFirstSequence = -1;
    int hidShortPacket = -1;
    int hidBusy = 0;
    int ccidTimeExtensions = 0;
    int silentReads = 0;
    bool holdResponse = false;
    bool unplugOnCommand = false;
    // Commands still to be carried out before the counted unplug or hold fires (0: not armed).
    int unplugAfter = 0;
    int holdAfter = 0;

    // Arms one fault; false for an unknown kind or a count below 1 for the counted ones.
    bool arm(FaultKind kind, int value);
};

// "claim-fail", "bad-csw", "length", "hid-count", "hid-seq", "hid-short", "busy", "time-extension",
// "silent-read", "hold", "unplug", "unplug-after", "hold-after"; false when unknown.
bool parseFaultKind(const std::string& text, FaultKind& out);

}  // namespace keysim
