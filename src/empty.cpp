// Keeps every library target non-empty while its subsystem grows.
