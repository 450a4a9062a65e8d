// Refusal of settings texts that could change the SMTP dialogue: a CR or LF
// would end a command or header line early and start another one the user
// never meant (a NUL cuts the line at the server), and "<" or ">" in an
// address would close the path of MAIL FROM or RCPT TO.
#pragma once

#include <string>

namespace platform {

// Throws ESmtpException naming `field` when `value` holds CR, LF or NUL.
void RefuseLineBreaks(const std::string& field, const std::string& value);
// As RefuseLineBreaks, and also when `value` holds "<" or ">".
void RefuseUnsafeAddress(const std::string& field, const std::string& value);

}  // namespace platform
