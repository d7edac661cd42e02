// Keeps every test executable non-empty while its subsystem grows.
