// The fax pack's exception classes and the code -> exception mapping that
// its components apply to every error code (CheckException).
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Base of the pack's exceptions; carries the (negative) error code.
class EFxException : public std::runtime_error {
 public:
  EFxException(int code, const std::string& text)
      : std::runtime_error(text), code_(code) {}
  int ErrorCode() const { return code_; }
 private:
  int code_;
};

#define PLATFORM_FX_EXCEPTION(Name)                          \
  class Name : public EFxException {                         \
   public:                                                   \
    using EFxException::EFxException;                        \
  }

PLATFORM_FX_EXCEPTION(EBadArgument);           // -1002
PLATFORM_FX_EXCEPTION(EGotQuitMsg);            // -1003
PLATFORM_FX_EXCEPTION(EPortNotAssigned);       // -1005
PLATFORM_FX_EXCEPTION(EInternal);              // -1006
PLATFORM_FX_EXCEPTION(ECannotUseWithWinSock);  // -1009
PLATFORM_FX_EXCEPTION(EPortNotOpen);           // -3001
PLATFORM_FX_EXCEPTION(EBufferIsFull);          // -3004
PLATFORM_FX_EXCEPTION(EOutputBufferTooSmall);  // -3006
PLATFORM_FX_EXCEPTION(ENoMoreTriggers);        // -5001
PLATFORM_FX_EXCEPTION(ECancelRequested);       // -6005
PLATFORM_FX_EXCEPTION(ETimeout);               // -6006
PLATFORM_FX_EXCEPTION(EFileRejected);          // -6011
PLATFORM_FX_EXCEPTION(EFaxBadFormat);          // -8001
PLATFORM_FX_EXCEPTION(ECantMakeBitmap);        // -8005
PLATFORM_FX_EXCEPTION(EFaxBadMachine);         // -8060
PLATFORM_FX_EXCEPTION(EFaxBadModemResult);     // -8061
PLATFORM_FX_EXCEPTION(EFaxTrainError);         // -8062
PLATFORM_FX_EXCEPTION(EFaxInitError);          // -8063
PLATFORM_FX_EXCEPTION(EFaxVoiceCall);          // -8065
PLATFORM_FX_EXCEPTION(EFaxDataCall);           // -8066

#undef PLATFORM_FX_EXCEPTION

// The run-time library's I/O exception; its error code is positive (the
// absolute value of the negated code).
class EInOutError : public std::runtime_error {
 public:
  EInOutError(int error_code, const std::string& text)
      : std::runtime_error(text), error_code_(error_code) {}
  int ErrorCode() const { return error_code_; }
 private:
  int error_code_;
};

// Raises the exception that belongs to `code`, with the code's text from
// "FX_ERROR_STRINGS_ENGLISH": -2..-162 except -8 EInOutError, -8
// std::bad_alloc, pack codes their class, any other negative code
// EFxException. Codes of 0 and above return without effect.
void CheckException(int code);

// The code an exception stands for, as the pack's callbacks turn a caught
// exception into a code that stops an operation: EFxException family its
// code, EInOutError minus its error code, std::bad_alloc -8, anything else
// -9999. Call from inside a catch block only.
int CodeOfCurrentException();

}  // namespace platform
