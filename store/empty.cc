// Intentionally empty until the store sources land.
