#pragma once
// Hexadecimal digits in texts a user or a table wrote (patterns, %-escapes).
namespace qnfat {

// The value of one hex digit, or -1 when `c` is none.
inline int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace qnfat
