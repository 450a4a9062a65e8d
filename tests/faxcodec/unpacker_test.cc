// The APF reader and the T.4 decoder: header and page-walk codes, the
// decoder's line rules, options, compression, the per-byte steps, and the
// decoder beside a plain reference decoder on damaged pages.
#include <sys/stat.h>

#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "faxcodec/code_tree.h"
#include "faxcodec/unpacker.h"
#include "tests/faxcodec/apf_fixture.h"
#include "tests/faxcodec/decode_helpers.h"
#include "tests/faxcodec/reference_decoder.h"

namespace faxcodec_test {
namespace {

using namespace faxcodec;

// Checks the reader and decoder from the code tree up to whole pages. Most tests build coded data
// with BitWriter or EncodePage, wrap it in a file with ApfImage, decode it through a Recorder that
// collects the lines handed out, and compare those lines with expected bytes. The decoder has two
// paths, the byte table and the bit walk selected by DecodeBitwise, and several tests run both.
// The last two tests use random pages from a fixed seed: one compares both paths with the
// reference decoder with options off, the other compares the paths with each other under scaling
// and compression.
constexpr std::uint16_t kFine = pfFineResolution;
constexpr std::uint16_t kWide = pfWideLine;

TEST(CodeTree, NodeCountsCheckTheTables) {
  for (TreeColour colour : {TreeColour::kWhite, TreeColour::kBlack}) {
    TCodeTreeNode nodes[kCodeTreeNodes];
    // The count covers the whole tree, so a change to a code table that adds or loses a node fails
    // here before any page is decoded.
    EXPECT_EQ(BuildCodeTree(colour, nodes), 269);
    int runs = 0, eols = 0, bad = 0;
    // Node 0 is the root, where each walk starts, so it is not counted as a leaf. A leaf is marked
    // by a special value in Zero; One then holds the run length, or 0 for a bad code.
    for (int n = 1; n < 269; ++n) {
      runs += nodes[n].Zero == kRunLeaf;
      eols += nodes[n].Zero == kEolLeaf;
      bad += nodes[n].Zero == kBadLeaf && nodes[n].One == 0;
    }
    // 64 terminating codes and 40 make-up codes make 104 leaves per colour.
    EXPECT_EQ(runs, 104);
    EXPECT_EQ(eols, 1);
    EXPECT_EQ(bad, 30);
    // The fill node leads back to itself on a 0 bit, which is how any number of zeros before an
    // EOL is absorbed.
    EXPECT_EQ(nodes[kFillNode].Zero, kFillNode);
    // Every code of the tables reaches the leaf of its run.
    const T4Code* term = colour == TreeColour::kWhite ? kWhiteTerminating : kBlackTerminating;
    const T4Code* make_up = colour == TreeColour::kWhite ? kWhiteMakeUp : kBlackMakeUp;
    auto leaf = [&](const T4Code& c) {
      int node = 0;
      // Bits are taken from the most significant end, the order in which a code is sent. A code of
      // length 3 with value 6 walks One, One, Zero.
      for (int i = c.length - 1; i >= 0; --i) {
        node = ((c.bits >> i) & 1) ? nodes[node].One : nodes[node].Zero;
      }
      return nodes[node];
    };
    for (int i = 0; i < 64; ++i) EXPECT_EQ(leaf(term[i]).One, i);
    // Make-up entry i stands for (i + 1) * 64 pixels, so entry 0 is 64 and entry 39 is 2560.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(leaf(make_up[i]).One, (i + 1) * 64);
    EXPECT_EQ(leaf(kEol).Zero, kEolLeaf);
  }
}

TEST(Reader, HeaderAndPageWalkCodes) {
  TempDir dir;
  const Bytes one_page = ApfImage({{EncodePage({{1728}})}});
  Bytes bad_sig = one_page;
  // Changing one byte of the signature is enough to make the file foreign.
  bad_sig[3] = 'X';
  const std::string good = dir.Write("good.apf", one_page);
  // Twenty bytes keep the signature but not the whole header. Reading the header therefore fails
  // with -100, while IsApfFile still says true.
  const std::string short_header = dir.Write("short.apf", Bytes(one_page.begin(), one_page.begin() + 20));
  const std::string foreign = dir.Write("foreign.apf", bad_sig);
  // The header claims 3 pages but only one follows. Page 2 passes the check against the count, and
  // the read then runs off the end of the file: -100 instead of the -8001 for a page number above
  // the count.
  const std::string missing_pages = dir.Write("missing.apf", ApfImage({{EncodePage({{1728}})}}, 3));
  const std::string no_pages = dir.Write("empty.apf", ApfImage({}, 0));
  ::mkdir(dir.File("folder.apf").c_str(), 0700);

  struct Case {
    std::string name;
    std::uint32_t page;
    int fax_header, page_header, unpack;
    bool is_apf;
  };
  // The three results differ on purpose: ReadFaxHeader never looks at the page, so a bad page
  // number shows only in the other two. Page 0 is not rejected as out of range: with a page
  // present it decodes, and in a file without pages its header call gives 0 but the decode gives
  // -100.
  const Case cases[] = {
      {"", 1, -2, -2, -2, false},
      {dir.File("nothere.apf"), 1, -2, -2, -2, false},
      {dir.File("nofolder/x.apf"), 1, -3, -3, -3, false},
      {dir.File("folder.apf"), 1, -5, -5, -5, false},
      {short_header, 1, -100, -100, -100, true},
      {foreign, 1, -8001, -8001, -8001, false},
      {good, 1, 0, 0, 0, true},
      {good, 0, 0, 0, 0, true},
      {good, 2, 0, -8001, -8001, true},
      {missing_pages, 2, 0, -100, -100, true},
      {no_pages, 1, 0, -8001, -8001, true},
      {no_pages, 0, 0, 0, -100, true},
      // A "\" in a stored name is a path separator.
      {dir.File("") + "\\good.apf", 1, 0, 0, 0, true},
  };
  Recorder r;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " page " + std::to_string(c.page));
    TApfFileHeader fh;
    TApfPageHeader ph;
    EXPECT_EQ(ReadFaxHeader(r.u(), c.name, fh), c.fax_header);
    EXPECT_EQ(ReadPageHeader(r.u(), c.name, c.page, ph), c.page_header);
    EXPECT_EQ(r.Unpack(c.name, c.page), c.unpack);
    EXPECT_EQ(IsApfFile(c.name), c.is_apf);
    if (c.unpack != 0) {
      // The Recorder is shared by all cases, and failing ones follow good ones, so this also needs
      // each Unpack to start with an empty list.
      EXPECT_TRUE(r.lines().empty());
    }
  }
}

TEST(Reader, HeadersAndPagePositions) {
  TempDir dir;
  // The three pages differ in length and flags. A page walk that skips by the wrong amount then
  // lands on a header whose values do not match.
  const Bytes a = EncodePage({{1728}}), b = EncodePage({{100, 1628}, {1728}}), c = EncodePage({{2048}});
  const std::string f =
      dir.Write("three.apf", ApfImage({{a, 0}, {b, kFine}, {c, kWide | kFine}}, -1, "+49 30 1234"));
  Recorder r;
  TApfFileHeader fh;
  ASSERT_EQ(ReadFaxHeader(r.u(), f, fh), 0);
  EXPECT_EQ(fh.PageCount, 3);
  EXPECT_EQ(fh.FirstPageOffset, 64u);
  EXPECT_EQ(fh.StationId(), "+49 30 1234");
  const std::uint16_t flags[] = {0, kFine, kWide | kFine};
  const std::size_t lengths[] = {a.size(), b.size(), c.size()};
  for (std::uint32_t p = 1; p <= 3; ++p) {
    TApfPageHeader ph;
    ASSERT_EQ(ReadPageHeader(r.u(), f, p, ph), 0);
    EXPECT_EQ(ph.PageFlags, flags[p - 1]);
    EXPECT_EQ(ph.DataLength, lengths[p - 1]);
  }
  ASSERT_EQ(r.Unpack(f, 2), 0);
  EXPECT_EQ(r.lines().size(), 2u);
  // Unpack leaves the header of the page it decoded in the record.
  EXPECT_EQ(r.u().PageHeader.PageFlags, kFine);
  ASSERT_EQ(r.Unpack(f, 3), 0);
  ASSERT_EQ(r.lines().size(), 1u);
  // 2048 pixels at 8 to a byte make 256 bytes, which tells page 3 from the two 1728-pixel pages.
  EXPECT_EQ(r.lines()[0].bytes.size(), 256u);
}

// What one page of data decodes to, options off.
struct DecodeCase {
  const char* what;
  // Writes the raw codes, so a case can place stray runs, fill bits and bad codes where a
  // well-formed page would have none.
  std::function<void(BitWriter&)> data;
  std::vector<Bytes> lines;
  std::uint16_t flags = 0;
};

TEST(Decoder, LineRules) {
  const Bytes white216 = LineBytes(216);
  // A 13-bit pattern that is no code in either tree: 000000001 0000.
  auto bad = [](BitWriter& w) { w.Put(0x010, 13); };
  // A line counts when its pixels, divided by 8 and rounded down, give 216 or 256 bytes: 1735
  // gives 216, 1736 gives 217 and is dropped. White make-up entry 24 is 1600 pixels, so 100 + 20 +
  // 1600 = 1720 gives 215 bytes, and that line is lost too. In the overflow case, entry 26 gives
  // 1728; adding entry 39, 2560 pixels, would make 4288, above 4096, so it is ignored and a white
  // line of 1728 remains.
  const DecodeCase cases[] = {
      {"runs before the first EOL are ignored",
       [](BitWriter& w) { w.Run(false, 100); w.Run(false, 300); w.Eol(); w.Line({10, 20, 1698}); w.Eol(); w.Rtc(); },
       {LineBytes(216, {{10, 30}})}},
      {"three EOLs first give an empty page",
       [](BitWriter& w) { w.Eol(); w.Eol(); w.Eol(); w.Line({1728}); w.Eol(); w.Rtc(); },
       {}},
      {"fill bits before an EOL are absorbed",
       [](BitWriter& w) { w.Eol(); w.Line({1728}); w.Zeros(37); w.Eol(); w.Line({0, 8, 1720}); w.Zeros(3); w.Eol(); w.Rtc(); },
       {white216, LineBytes(216, {{0, 8}})}},
      {"1728 pixels on a wide page give 216 bytes",
       [](BitWriter& w) { w.Eol(); w.Line({1728}); w.Eol(); w.Rtc(); },
       {white216}, kWide},
      {"1729 to 1735 pixels give 216 bytes",
       [](BitWriter& w) { w.Eol(); w.Line({1720, 15}); w.Eol(); w.Line({1729}); w.Eol(); w.Rtc(); },
       {LineBytes(216, {{1720, 1728}}), white216}},
      {"1727 and 1736 pixels are dropped",
       [](BitWriter& w) { w.Eol(); w.Line({1727}); w.Eol(); w.Line({1736}); w.Eol(); w.Line({1728}); w.Eol(); w.Rtc(); },
       {white216}},
      {"2048 pixels give 256 bytes on any page",
       [](BitWriter& w) { w.Eol(); w.Line({2040, 8}); w.Eol(); w.Rtc(); },
       {LineBytes(256, {{2040, 2048}})}},
      {"a bad code skips 1 bits to the next 0 bit and decoding goes on",
       [bad](BitWriter& w) { w.Eol(); w.Run(false, 100); bad(w); w.Put(0x7, 3); w.Run(true, 50); w.Run(false, 1578); w.Eol(); w.Rtc(); },
       {LineBytes(216, {{100, 150}})}},
      {"a bad code that costs pixels drops the line",
       [bad](BitWriter& w) { w.Eol(); w.Run(false, 100); w.Run(true, 20); w.Put(kWhiteMakeUp[24]); bad(w); w.Eol(); w.Line({1728}); w.Eol(); w.Rtc(); },
       {white216}},
      {"EOL, bad code, EOL, bad code, EOL ends the page",
       [bad](BitWriter& w) { w.Eol(); w.Line({1728}); w.Eol(); bad(w); w.Eol(); bad(w); w.Eol(); w.Zeros(16); w.Line({1728}); w.Eol(); w.Rtc(); },
       {white216}},
      {"a run code between EOLs restarts the count",
       [](BitWriter& w) { w.Eol(); w.Eol(); w.Run(false, 5); w.Eol(); w.Eol(); w.Line({1728}); w.Eol(); w.Rtc(); },
       {white216}},
      {"a line of zero-length runs leaves the next line as coded",
       [](BitWriter& w) { w.Eol(); w.Line({0}); w.Eol(); w.Line({10, 20, 1698}); w.Eol(); w.Line({0, 0, 0}); w.Eol(); w.Line({1728}); w.Eol(); w.Rtc(); },
       {LineBytes(216, {{10, 30}}), white216}},
      {"a run that overflows the line buffer is ignored",
       [](BitWriter& w) { w.Eol(); w.Put(kWhiteMakeUp[26]); w.Put(kWhiteMakeUp[39]); w.Put(kWhiteTerminating[0]); w.Eol(); w.Rtc(); },
       {white216}},
  };
  TempDir dir;
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    BitWriter w;
    c.data(w);
    const std::string f = dir.Write("case.apf", ApfImage({{w.bytes(), c.flags}}));
    // Both decoding paths must give the same lines. Each gets its own Recorder, so no decoder
    // state carries over.
    for (bool bitwise : {false, true}) {
      Recorder r;
      r.u().DecodeBitwise = bitwise;
      ASSERT_EQ(r.Unpack(f), 0);
      std::vector<Bytes> got;
      for (const Line& l : r.lines()) got.push_back(l.bytes);
      EXPECT_EQ(got, c.lines) << "bitwise " << bitwise;
    }
  }
}

TEST(Decoder, PageDataBounds) {
  TempDir dir;
  // About 120 lines of text-like data, more than one read block.
  std::vector<std::vector<std::uint32_t>> lines;
  for (std::uint32_t i = 0; i < 120; ++i) {
    std::vector<std::uint32_t> l;
    std::uint32_t used = 0;
    for (std::uint32_t k = 0; k < 40; ++k) {
      // Runs are 1 to 30 pixels, so 40 of them come to at most 1200. The closing run of 1728 -
      // used therefore cannot wrap below zero.
      const std::uint32_t run = 1 + (i * 7 + k * 13) % 30;
      l.push_back(run);
      used += run;
    }
    l.push_back(1728 - used);
    lines.push_back(l);
  }
  const Bytes data = EncodePage(lines);
  // The data must be longer than one 4096-byte block, and longer than 4196 bytes for the slices
  // taken in the record mode part.
  ASSERT_GT(data.size(), 4096u + 200);
  Recorder r;
  ASSERT_EQ(r.Unpack(dir.Write("full.apf", ApfImage({{data}}))), 0);
  const std::vector<Line> all = r.lines();
  ASSERT_EQ(all.size(), 120u);

  // Data length 0: only the first block is decoded.
  ASSERT_EQ(r.Unpack(dir.Write("zero.apf", ApfImage({{data, 0, 0}}))), 0);
  // Kept as the measure for the next checks: the number of lines that come out of one block alone.
  const std::size_t first_block = r.lines().size();
  EXPECT_GT(first_block, 0u);
  EXPECT_LT(first_block, all.size());
  EXPECT_TRUE(std::equal(r.lines().begin(), r.lines().end(), all.begin()));

  // The data length stops the decode at the end of the block holding its end.
  ASSERT_EQ(r.Unpack(dir.Write("short.apf", ApfImage({{data, 0, 100}}))), 0);
  // A length of 100 ends inside the first block, but the block is decoded to its end, so the line
  // count equals that for length 0.
  EXPECT_EQ(r.lines().size(), first_block);

  // A data length beyond the file: -8001 when the reads run dry, the lines
  // before it stand.
  const Bytes cut(data.begin(), data.end() - 100);
  EXPECT_EQ(r.Unpack(dir.Write("cut.apf", ApfImage({{cut, 0, 90000}}))), -8001);
  EXPECT_GT(r.lines().size(), first_block);
  EXPECT_TRUE(std::equal(r.lines().begin(), r.lines().end(), all.begin()));

  // Record mode: counted blocks, a zero-length one, one whose count is above
  // 4096 (cut to 4096, the next count right behind), give the same lines.
  auto word = [](Bytes& b, std::size_t n) { b.push_back(n & 0xFF); b.push_back(n >> 8); };
  // Each block is preceded by a 16-bit count, low byte first. The count of 5000 is followed by
  // only 4096 bytes and then directly by the next count, which is where the reader must look for
  // it.
  Bytes records;
  word(records, 5000);
  records.insert(records.end(), data.begin(), data.begin() + 4096);
  word(records, 0);
  word(records, 100);
  records.insert(records.end(), data.begin() + 4096, data.begin() + 4196);
  word(records, data.size() - 4196);
  records.insert(records.end(), data.begin() + 4196, data.end());
  // The header gives a data length of 1, yet all 120 lines are expected, so in record mode that
  // length does not end the page.
  ASSERT_EQ(r.Unpack(dir.Write("records.apf", ApfImage({{records, pfLengthWords, 1}}))), 0);
  EXPECT_EQ(r.lines(), all);

  // A block that stops short gives -100.
  Bytes short_record;
  word(short_record, 4000);
  short_record.insert(short_record.end(), data.begin(), data.begin() + 3000);
  EXPECT_EQ(r.Unpack(dir.Write("short-record.apf", ApfImage({{short_record, pfLengthWords}}))), -100);
  // None of the 3000 bytes that were there is decoded: a block must be complete before its lines
  // count.
  EXPECT_TRUE(r.lines().empty());
}

TEST(Decoder, ScalingOptionsAndInversion) {
  TempDir dir;
  // The white run of 0 makes the line begin with black: pixels 0, 1, 4 and 5 are black, so the
  // first byte is 11001100.
  const Bytes data = EncodePage({{0, 2, 2, 2, 1722}, {1728}});
  const std::string standard = dir.Write("std.apf", ApfImage({{data, 0}}));
  const std::string fine = dir.Write("fine.apf", ApfImage({{data, kFine}}));
  const Bytes l1 = LineBytes(216, {{0, 2}, {4, 6}});  // 11001100 ...
  const Bytes l2 = LineBytes(216);
  struct Case {
    const char* what;
    std::uint32_t options;
    bool invert;
    // A reference to one of the two paths above, which outlive the table.
    const std::string& file;
    std::vector<Bytes> lines;
  };
  const Bytes h1 = LineBytes(108, {{0, 1}, {2, 3}});  // 11001100 -> 1010
  Bytes inv1 = l1, inv2 = l2;
  for (auto& b : inv1) b = static_cast<std::uint8_t>(~b);
  for (auto& b : inv2) b = static_cast<std::uint8_t>(~b);
  const Case cases[] = {
      {"double height doubles standard lines", ufDoubleHeight, false, standard, {l1, l1, l2, l2}},
      {"double height leaves fine lines", ufDoubleHeight, false, fine, {l1, l2}},
      {"half width halves standard lines by OR", ufHalfWidth, false, standard, {h1, LineBytes(108)}},
      {"half width leaves fine lines", ufHalfWidth, false, fine, {l1, l2}},
      {"inversion", 0, true, standard, {inv1, inv2}},
      // Halving ORs the inverted bytes: 00110011 -> 0101, so white wins.
      {"half width after inversion", ufHalfWidth, true, standard,
       {[] { Bytes b(108, 0xFF); b[0] = 0x5F; return b; }(), Bytes(108, 0xFF)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder r(c.options);
    // Inversion is a field of the record and not an option bit, so it is set apart from the
    // options given to the Recorder.
    r.u().Invert = c.invert;
    ASSERT_EQ(r.Unpack(c.file), 0);
    std::vector<Bytes> got;
    for (const Line& l : r.lines()) got.push_back(l.bytes);
    EXPECT_EQ(got, c.lines);
    // LineCount counts coded lines, not lines handed out: it stays 2 when double height gives out
    // 4.
    EXPECT_EQ(r.u().LineCount, 2u);
  }
}

TEST(Unpacker, OptionAndCompressionSettings) {
  Recorder r;
  TUnpackerRecord& u = r.u();
  TUnpackerRecord* fresh = nullptr;
  InitUnpacker(fresh, nullptr, nullptr);
  // A new record has yield and double height on, which is why tests that want plain lines clear or
  // replace the options first.
  EXPECT_EQ(fresh->Options, std::uint32_t{ufYield | ufDoubleHeight});
  EXPECT_EQ(fresh->HorizMult + fresh->HorizDiv + fresh->VertMult + fresh->VertDiv, 4u);
  DoneUnpacker(fresh);
  // DoneUnpacker takes the pointer by reference and sets it to null.
  EXPECT_EQ(fresh, nullptr);

  u.Options = ufDoubleHeight;
  // Double height and half width exclude each other. A request for both is ignored as a whole, so
  // the yield bit in it is not set either.
  SetUnpackerOptions(u, ufDoubleHeight | ufHalfWidth | ufYield);
  EXPECT_EQ(u.Options, std::uint32_t{ufDoubleHeight});
  SetUnpackerOptions(u, ufHalfWidth | ufAbort);
  // Asking for half width alone replaces the double height that was on.
  EXPECT_EQ(u.Options, std::uint32_t{ufHalfWidth | ufAbort});
  EXPECT_TRUE(UnpackerOptionsOn(u, ufHalfWidth | ufAbort));
  // All the bits asked for must be on; half width without yield is not enough.
  EXPECT_FALSE(UnpackerOptionsOn(u, ufHalfWidth | ufYield));
  ClearUnpackerOptions(u, ufAbort);
  EXPECT_EQ(u.Options, std::uint32_t{ufHalfWidth});

  EXPECT_EQ(SetWhitespaceCompression(u, 3, 1), 0);
  EXPECT_EQ(SetWhitespaceCompression(u, 1, 2), -1002);
  EXPECT_EQ(SetWhitespaceCompression(u, 0, 1), -1002);
  // The rejected calls must leave the last good pair, 3 and 1, in place.
  EXPECT_EQ(u.WhitespaceFrom, 3u);
  EXPECT_EQ(u.WhitespaceTo, 1u);
  // A "to" of 0 is accepted as a setting; the blank-line test shows that 4 and 0 leaves
  // compression off.
  EXPECT_EQ(SetWhitespaceCompression(u, 4, 0), 0);
}

TEST(Decoder, BlankLineCompression) {
  // Lines: B = blank, T = text. Output: b = blank line of Len 0, T, or F = a
  // full-length blank line (compression off).
  struct Case {
    std::uint32_t from, to;
    const char* in;
    const char* out;
  };
  // With 3 and 1, five blanks become one, while two stay below the limit and both come out. Even
  // those have length 0, because compression is on. A run before text and a run at the end of the
  // page can differ: with 2 and 2, BBBBBT gives bbT but TBBBBB gives only T.
  const Case cases[] = {
      {3, 1, "BBBBBT", "bT"},  {3, 1, "BBT", "bbT"},   {3, 1, "TBBBBB", "Tb"},
      {3, 1, "TBB", "Tbb"},    {2, 2, "TBBBBB", "T"},  {2, 2, "BBBBBT", "bbT"},
      {4, 0, "BBT", "FFT"},    {0, 0, "BTB", "FTF"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in) + " " + std::to_string(c.from) + "/" + std::to_string(c.to));
    std::vector<std::vector<std::uint32_t>> lines;
    for (const char* p = c.in; *p; ++p) {
      lines.push_back(*p == 'B' ? std::vector<std::uint32_t>{1728}
                                : std::vector<std::uint32_t>{8, 8, 1712});
    }
    Recorder r;
    ASSERT_EQ(SetWhitespaceCompression(r.u(), c.from, c.to), 0);
    ASSERT_EQ(r.Unpack(dir.Write("c.apf", ApfImage({{EncodePage(lines)}}))), 0);
    std::string got;
    for (const Line& l : r.lines()) {
      // Three kinds are told apart: no bytes is a compressed blank, 216 white bytes is a blank
      // passed on as decoded, and anything else is text.
      got += l.bytes.empty() ? 'b' : (l.bytes == LineBytes(216) ? 'F' : 'T');
    }
    EXPECT_EQ(got, c.out);
  }
}

// Per-byte steps: yield, abort, status, and errors of the line procedure.
TEST(Decoder, YieldAbortStatusAndLineErrors) {
  TempDir dir;
  std::vector<std::vector<std::uint32_t>> lines(40, std::vector<std::uint32_t>{8, 8, 1712});
  const Bytes data = EncodePage(lines);
  const std::string f = dir.Write("p.apf", ApfImage({{data}}));

  struct Progress {
    int calls = 0;
    std::uint32_t last_done = 0, last_total = 0, page = 0;
  };
  // Static, so that the status lambda can use it without a capture. Each block below that reads it
  // has to reset it first.
  static Progress progress;
  auto status = [](TUnpackerRecord&, const char*, std::uint32_t page, std::uint32_t done,
                   std::uint32_t total) {
    ++progress.calls;
    progress.page = page;
    progress.last_done = done;
    progress.last_total = total;
  };

  {  // The pump runs while LineCount is a multiple of 16; a quit ends with -1003.
    Recorder r(ufYield);
    int pumps = 0;
    SetUnpackerYieldProc(r.u(), [&] {
      ++pumps;
      return r.lines().size() >= 20 ? YieldResult::kQuit : YieldResult::kContinue;
    });
    progress = {};
    SetUnpackerStatusProc(r.u(), status);
    EXPECT_EQ(r.Unpack(f, 1), -1003);
    EXPECT_EQ(r.lines().size(), 32u);  // the next multiple of 16 after 20
    EXPECT_GT(pumps, 2);
    EXPECT_EQ(progress.page, 1u);
  }
  {  // Abort from inside the pump ends the page with 0; the lines stand.
    Recorder r(ufYield);
    SetUnpackerYieldProc(r.u(), [&] {
      // The pump sets the option on the record while the decode is running. The decoder must look
      // at it again before the next line is handed out, or the count would pass 16.
      if (r.lines().size() == 16) SetUnpackerOptions(r.u(), ufAbort);
      return YieldResult::kContinue;
    });
    EXPECT_EQ(r.Unpack(f), 0);
    EXPECT_EQ(r.lines().size(), 16u);
  }
  {  // Without ufYield the pump never runs.
    Recorder r(0);
    SetUnpackerYieldProc(r.u(), [] { ADD_FAILURE(); return YieldResult::kQuit; });
    EXPECT_EQ(r.Unpack(f), 0);
    EXPECT_EQ(r.lines().size(), 40u);
  }
  {  // Status after every byte and once at the end, the bytes capped at the
     // page length; a line procedure's error ends the decode at once.
    Recorder r(0);
    SetUnpackerStatusProc(r.u(), status);
    // Length and bytes read are set by hand, so the progress figures have a known start and end.
    // The last report must show the full length both as done and as total.
    r.u().PageLength = static_cast<std::int32_t>(data.size());
    r.u().BytesRead = 0;
    progress = {};
    EXPECT_EQ(r.Unpack(f), 0);
    EXPECT_EQ(progress.last_done, data.size());
    EXPECT_EQ(progress.last_total, data.size());
    const int full_calls = progress.calls;
    // The decode ends at the third EOL in a row, a few bytes before the data does, so slightly
    // fewer calls than bytes are allowed.
    EXPECT_GE(full_calls, static_cast<int>(data.size()) - 8);

    r.FailAt(5, -4242);
    progress = {};
    EXPECT_EQ(r.Unpack(f), -4242);
    EXPECT_EQ(r.lines().size(), 5u);
    // Five of 40 lines are about an eighth of the data. Staying below a quarter of the calls shows
    // that the decode stopped at the error and did not run on silently.
    EXPECT_LT(progress.calls, full_calls / 4);
    EXPECT_GT(progress.calls, 0);
  }
}

// Page data for the differential tests: lines of random runs (now and then
// a few pixels too long, with fill bits before the EOL), then spoilt in one
// of the ways a noisy line spoils a fax.
enum class Damage { kNone, kBitFlips, kCutLines, kZeroRuns, kNoise };
// The random tests pick an entry by round number modulo 5, so each kind of damage gets the same
// share of rounds.
constexpr Damage kDamages[] = {Damage::kNone, Damage::kBitFlips, Damage::kCutLines,
                               Damage::kZeroRuns, Damage::kNoise};

// Every choice is drawn from the caller's generator, which goes on from page to page. Adding,
// removing or reordering a draw therefore changes all later pages of a test as well.
Bytes RandomPage(std::mt19937& rng, Damage damage) {
  BitWriter w;
  // Runs before the first EOL are ignored, so without this one the first line would be lost.
  w.Eol();
  // Most pages have 1 to 30 lines; about one in eight may have up to 200.
  const int line_count = 1 + static_cast<int>(rng() % (rng() % 8 ? 30 : 200));
  const std::uint32_t width = (rng() % 3 == 0) ? 2048 : 1728;
  for (int i = 0; i < line_count; ++i) {
    if (damage == Damage::kZeroRuns && rng() % 4 == 0) {
      // A line of nothing but zero-length runs.
      w.Line(std::vector<std::uint32_t>(1 + rng() % 4, 0));
      w.Eol();
      continue;
    }
    // About one line in eight gets 0 to 19 extra pixels. Up to 7 extra still round down to a valid
    // line, while 8 or more make the decoder drop it.
    std::uint32_t left = width + (rng() % 8 == 0 ? rng() % 20 : 0);
    std::vector<std::uint32_t> runs;
    while (left > 0) {
      // Mostly short runs below 40, now and then up to 2999, cut to what is left. A run of 0 is
      // possible: it changes the colour and leaves the rest as it was, and the loop simply goes
      // on.
      const std::uint32_t run = std::min<std::uint32_t>(left, rng() % (rng() % 4 ? 40 : 3000));
      runs.push_back(run);
      left -= run;
      if (damage == Damage::kZeroRuns && rng() % 8 == 0) runs.push_back(0);
    }
    if (damage == Damage::kCutLines && rng() % 3 == 0) {
      // The list is never empty here, as the width is above 0. The new size is always smaller than
      // the old, so at least the last run is lost, and possibly all of them.
      runs.resize(rng() % runs.size());  // the line breaks off
    }
    w.Line(runs);
    if (rng() % 5 == 0) w.Zeros(static_cast<int>(rng() % 20));
    w.Eol();
  }
  Bytes data = w.bytes();
  switch (damage) {
    case Damage::kBitFlips:
      for (int k = 0; k < 1 + static_cast<int>(rng() % 8); ++k) {
        // Flips a single bit, which may hit an EOL as well as a run code.
        data[rng() % data.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      }
      break;
    case Damage::kCutLines: {
      // Bits lost in the middle of codes: drop a few spans of bits.
      std::vector<bool> bits;
      // Bits are unpacked lowest first, the order in which the decoder takes them, so that a cut
      // closes up the coded stream and not the bits within a byte.
      for (std::uint8_t b : data) {
        for (int k = 0; k < 8; ++k) bits.push_back((b >> k) & 1);
      }
      for (int k = 0; k < 1 + static_cast<int>(rng() % 4) && bits.size() > 64; ++k) {
        // With at least 64 bits kept behind the start and a span of 1 to 60 bits, the erased range
        // always ends inside the vector.
        const std::size_t at = rng() % (bits.size() - 64);
        bits.erase(bits.begin() + static_cast<std::ptrdiff_t>(at),
                   bits.begin() + static_cast<std::ptrdiff_t>(at + 1 + rng() % 60));
      }
      // The last byte is filled up with 0 bits.
      data.assign((bits.size() + 7) / 8, 0);
      for (std::size_t k = 0; k < bits.size(); ++k) {
        if (bits[k]) data[k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
      }
      break;
    }
    case Damage::kNoise:
      // Only the length of the page survives; even the opening EOL is overwritten.
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
      break;
    case Damage::kNone:
    case Damage::kZeroRuns:
      break;
  }
  return data;
}

// The fast decoder, by its byte table and by its bit walk, hands out the
// very lines of the plain reference decoder, on clean and damaged pages.
TEST(Decoder, MatchesReferenceDecoderOnDamagedPages) {
  TempDir dir;
  std::mt19937 rng(20261219);
  std::size_t clean_lines = 0;
  for (int round = 0; round < 500; ++round) {
    const Damage damage = kDamages[round % 5];
    const Bytes data = RandomPage(rng, damage);
    const std::vector<Bytes> want = ReferenceDecode(data.data(), data.size());
    // Counts lines on undamaged pages only, for the check at the end: two decoders that both
    // returned nothing would otherwise agree in every round.
    if (damage == Damage::kNone) clean_lines += want.size();
    // The page is marked fine and the options are off, because the reference decoder knows no
    // scaling.
    const std::string f = dir.Write("r.apf", ApfImage({{data, pfFineResolution}}));
    for (bool bitwise : {false, true}) {
      Recorder r(0);
      r.u().DecodeBitwise = bitwise;
      // Damage within the coded data is no error: the decode must still return 0 and merely drop
      // the lines it cannot use.
      ASSERT_EQ(r.Unpack(f), 0);
      std::vector<Bytes> got;
      for (const Line& l : r.lines()) got.push_back(l.bytes);
      ASSERT_EQ(got, want) << "round " << round << " bitwise " << bitwise;
    }
  }
  EXPECT_GT(clean_lines, 1000u);  // the pages were mostly readable
}

// The byte table gives exactly the results of the bit-by-bit tree walk with
// every option and compression, on clean pages, damaged pages and noise.
TEST(Decoder, ByteTableMatchesBitWalk) {
  TempDir dir;
  std::mt19937 rng(20261218);
  for (int round = 0; round < 300; ++round) {
    const Damage damage = kDamages[round % 5];
    const Bytes data = RandomPage(rng, damage);
    const std::uint16_t flags = static_cast<std::uint16_t>(rng() % 4);
    const std::string f = dir.Write("r.apf", ApfImage({{data, flags}}));
    // One of the two scaling options in each round, never both, since they exclude each other.
    const std::uint32_t options = rng() % 2 ? ufDoubleHeight : ufHalfWidth;
    Recorder fast(options), slow(options);
    slow.u().DecodeBitwise = true;
    // With 2 and 1, a mere pair of blank lines already shrinks to one, so compression comes into
    // play often.
    ASSERT_EQ(SetWhitespaceCompression(fast.u(), 2, 1), 0);
    ASSERT_EQ(SetWhitespaceCompression(slow.u(), 2, 1), 0);
    // The result codes are compared with each other and not with 0, so the paths must agree on
    // failure as well.
    const int a = fast.Unpack(f), b = slow.Unpack(f);
    ASSERT_EQ(a, b) << "round " << round;
    ASSERT_EQ(fast.lines(), slow.lines()) << "round " << round;
    if (damage == Damage::kNone) {
      // Keeps an undamaged page from passing only because neither path gave any lines.
      ASSERT_FALSE(fast.lines().empty());
    }
  }
}

}  // namespace
}  // namespace faxcodec_test
