#include "usb/Faults.h"

namespace keysim {

bool Faults::arm(FaultKind kind, int value) {
    switch (kind) {
    case FaultKind::ClaimFailures: claimFailures = value; return true;
    case FaultKind::BadCsw: badCsw = value; return true;
    case FaultKind::AnnouncedLength: announcedLength = value; return true;
    case FaultKind::HidPacketCount: hidPacketCount = value; return true;
    case FaultKind::HidFirstSequence: hidFirstSequence = value; return true;
    case FaultKind::HidShortPacket: hidShortPacket = value; return true;
    case FaultKind::HidBusy: hidBusy = value; return true;
    case FaultKind::CcidTimeExtensions: ccidTimeExtensions = value; return true;
    case FaultKind::SilentReads: silentReads = value; return true;
    case FaultKind::HoldResponse: holdResponse = value != 0; return true;
    case FaultKind::UnplugOnCommand: unplugOnCommand = value != 0; return true;
    case FaultKind::UnplugAfterCommands:
        if (value < 1) return false;
        unplugAfter = value;
        return true;
    case FaultKind::HoldAfterCommands:
        if (value < 1) return false;
        holdAfter = value;
        return true;
    }
    return false;
}

bool parseFaultKind(const std::string& t, FaultKind& out) {
    static const struct { const char* name; FaultKind kind; } names[] = {
        {"claim-fail", FaultKind::ClaimFailures}, {"bad-csw", FaultKind::BadCsw},
        {"length", FaultKind::AnnouncedLength}, {"hid-count", FaultKind::HidPacketCount},
        {"hid-seq", FaultKind::HidFirstSequence}, {"hid-short", FaultKind::HidShortPacket},
        {"busy", FaultKind::HidBusy},
        {"time-extension", FaultKind::CcidTimeExtensions}, {"silent-read", FaultKind::SilentReads},
        {"hold", FaultKind::HoldResponse}, {"unplug", FaultKind::UnplugOnCommand},
        {"unplug-after", FaultKind::UnplugAfterCommands}, {"hold-after", FaultKind::HoldAfterCommands},
    };
    for (const auto& n : names)
        if (t == n.name) {
            out = n.kind;
            return true;
        }
    return false;
}

}  // namespace keysim
