// The key-serial scrambler, checked by reversing it: from the key and the alphabet back to the hex
// digits, the head's rotation and filler, the mask of seed and filler, and so to the serial.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "PVJALGEncrypt.h"
#include "ScramblerReverse.h"
#include "platform/Settings.h"

namespace {

// Runs one scrambling and hands back the status and message through the pointers. A capacity of
// zero passes a null output buffer.
std::string Code(const std::string& seed, const std::string& serial, int* result, std::string* message,
                 size_t capacity = 512) {
    std::string out(capacity, '\0');
    char text[256] = {};
    *result = PVJALGEncrypt::TheCode(seed.c_str(), serial.c_str(), capacity ? &out[0] : nullptr, capacity, text,
                                     sizeof text);
    *message = text;
    // Going through c_str() cuts the zero padding, so the size of the result is the length of the
    // text written.
    return out.c_str();
}

TEST(Scrambler, ReversingRecoversTheSerialForSeedsAndSerialsOfSeveralLengths) {
    const std::string key = ulvex::settings::get("SIGN_SCRAMBLER_KEY");
    // The lengths cover a seed shorter than the serial, one far longer, and a one-character
    // serial, for which 0 is the only rotation the check below accepts.
    const std::string seeds[] = {"7", "seed12", "ABCDEFG", std::string(40, 'q') + "xyz", std::string(1023, 's')};
    const std::string serials[] = {"A", "ULVEX00001", "K7M2A00000000012", std::string(100, '9')};
    for (const std::string& seed : seeds) {
        for (const std::string& serial : serials) {
            SCOPED_TRACE(seed.substr(0, 8) + " / " + serial);
            int result = 1;
            std::string message;
            const std::string text = Code(seed, serial, &result, &message);
            ASSERT_EQ(result, 0) << message;
            for (char c : text) EXPECT_NE(key.find(c), std::string::npos) << "every character comes from the key";
            const Unscrambled u = Reverse(text, seed);
            // Fatal, so that the recovered fields are compared only after a successful reversal.
            ASSERT_TRUE(u.ok);
            EXPECT_EQ(u.serial, serial);
            EXPECT_LT(u.rotation, serial.size());
            for (char c : u.filler) EXPECT_NE(key.find(c), std::string::npos) << "the filler comes from the key";
        }
    }
}

TEST(Scrambler, DrawsDifferAcrossCalls) {
    int result = 1;
    std::string message, first = Code("seed", "ULVEX00000000001", &result, &message);
    bool differs = false;
    // Two draws may coincide by chance, so up to twenty more are tried and the loop ends at the
    // first that differs.
    for (int i = 0; i < 20 && !differs; ++i) differs = Code("seed", "ULVEX00000000001", &result, &message) != first;
    EXPECT_TRUE(differs) << "rotation, letter and filler come from the system's generator";
}

// Every failure here returns -1, so only the message tells the causes apart. The bracketed part
// holds the offending length, the length needed, or the unsupported character.
TEST(Scrambler, FailuresGiveTheirMessages) {
    int result = 0;
    std::string message;
    Code("", "SERIAL", &result, &message);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(message, "加密戳长度不合法[0]");
    Code("seed", "", &result, &message);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(message, "明文长度不合法[0]");

    // "0A" + letter + 6 filler + 1 body byte: 9 message bytes, 18 characters; room for 18 is too little.
    Code("seed", "S", &result, &message, 18);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(message, "存放密文的空间不足。密文长度[18]");
    // One more than the 18 reported above, for the terminating NUL: the message gives the text
    // length without it.
    const std::string fits = Code("seed", "S", &result, &message, 19);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fits.size(), 18u);

    // An alphabet without "3": the rotation "0" (hex 30) always needs it.
    setenv("ULVEX_SIGN_SCRAMBLER_ALPHABET", "ZA7F05C9E1B84D62", 1);
    Code("seed", "S", &result, &message);
    // Removed before the checks so that later tests in the same process see the normal alphabet.
    unsetenv("ULVEX_SIGN_SCRAMBLER_ALPHABET");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(message, "不支持该待加密符[3]");
}

}  // namespace
