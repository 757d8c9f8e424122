#include "usb/Descriptors.h"

#include <cstdlib>

namespace keysim {
namespace {

void put16(Bytes& b, uint16_t v) {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
}
void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

// Smart-card class descriptor: one slot, T=0 and T=1, extended APDU level exchange, messages of up
// to 8106 bytes (10-byte header and 8096 data bytes).
Bytes ccidClassDescriptor() {
    Bytes d{54, 0x21};
    put16(d, 0x0110);  // bcdCCID
    d.push_back(0);    // bMaxSlotIndex
    d.push_back(0x07); // 5 V, 3 V, 1.8 V
    put32(d, 0x03);    // T=0, T=1
    put32(d, 4000);    // default clock kHz
    put32(d, 4000);    // maximum clock
    d.push_back(0);    // clock frequencies listed
    put32(d, 10752);   // default data rate
    put32(d, 10752);   // maximum data rate
    d.push_back(0);    // data rates listed
    put32(d, 254);     // dwMaxIFSD
    put32(d, 0);       // synch protocols
    put32(d, 0);       // mechanical
    put32(d, 0x000400FE);  // automatic parameters, extended APDU level exchange
    put32(d, 8106);    // dwMaxCCIDMessageLength
    d.push_back(0xFF); // bClassGetResponse
    d.push_back(0xFF); // bClassEnvelope
    put16(d, 0);       // no LCD
    d.push_back(0);    // no PIN pad
    d.push_back(1);    // busy slots
    return d;
}

}  // namespace

Bytes deviceDescriptor(const KeyIdentity& id) {
    Bytes d{18, 0x01};
    put16(d, 0x0200);  // USB 2.0
    d.push_back(0);    // class defined by the interface
    d.push_back(0);
    d.push_back(0);
    d.push_back(64);   // bMaxPacketSize0
    put16(d, kVendorId);
    put16(d, id.productId);
    put16(d, 0x0100);  // bcdDevice
    d.push_back(0);    // no string descriptors
    d.push_back(0);
    d.push_back(0);
    d.push_back(1);    // one configuration
    return d;
}

Bytes configDescriptor(const KeyIdentity& id) {
    Bytes body;
    const bool hid = id.transport == TransportClass::Hid;
    uint8_t subClass = 0, protocol = 0;
    if (id.transport == TransportClass::BulkOnly) {
        subClass = 0x06;  // SCSI transparent command set
        protocol = 0x50;  // bulk-only transport
    }
    body.insert(body.end(), {9, 0x04, 0, 0, 2, static_cast<uint8_t>(id.transport), subClass, protocol, 0});
    if (hid) {
        body.insert(body.end(), {9, 0x21, 0x11, 0x01, 0, 1, 0x22});
        put16(body, 34);  // report descriptor length
    } else if (id.transport == TransportClass::Ccid) {
        Bytes c = ccidClassDescriptor();
        body.insert(body.end(), c.begin(), c.end());
    }
    const uint8_t attributes = hid ? 0x03 : 0x02;  // interrupt for HID, bulk otherwise
    const uint8_t interval = hid ? 1 : 0;
    for (uint8_t ep : {kEndpointIn, kEndpointOut}) {
        body.insert(body.end(), {7, 0x05, ep, attributes});
        put16(body, kPacketSize);
        body.push_back(interval);
    }
    Bytes d{9, 0x02};
    put16(d, static_cast<uint16_t>(9 + body.size()));
    d.insert(d.end(), {1, 1, 0, 0x80, 50});  // one interface, configuration 1, bus powered, 100 mA
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

std::vector<uint8_t> parsePortPath(const std::string& text) {
    std::vector<uint8_t> ports;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t dot = text.find('.', pos);
        std::string part = text.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos) return {};
        long v = std::strtol(part.c_str(), nullptr, 10);
        if (v < 1 || v > 255) return {};
        ports.push_back(static_cast<uint8_t>(v));
        if (ports.size() > 7) return {};
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    return ports;
}

bool parseTransport(const std::string& text, TransportClass& out) {
    if (text == "hid" || text == "3") out = TransportClass::Hid;
    else if (text == "ccid" || text == "11") out = TransportClass::Ccid;
    else if (text == "bot" || text == "8") out = TransportClass::BulkOnly;
    else return false;
    return true;
}

const char* transportName(TransportClass t) {
    switch (t) {
    case TransportClass::Hid: return "hid";
    case TransportClass::Ccid: return "ccid";
    case TransportClass::BulkOnly: return "bot";
    }
    return "?";
}

}  // namespace keysim
