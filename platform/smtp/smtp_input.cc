#include "platform/smtp/smtp_input.h"

#include "platform/smtp/smtp_errors.h"

namespace platform {

namespace {

bool Holds(const std::string& value, const std::string& chars) {
  return value.find_first_of(chars) != std::string::npos;
}

}  // namespace

void RefuseLineBreaks(const std::string& field, const std::string& value) {
  if (Holds(value, std::string("\r\n\0", 3))) {
    throw ESmtpException("SMTP: " + field + " holds a CR, LF or NUL character");
  }
}

void RefuseUnsafeAddress(const std::string& field, const std::string& value) {
  RefuseLineBreaks(field, value);
  if (Holds(value, "<>")) throw ESmtpException("SMTP: " + field + " holds '<' or '>'");
}

}  // namespace platform
