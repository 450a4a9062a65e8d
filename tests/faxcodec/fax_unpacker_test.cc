// The unpacker component: settings, events, the message pump and the
// mapping of codec errors to exceptions.
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "faxcodec/fax_unpacker.h"
#include "platform/base/fx_exceptions.h"
#include "tests/faxcodec/apf_fixture.h"

namespace faxcodec_test {
namespace {

using namespace faxcodec;
using platform::EBadArgument;
using platform::EFaxBadFormat;
using platform::EGotQuitMsg;
using platform::EInOutError;

// Page data of n identical lines: 8 white, 8 black and 1712 white pixels, 1728 in all, so pixel 8
// is the first black one.
Bytes Lines(int n) {
  return EncodePage(std::vector<std::vector<std::uint32_t>>(n, {8, 8, 1712}));
}

TEST(FaxUnpacker, Defaults) {
  TFxFaxUnpacker c;
  EXPECT_EQ(c.Options(), uoYield);
  EXPECT_FALSE(c.WhitespaceCompression());
  EXPECT_FALSE(c.Scaling());
  // With no factor below 1, a sum of 4 means that each of the four is 1.
  EXPECT_EQ(c.HorizMult() + c.HorizDiv() + c.VertMult() + c.VertDiv(), 4u);
  EXPECT_EQ(c.AutoScaleMode(), TAutoScaleMode::asDoubleHeight);
  EXPECT_EQ(c.InFileName(), "");
}

TEST(FaxUnpacker, FileNamesAndFactors) {
  TFxFaxUnpacker c;
  // Setting a new input name also derives the output name, by dropping the extension.
  c.SetInFileName("faxes/1218001.APF");
  EXPECT_EQ(c.OutFileName(), "faxes/1218001");
  c.SetOutFileName("other");
  // Names compare exactly: a name differing only in case is another file.
  c.SetInFileName("faxes/1218001.apf");
  EXPECT_EQ(c.InFileName(), "faxes/1218001.apf");
  // The changed input name has replaced the output name set by hand; setting the same name again,
  // below, leaves it alone.
  EXPECT_EQ(c.OutFileName(), "faxes/1218001");
  c.SetOutFileName("kept");
  c.SetInFileName("faxes/1218001.apf");
  EXPECT_EQ(c.OutFileName(), "kept");
  // The dot lies in the folder part, before the backslash, so it starts no extension and nothing
  // is cut.
  c.SetInFileName("my.faxes\\noext");
  EXPECT_EQ(c.OutFileName(), "my.faxes\\noext");

  c.SetHorizDiv(0);
  EXPECT_EQ(c.HorizDiv(), 1u);
  c.SetHorizDiv(3);
  EXPECT_EQ(c.HorizDiv(), 3u);
}

TEST(FaxUnpacker, ErrorsRaiseTheirExceptions) {
  TempDir dir;
  TFxFaxUnpacker c;
  c.SetInFileName(dir.File("missing.apf"));
  try {
    c.PageCount();
    FAIL();
  } catch (const EInOutError& e) {
    // The exception carries a positive 2, where the apf2pbm tool prints -2 with the same text.
    EXPECT_EQ(e.ErrorCode(), 2);
    EXPECT_STREQ(e.what(), "File not found");
  }
  c.SetInFileName(dir.Write("foreign.apf", Bytes(100, 'x')));
  try {
    c.PageCount();
    FAIL();
  } catch (const EFaxBadFormat& e) {
    EXPECT_STREQ(e.what(), "File is not an APF file");
  }
  // A file with no pages is valid and counts 0, but it has no first page whose flags could be
  // read.
  c.SetInFileName(dir.Write("nopages.apf", ApfImage({}, 0)));
  EXPECT_EQ(c.PageCount(), 0);
  EXPECT_THROW(c.FirstPageFine(), EFaxBadFormat);

  c.SetInFileName(dir.Write("one.apf", ApfImage({{Lines(3), pfFineResolution | pfWideLine}})));
  EXPECT_EQ(c.PageCount(), 1);
  EXPECT_TRUE(c.FirstPageFine());
  EXPECT_TRUE(c.FirstPageWide());
  EXPECT_THROW(c.CreatePageBitmap(2), EFaxBadFormat);

  c.SetWhitespaceCompression(true);
  c.SetWhitespaceFrom(1);
  c.SetWhitespaceTo(2);
  // The setters accept the pair 1 and 2; the check comes when an operation starts, even one that
  // only counts pages. Equal values pass.
  EXPECT_THROW(c.PageCount(), EBadArgument);
  EXPECT_THROW(c.CreatePageBitmap(1), EBadArgument);
  c.SetWhitespaceTo(1);
  EXPECT_NO_THROW(c.CreatePageBitmap(1));
}

TEST(FaxUnpacker, PageBitmapScalingAndStatus) {
  TempDir dir;
  TFxFaxUnpacker c;
  const Bytes data = Lines(5);
  c.SetInFileName(dir.Write("p.apf", ApfImage({{data, 0}})));
  MonoBitmap plain = c.CreatePageBitmap(1);
  EXPECT_EQ(plain.height(), 10u);  // double height on a standard page
  EXPECT_FALSE(plain.Pixel(8, 0));  // inverted: black is 0
  EXPECT_TRUE(plain.Pixel(0, 0));

  c.SetScaling(true);
  c.SetVertMult(2);
  EXPECT_EQ(c.CreatePageBitmap(1).height(), 20u);
  c.SetAutoScaleMode(TAutoScaleMode::asNone);
  EXPECT_EQ(c.CreatePageBitmap(1).height(), 10u);

  int calls = 0;
  std::int32_t last_done = -1, total = -1;
  c.SetOnStatus([&](TFxCustomFaxUnpacker& sender, const std::string& name, std::int32_t page,
                    std::int32_t done, std::int32_t to_do) {
    EXPECT_EQ(&sender, &c);
    EXPECT_EQ(name, c.InFileName());
    EXPECT_EQ(page, 1);
    ++calls;
    last_done = done;
    total = to_do;
  });
  c.CreatePageBitmap(1);
  EXPECT_GE(calls, static_cast<int>(data.size()) - 8);
  EXPECT_EQ(last_done, static_cast<std::int32_t>(data.size()));
  EXPECT_EQ(total, static_cast<std::int32_t>(data.size()));

  // The name reported is the file the operation reads, also after a handler
  // has named another file (which the next operation takes).
  const std::string first = c.InFileName();
  const std::string other = dir.Write("q.apf", ApfImage({{Lines(1), 0}}));
  std::set<std::string> names;
  c.SetOnStatus([&](TFxCustomFaxUnpacker&, const std::string& name, std::int32_t, std::int32_t,
                    std::int32_t) {
    names.insert(name);
    c.SetInFileName(other);
  });
  EXPECT_EQ(c.CreatePageBitmap(1).height(), 10u);
  EXPECT_EQ(names, std::set<std::string>{first});
  EXPECT_EQ(c.CreatePageBitmap(1).height(), 2u);
  c.SetInFileName(first);

  // An exception from OnStatus ends the operation and reaches the caller.
  c.SetOnStatus([](TFxCustomFaxUnpacker&, const std::string&, std::int32_t, std::int32_t,
                   std::int32_t) { throw std::runtime_error("stop"); });
  EXPECT_THROW(c.CreatePageBitmap(1), std::runtime_error);
  c.SetOnStatus(nullptr);
  EXPECT_EQ(c.CreatePageBitmap(1).height(), 10u);  // still usable
}

TEST(FaxUnpacker, AbortAndQuitThroughThePump) {
  TempDir dir;
  TFxFaxUnpacker c;
  c.SetAutoScaleMode(TAutoScaleMode::asNone);
  c.SetInFileName(dir.Write("p.apf", ApfImage({{Lines(100), pfFineResolution}})));
  // Abort while idle has no effect on the next operation.
  c.SetOptions(uoYield | uoAbort);
  c.SetOptions(uoYield);
  EXPECT_EQ(c.CreatePageBitmap(1).height(), 100u);

  // Abort written from inside the pump stops the running decode; the page is
  // finished as a bitmap of the lines so far.
  int pumps = 0;
  c.SetMessagePump([&] {
    // SetOptions replaces the whole set, so uoYield is repeated here. Returning kContinue leaves
    // the stop to uoAbort alone.
    if (++pumps == 30) c.SetOptions(uoYield | uoAbort);
    return YieldResult::kContinue;
  });
  const MonoBitmap part = c.CreatePageBitmap(1);
  // An abort raises nothing. The height is only bounded, since 30 pump calls need not mean 30
  // lines.
  EXPECT_GT(part.height(), 0u);
  EXPECT_LT(part.height(), 100u);

  // A quit message ends the decode with EGotQuitMsg.
  c.SetMessagePump([] { return YieldResult::kQuit; });
  EXPECT_THROW(c.CreatePageBitmap(1), EGotQuitMsg);
  // Without uoYield the pump is not run.
  c.SetOptions(0);
  // The quitting pump is still installed, so a full 100 rows shows that it was not called.
  EXPECT_EQ(c.CreatePageBitmap(1).height(), 100u);
}

TEST(FaxUnpacker, LongFileNames) {
  TempDir dir;
  const std::string name(600, 'n');
  // Two folders and a file name built from 200 characters each: every component stays short enough
  // for common file systems while the whole path passes 600.
  const std::string path = dir.File("") + "/" + name.substr(0, 200) + "/" + name.substr(0, 200) +
                           "/" + name.substr(0, 200) + ".apf";
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    const Bytes image = ApfImage({{Lines(2), pfFineResolution}});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                static_cast<std::streamsize>(image.size()));
  }
  ASSERT_GT(path.size(), 600u);
  TFxFaxUnpacker c;
  c.SetInFileName(path);
  EXPECT_EQ(c.PageCount(), 1);
  // Fine pages are not doubled under the default auto scaling, so 2 lines give 2 rows.
  EXPECT_EQ(c.CreatePageBitmap(1).height(), 2u);
}

}  // namespace
}  // namespace faxcodec_test
