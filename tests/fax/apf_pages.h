// Reading received APF files in the real-time tests and the benchmark: the
// pages of a file, and a page's T.4 data decoded with libtiff.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/faxsim/fax_pages.h"

namespace faxtest {

using faxsim::Bitmap;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::uint32_t Le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(s[at + i]);
  return v;
}

struct ApfPage {
  int flags = 0;
  std::string data;
};

struct ApfFile {
  std::string remote_id;  // trimmed
  std::vector<ApfPage> pages;
};

inline bool ReadApf(const std::string& path, ApfFile* out) {
  const std::string f = ReadFile(path);
  if (f.size() < 64 || f.compare(0, 6, std::string("APF10\x1A")) != 0) return false;
  const int id_len = static_cast<std::uint8_t>(f[10]);
  out->remote_id = f.substr(11, id_len);
  while (!out->remote_id.empty() && out->remote_id.back() == ' ') out->remote_id.pop_back();
  while (!out->remote_id.empty() && out->remote_id.front() == ' ') out->remote_id.erase(0, 1);
  const int count = static_cast<std::uint8_t>(f[32]) | static_cast<std::uint8_t>(f[33]) << 8;
  std::size_t at = Le32(f, 34);
  for (int i = 0; i < count; ++i) {
    if (at + 16 > f.size()) return false;
    const std::uint32_t len = Le32(f, at);
    if (at + 16 + len > f.size()) return false;
    out->pages.push_back({static_cast<std::uint8_t>(f[at + 4]), f.substr(at + 16, len)});
    at += 16 + len;
  }
  return at == f.size();
}

// Decodes one page of one-dimensional T.4 data (first bit in the least
// significant bit) with libtiff, `rows` rows of `width` pixels.
inline bool DecodePage(const std::string& data, int width, int rows, const std::string& scratch,
                Bitmap* page) {
  TIFF* tif = TIFFOpen(scratch.c_str(), "w");
  if (tif == nullptr) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
  TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  const bool ok = TIFFWriteRawStrip(tif, 0, const_cast<char*>(data.data()),
                                    static_cast<tmsize_t>(data.size())) >= 0;
  TIFFClose(tif);
  if (!ok) return false;
  std::vector<Bitmap> pages;
  std::string error;
  if (!faxsim::ReadTiff(scratch, &pages, &error) || pages.size() != 1) return false;
  *page = pages[0];
  return true;
}

// The files a faxrecv output log names as received OK ("log 5 file=..."), in order.
inline std::vector<std::string> ReceivedFiles(const std::string& log) {
  std::vector<std::string> files;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::string tag = "log 5 file=\"";
    if (line.rfind(tag, 0) != 0) continue;
    const auto end = line.find('"', tag.size());
    files.push_back(line.substr(tag.size(), end - tag.size()));
  }
  return files;
}

// True when every page of the APF file decodes to the page sent.
inline bool FileIntact(const std::string& path, const std::vector<Bitmap>& sent,
                       const std::string& scratch) {
  ApfFile apf;
  if (!ReadApf(path, &apf) || apf.pages.size() != sent.size()) return false;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    Bitmap got;
    if (!DecodePage(apf.pages[i].data, sent[i].width, sent[i].height, scratch, &got)) return false;
    if (!(got == sent[i])) return false;
  }
  return true;
}

}  // namespace faxtest
