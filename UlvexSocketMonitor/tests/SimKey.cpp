#include "SimKey.h"

#include <cstdio>

namespace monitortest {

Bytes SimCard::transmit(const Bytes& apdu) {
    Bytes reply = card.transmit(apdu);
    std::function<Bytes(const Bytes&, Bytes)> alter;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        alter = m_alter;
    }
    return alter ? alter(apdu, reply) : reply;
}

void SimCard::setAlter(std::function<Bytes(const Bytes&, Bytes)> f) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_alter = std::move(f);
}

std::vector<keysim::LogEntry> SimCard::commands(uint8_t ins) const {
    std::vector<keysim::LogEntry> out;
    for (const auto& e : card.log())
        if (ins == 0 || (e.command.size() > 1 && e.command[1] == ins)) out.push_back(e);
    return out;
}

void SimBus::SetUp() {
    m_root = std::make_unique<ulvex::test::TestRoot>();
    m_server = std::make_unique<keysim::bus::BusServer>(keysim::bus::socketPath(), [this](const keysim::bus::KeySpec& s) {
        std::lock_guard<std::mutex> lock(m_mutex);
        keysim::CardConfig c = m_next;
        c.serial = s.serial;
        c.customId = s.customId;
        m_made = std::make_shared<SimCard>(c);
        return m_made;
    });
    m_server->start();
    m_client = std::make_unique<keysim::bus::BusClient>();
}

void SimBus::TearDown() {
    m_client.reset();
    if (m_server) m_server->stop();
    m_server.reset();
    m_root.reset();
}

SimBus::Key SimBus::plug(TransportClass transport, keysim::CardConfig config, std::vector<uint8_t> ports) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_next = config;
    }
    keysim::bus::KeySpec spec;
    spec.transport = transport;
    spec.serial = config.serial == keysim::CardConfig().serial ? "" : config.serial;
    spec.customId = config.customId;
    spec.ports = ports;
    Key key;
    key.info = m_client->plug(spec);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        key.card = m_made;
    }
    const auto& d = key.info.deviceDescriptor;
    const unsigned product = d.size() >= 12 ? unsigned(d[10] | d[11] << 8) : 0;
    char text[64];
    std::snprintf(text, sizeof text, "1780-%04x-%d-%d-%d", product, key.info.busNumber, key.info.address,
                  key.info.ports.back());
    std::string name = text;
    for (size_t i = 0; i < key.info.ports.size(); i++) name += (i ? "." : "-") + std::to_string(key.info.ports[i]);
    key.name = name.c_str();
    return key;
}

Bytes ok(Bytes data) {
    data.insert(data.end(), {0x90, 0x00});
    return data;
}

Bytes selectCmd(uint16_t fid) { return {0x00, 0xA4, 0x00, 0x00, 0x02, uint8_t(fid >> 8), uint8_t(fid)}; }

Bytes readCmd(uint16_t offset, unsigned length) {
    Bytes c{0x00, 0xB0, uint8_t(offset >> 8), uint8_t(offset)};
    if (length < 256)
        c.push_back(uint8_t(length));
    else
        c.insert(c.end(), {0x00, uint8_t(length >> 8), uint8_t(length)});
    return c;
}

Bytes updateCmd(uint16_t offset, const Bytes& data) {
    Bytes c{0x00, 0xD6, uint8_t(offset >> 8), uint8_t(offset)};
    if (data.size() < 256)
        c.push_back(uint8_t(data.size()));
    else
        c.insert(c.end(), {0x00, uint8_t(data.size() >> 8), uint8_t(data.size())});
    c.insert(c.end(), data.begin(), data.end());
    return c;
}

std::string hex(const Bytes& b) {
    std::string s;
    char part[4];
    for (uint8_t x : b) {
        std::snprintf(part, sizeof part, "%02X ", x);
        s += part;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

}  // namespace monitortest
