// Compiles every public header of the folder on its own.
#include "platform/smtp/host_port.h"
#include "platform/smtp/smtp_client.h"
#include "platform/smtp/smtp_errors.h"
#include "platform/smtp/smtp_input.h"
#include "platform/smtp/smtp_message.h"
#include "platform/smtp/smtp_reply.h"
