// Replaced by the windowing layer.
