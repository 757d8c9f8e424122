// The catching frame of the P11_TOKEN_ functions: thrown status codes come back
// as they are, any other exception as the general failure, never as success.
#include <gtest/gtest.h>

#include <stdexcept>

#include "P11TokenFrame.h"

namespace {

TEST(P11TokenFrame, StatusesPassAndOtherExceptionsFail) {
  EXPECT_EQ(p11token::Frame("t", [] { return 0u; }), 0u);
  EXPECT_EQ(
      p11token::Frame(
          "t", []() -> uint32_t { throw QBX::CQbxException(0xE0110052); }),
      0xE0110052u);
  EXPECT_EQ(p11token::Frame("t",
                            []() -> uint32_t {
                              throw Ulvex::CHVRException(0xE0110060, "bad", "f",
                                                         "g", 1);
                            }),
            0xE0110060u);
  EXPECT_EQ(p11token::Frame(
                "t", []() -> uint32_t { throw std::runtime_error("other"); }),
            0xE011FFFFu);
  EXPECT_EQ(p11token::Frame(
                "t", []() -> uint32_t { throw 7; }, true),
            0xE011FFFFu);
}

} // namespace
