// Replaced by the faxcodec sources.
