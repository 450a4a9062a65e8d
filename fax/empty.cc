// Intentionally empty until the fax sources land.
