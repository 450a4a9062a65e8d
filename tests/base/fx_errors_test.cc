/*
 * Checks the error texts, the mapping between numeric codes and exceptions in both directions, and
 * the conversion of seconds to ticks.
 */
#include <new>

#include <gtest/gtest.h>

#include "platform/base/fx_exceptions.h"
#include "platform/base/fx_strings.h"
#include "platform/base/ticks.h"

namespace {

using namespace platform;

TEST(FxStrings, Texts) {
  EXPECT_EQ(FxErrorText(-8063), "Error while initializing modem");
  EXPECT_EQ(FxErrorText(-3), "Path not found");
  // Zero and unknown codes both give an empty text.
  EXPECT_EQ(FxErrorText(0), "");
  EXPECT_EQ(FxErrorText(-7777), "");
  EXPECT_EQ(FaxStrings().Text(20), "Waiting for incoming call");
  EXPECT_EQ(ErrorStrings().Text(15179), "rfNone");
  EXPECT_EQ(ErrorStrings().Text(15216), "rfDone");
  EXPECT_FALSE(FaxStrings().Has(29));
}

TEST(FxExceptions, CheckExceptionMapsCodes) {
  EXPECT_NO_THROW(CheckException(0));
  // Only negative codes raise; a positive value passes like zero.
  EXPECT_NO_THROW(CheckException(5));
  EXPECT_THROW(CheckException(-8001), EFaxBadFormat);
  EXPECT_THROW(CheckException(-8063), EFaxInitError);
  EXPECT_THROW(CheckException(-8), std::bad_alloc);
  try {
    CheckException(-3);
    FAIL();
  } catch (const EInOutError& e) {
    // EInOutError carries the code with its sign dropped, -3 becoming 3, while EFxException below
    // keeps -4242 as it is.
    EXPECT_EQ(e.ErrorCode(), 3);
    EXPECT_STREQ(e.what(), "Path not found");
  }
  try {
    CheckException(-4242);
    FAIL();
  } catch (const EFxException& e) {
    EXPECT_EQ(e.ErrorCode(), -4242);
  }
}

TEST(FxExceptions, CodeOfCurrentException) {
  // The code must be read inside the handler, while the exception is still current; 0 would mean
  // nothing was thrown.
  auto code_of = [](auto thrower) {
    try { thrower(); } catch (...) { return CodeOfCurrentException(); }
    return 0;
  };
  EXPECT_EQ(code_of([] { throw EFaxBadFormat(-8001, "x"); }), -8001);
  EXPECT_EQ(code_of([] { throw EInOutError(5, "x"); }), -5);
  EXPECT_EQ(code_of([] { throw std::bad_alloc(); }), -8);
  // A type outside the known exceptions falls back to -9999.
  EXPECT_EQ(code_of([] { throw 42; }), -9999);
}

TEST(Ticks, Conversion) {
  // The values fit 18.2 ticks a second: 18.2 gives 18, and 60 seconds give 1092.
  EXPECT_EQ(SecondsToTicks(1), 18);
  EXPECT_EQ(SecondsToTicks(10), 182);
  EXPECT_EQ(SecondsToTicks(60), 1092);
}

}  // namespace
