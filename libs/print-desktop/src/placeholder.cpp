// Keeps the library non-empty before its first module lands.
