#include "ConfigParser.h"

#include <map>
#include <mutex>

namespace standin {

namespace {

using Bytes = std::vector<uint8_t>;

struct Endpoint {
    libusb_endpoint_descriptor d{};
    Bytes extra;
};
struct AltSetting {
    libusb_interface_descriptor d{};
    Bytes extra;
    std::vector<Endpoint> endpoints;
};
struct Interface {
    uint8_t number;
    std::vector<AltSetting> alts;
};

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// Owns every array the configuration points into; nothing is resized once the pointers are set.
struct ParsedConfig {
    libusb_config_descriptor config{};
    Bytes extra;
    std::vector<Interface> interfaces;
    std::vector<libusb_interface> interfaceArray;
    std::vector<std::vector<libusb_interface_descriptor>> altArrays;
    std::vector<std::vector<std::vector<libusb_endpoint_descriptor>>> endpointArrays;
};

namespace {

std::mutex g_mutex;
std::map<const libusb_config_descriptor*, std::unique_ptr<ParsedConfig>> g_configs;

void link(ParsedConfig& p) {
    p.config.extra = p.extra.empty() ? nullptr : p.extra.data();
    p.config.extra_length = static_cast<int>(p.extra.size());
    p.altArrays.resize(p.interfaces.size());
    p.endpointArrays.resize(p.interfaces.size());
    for (size_t i = 0; i < p.interfaces.size(); ++i) {
        auto& alts = p.interfaces[i].alts;
        p.endpointArrays[i].resize(alts.size());
        for (size_t a = 0; a < alts.size(); ++a) {
            for (auto& ep : alts[a].endpoints) {
                ep.d.extra = ep.extra.empty() ? nullptr : ep.extra.data();
                ep.d.extra_length = static_cast<int>(ep.extra.size());
                p.endpointArrays[i][a].push_back(ep.d);
            }
            libusb_interface_descriptor d = alts[a].d;
            d.bNumEndpoints = static_cast<uint8_t>(alts[a].endpoints.size());
            d.endpoint = p.endpointArrays[i][a].empty() ? nullptr : p.endpointArrays[i][a].data();
            d.extra = alts[a].extra.empty() ? nullptr : alts[a].extra.data();
            d.extra_length = static_cast<int>(alts[a].extra.size());
            p.altArrays[i].push_back(d);
        }
    }
    for (size_t i = 0; i < p.interfaces.size(); ++i)
        p.interfaceArray.push_back(libusb_interface{p.altArrays[i].data(), static_cast<int>(p.altArrays[i].size())});
    p.config.bNumInterfaces = static_cast<uint8_t>(p.interfaces.size());
    p.config.interface = p.interfaceArray.empty() ? nullptr : p.interfaceArray.data();
}

}  // namespace

libusb_config_descriptor* parseConfig(const uint8_t* data, size_t length) {
    if (length < 9 || data[0] < 9 || data[1] != LIBUSB_DT_CONFIG) return nullptr;
    const size_t total = le16(data + 2);
    if (total < data[0] || total > length) return nullptr;
    auto p = std::make_unique<ParsedConfig>();
    libusb_config_descriptor& c = p->config;
    c.bLength = data[0];
    c.bDescriptorType = data[1];
    c.wTotalLength = static_cast<uint16_t>(total);
    c.bConfigurationValue = data[5];
    c.iConfiguration = data[6];
    c.bmAttributes = data[7];
    c.MaxPower = data[8];

    AltSetting* alt = nullptr;
    Endpoint* ep = nullptr;
    for (size_t pos = data[0]; pos < total;) {
        if (total - pos < 2) return nullptr;
        const uint8_t len = data[pos], type = data[pos + 1];
        if (len < 2 || len > total - pos) return nullptr;
        const uint8_t* d = data + pos;
        if (type == LIBUSB_DT_INTERFACE) {
            if (len < 9) return nullptr;
            Interface* group = nullptr;
            for (auto& i : p->interfaces)
                if (i.number == d[2]) group = &i;
            if (!group) {
                p->interfaces.push_back(Interface{d[2], {}});
                group = &p->interfaces.back();
            }
            group->alts.emplace_back();
            alt = &group->alts.back();
            ep = nullptr;
            alt->d = libusb_interface_descriptor{len, type, d[2], d[3], d[4], d[5], d[6], d[7], d[8], nullptr, nullptr, 0};
        } else if (type == LIBUSB_DT_ENDPOINT && alt) {
            if (len < 7) return nullptr;
            alt->endpoints.emplace_back();
            ep = &alt->endpoints.back();
            ep->d.bLength = len;
            ep->d.bDescriptorType = type;
            ep->d.bEndpointAddress = d[2];
            ep->d.bmAttributes = d[3];
            ep->d.wMaxPacketSize = le16(d + 4);
            ep->d.bInterval = d[6];
            if (len >= 9) {
                ep->d.bRefresh = d[7];
                ep->d.bSynchAddress = d[8];
            }
        } else {
            Bytes& extra = ep ? ep->extra : alt ? alt->extra : p->extra;
            extra.insert(extra.end(), d, d + len);
        }
        pos += len;
    }
    link(*p);
    libusb_config_descriptor* result = &p->config;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_configs[result] = std::move(p);
    return result;
}

void freeConfig(libusb_config_descriptor* config) {
    if (!config) return;
    std::unique_ptr<ParsedConfig> owned;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_configs.find(config);
    if (it != g_configs.end()) {
        owned = std::move(it->second);
        g_configs.erase(it);
    }
}

}  // namespace standin
