// Keeps the library non-empty whatever the modules hold.
