// T.30 HDLC frames of the answering station on a Class 1 modem: building
// and queueing CSI, DIS, CFR, FTT and MCF; collecting the modem's input into
// result lines and frames; interpreting the caller's frames.
//
// Received frames are taken transparently: while frames are expected (after
// "AT+FRH=3") a frame begins with its FFh address octet, DLE DLE inside it
// is one 10h octet, only DLE ETX ends it, and CR LF inside it is data.
#pragma once

#include <cstdint>

#include "fax/fax_types.h"

namespace fax {

// Facsimile control fields (X bit clear).
inline constexpr std::uint8_t kFcfCsi = 0x40;
inline constexpr std::uint8_t kFcfTsi = 0x42;
inline constexpr std::uint8_t kFcfFtt = 0x44;
inline constexpr std::uint8_t kFcfRtn = 0x4C;
inline constexpr std::uint8_t kFcfMps = 0x4E;
inline constexpr std::uint8_t kFcfDis = 0x80;
inline constexpr std::uint8_t kFcfDcs = 0x82;
inline constexpr std::uint8_t kFcfCfr = 0x84;
inline constexpr std::uint8_t kFcfMcf = 0x8C;
inline constexpr std::uint8_t kFcfEom = 0x8E;
inline constexpr std::uint8_t kFcfEop = 0x2E;
inline constexpr std::uint8_t kFcfDcn = 0xFA;

// Pause 20 ms, queue FFh and 13h (final) or 03h.
void PutFrameHeader(TReceiveRecord& rec, bool final);
// Queue DLE ETX.
void PutFrameEnd(TReceiveRecord& rec);
// A frame without information field (CFR, FTT, MCF).
void SendSimpleFrame(TReceiveRecord& rec, std::uint8_t fcf, bool final);
// CSI, not final: StationID reversed behind blank padding to 20 octets.
void SendCsiFrame(TReceiveRecord& rec);
// DIS, final: 80h 00h (42h | rate bits of ModIndex) F9h 00h.
void SendDisFrame(TReceiveRecord& rec);
// FIF octet 2 of our DIS for a modulation index (0 or above 6: as 9600).
std::uint8_t DisRateOctet(int mod_index);

// Reads waiting input into Response until a text line has ended (true) or
// no input is left (false). A line is trimmed of blanks and control
// characters; an empty one is skipped; one with "ERROR" reports -8061 and
// sets rfAbort. Each frame is parsed at its DLE ETX: DCN outside rf1WaitDCN
// reports -6005 and sets rfAbort (true); FTT/RTN restart frame reception.
bool CollectFrames(TReceiveRecord& rec);
// One character of CollectFrames: returns true when it ended a text line
// (collection stops); sets `result` as CollectFrames' result.
bool CollectFrameChar(TReceiveRecord& rec, char c, bool& result);
// Two-character matcher: advances pos with c; true when c completes pattern.
bool MatchPattern(std::uint8_t& pos, char c, const char pattern[2]);
// Interprets the frame in Response (leading octets before FFh dropped).
// A frame without FFh or with fewer than 3 octets is ignored (final false);
// missing identifier octets read as blanks, missing FIF octets as 0.
// Returns 0, or -6005 for DCN. Response is reset afterwards, except after a
// DIS that the current page format does not fit (-8060 reported).
std::int32_t ParseHdlcFrame(TReceiveRecord& rec, bool& retrain, bool& final);
// Decodes FIF octets 2 and 3 of a DIS (remote capabilities, our ModIndex)
// or a DCS (the call's rate, resolution and width).
void DecodeDisDcs(TReceiveRecord& rec, bool is_dis, std::uint8_t octet2,
                  std::uint8_t octet3);

}  // namespace fax
