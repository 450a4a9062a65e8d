// Saving a picture of a form or control, for tests and for people to look
// at: works under the offscreen platform (QT_QPA_PLATFORM=offscreen).
#pragma once

#include <string>

#include "platform/ui/control.h"

namespace platform {

// Renders `control` with everything inside it, as it would appear on the
// screen, into a PNG file at `path`. A hidden form is shown first. Returns
// false when the picture is empty or the file cannot be written.
bool GrabToPng(TControl& control, const std::string& path);

}  // namespace platform
