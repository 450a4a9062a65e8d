// Replaced by the store sources.
