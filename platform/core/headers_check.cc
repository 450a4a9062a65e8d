// Compiles every public header of the folder on its own.
#include "platform/core/clock.h"
#include "platform/core/com_port.h"
#include "platform/core/component.h"
#include "platform/core/dispatcher.h"
#include "platform/core/message_loop.h"
#include "platform/core/serial_device.h"
