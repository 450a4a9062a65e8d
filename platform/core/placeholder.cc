// Replaced by the message loop and serial layer.
