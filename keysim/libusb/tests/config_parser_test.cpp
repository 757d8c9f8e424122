// The stand-in's reading of configuration descriptors: the layout libusb gives, and refusal of
// descriptors whose lengths do not add up.
#include <gtest/gtest.h>

#include "ConfigParser.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes config(const Bytes& body, int totalDelta = 0) {
    Bytes c{9, 2, 0, 0, 1, 1, 0, 0x80, 50};
    c.insert(c.end(), body.begin(), body.end());
    const size_t total = c.size() + totalDelta;
    c[2] = total & 0xFF;
    c[3] = static_cast<uint8_t>(total >> 8);
    return c;
}

const Bytes kInterface0{9, 4, 0, 0, 2, 11, 0, 0, 0};
const Bytes kInterface0Alt1{9, 4, 0, 1, 1, 11, 0, 0, 0};
const Bytes kInterface1{9, 4, 1, 0, 0, 3, 0, 0, 0};
const Bytes kEpIn{7, 5, 0x81, 2, 64, 0, 0};
const Bytes kEpOut{7, 5, 0x02, 2, 64, 0, 0};
const Bytes kClassDesc{4, 0x21, 0xAA, 0xBB};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

}  // namespace

TEST(ConfigParser, GroupsAlternateSettingsAndKeepsClassDescriptors) {
    const Bytes raw = config(cat({kClassDesc, kInterface0, kClassDesc, kEpIn, kClassDesc, kEpOut, kInterface0Alt1, kEpIn,
                                  kInterface1}));
    libusb_config_descriptor* c = standin::parseConfig(raw.data(), raw.size());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->wTotalLength, raw.size());
    EXPECT_EQ(c->extra_length, 4);  // before any interface: the configuration's own
    ASSERT_EQ(c->bNumInterfaces, 2);
    ASSERT_EQ(c->interface[0].num_altsetting, 2);
    const auto& alt0 = c->interface[0].altsetting[0];
    EXPECT_EQ(alt0.bInterfaceClass, 11);
    EXPECT_EQ(alt0.extra_length, 4);
    ASSERT_EQ(alt0.bNumEndpoints, 2);
    EXPECT_EQ(alt0.endpoint[0].bEndpointAddress, 0x81);
    EXPECT_EQ(alt0.endpoint[0].extra_length, 4);  // after an endpoint: that endpoint's
    EXPECT_EQ(alt0.endpoint[1].bEndpointAddress, 0x02);
    EXPECT_EQ(alt0.endpoint[1].wMaxPacketSize, 64);
    EXPECT_EQ(c->interface[0].altsetting[1].bAlternateSetting, 1);
    EXPECT_EQ(c->interface[0].altsetting[1].bNumEndpoints, 1);
    EXPECT_EQ(c->interface[1].altsetting[0].bInterfaceClass, 3);
    EXPECT_EQ(c->interface[1].altsetting[0].endpoint, nullptr);
    standin::freeConfig(c);
}

TEST(ConfigParser, RefusesLengthsThatDoNotAddUp) {
    const struct {
        const char* what;
        Bytes raw;
    } cases[] = {
        {"shorter than its header", Bytes{9, 2, 9, 0, 1, 1, 0}},
        {"not a configuration", Bytes{9, 4, 9, 0, 1, 1, 0, 0x80, 50}},
        {"total beyond the bytes", config(cat({kInterface0}), 1)},
        {"descriptor past the total", config(cat({kInterface0, Bytes{7, 5, 0x81}}))},
        {"descriptor of length 0", config(cat({kInterface0, Bytes{0, 5}}))},
        {"short interface", config(Bytes{5, 4, 0, 0, 2})},
        {"short endpoint", config(cat({kInterface0, Bytes{5, 5, 0x81, 2, 64}}))},
    };
    for (const auto& c : cases) EXPECT_EQ(standin::parseConfig(c.raw.data(), c.raw.size()), nullptr) << c.what;
}
