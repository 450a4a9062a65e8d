/*
 * Turns negative codes into C++ exceptions and caught exceptions back into codes. CheckException
 * tests for the out-of-memory code, then the I/O range, then the class table, and falls back to
 * the base class. CodeOfCurrentException reverses that mapping.
 */
#include "platform/base/fx_exceptions.h"

#include <new>

#include "platform/base/fx_strings.h"

namespace platform {

namespace {

// One signature for every exception class, so a table can hold plain pointers to the instances.
template <class E>
[[noreturn]] void Raise(int code, const std::string& text) {
  throw E(code, text);
}

struct CodeClass {
  int code;
  void (*raise)(int, const std::string&);
};

constexpr CodeClass kCodeClasses[] = {
    {-1002, Raise<EBadArgument>},        {-1003, Raise<EGotQuitMsg>},
    {-1005, Raise<EPortNotAssigned>},    {-1006, Raise<EInternal>},
    {-1009, Raise<ECannotUseWithWinSock>}, {-3001, Raise<EPortNotOpen>},
    {-3004, Raise<EBufferIsFull>},
    {-3006, Raise<EOutputBufferTooSmall>}, {-5001, Raise<ENoMoreTriggers>},
    {-6005, Raise<ECancelRequested>},    {-6006, Raise<ETimeout>},
    {-6011, Raise<EFileRejected>},       {-8001, Raise<EFaxBadFormat>},
    {-8005, Raise<ECantMakeBitmap>},     {-8060, Raise<EFaxBadMachine>},
    {-8061, Raise<EFaxBadModemResult>},  {-8062, Raise<EFaxTrainError>},
    {-8063, Raise<EFaxInitError>},       {-8065, Raise<EFaxVoiceCall>},
    {-8066, Raise<EFaxDataCall>},
};

}  // namespace

void CheckException(int code) {
  if (code >= 0) return;
  const std::string text = FxErrorText(code);
  // Must precede the range test, because -8 also lies within -2..-162.
  if (code == -8) throw std::bad_alloc();
  if (code <= -2 && code >= -162) throw EInOutError(-code, text);
  for (const CodeClass& c : kCodeClasses) {
    if (c.code == code) c.raise(code, text);
  }
  throw EFxException(code, text);
}

int CodeOfCurrentException() {
  try {
    // Rethrows the exception being handled so the clauses below can sort it by type; with none
    // being handled, std::terminate is called.
    throw;
  } catch (const EFxException& e) {
    return e.ErrorCode();
  } catch (const EInOutError& e) {
    return -e.ErrorCode();
  } catch (const std::bad_alloc&) {
    return -8;
  } catch (...) {
    return -9999;
  }
}

}  // namespace platform
