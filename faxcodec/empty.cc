// Intentionally empty until the faxcodec sources land.
