/*
 * Parses the readable signature table into records, wraps that parse for the loader with a short
 * error summary, and writes records out as a chained binary file. ParseSignatureTable splits each
 * non-comment line on '|' and checks the columns in a fixed order. It reports only the first
 * problem in each row but keeps going, so every bad row is listed. LoadSignatureTableText returns
 * no records on any error, and WriteSignatureFile sets the link on every record except the last.
 */
#include "tracer/SignatureTable.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "core/Hex.h"

namespace qnfat {

namespace {
std::string Trim(const std::string& s) {
    std::size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return "";
    std::size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// from_chars takes only plain digits, so "+5", " 5" and "5x" fail, as does any value above max.
bool ParseUnsigned(const std::string& s, unsigned long max, unsigned long& value) {
    if (s.empty())
        return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size() && value <= max;
}

// Appends to out. Quoted text goes in byte for byte, and hex comes in pairs, each followed by a
// space, a quote or the end. So "PK" 03 04 gives four bytes, while 0304 fails because a digit
// follows the first pair.
bool ParsePattern(const std::string& s, std::vector<std::uint8_t>& out, std::string& why) {
    for (std::size_t i = 0; i < s.size();) {
        char c = s[i];
        if (c == ' ' || c == '\t') {
            ++i;
        } else if (c == '"') {
            std::size_t close = s.find('"', i + 1);
            // Both empty quotes and a missing closing quote are refused. There is no escape, so a
            // quote byte can only be written in hex.
            if (close == std::string::npos || close == i + 1) {
                why = "unterminated or empty quoted text";
                return false;
            }
            out.insert(out.end(), s.begin() + static_cast<long>(i) + 1,
                       s.begin() + static_cast<long>(close));
            i = close + 1;
        } else {
            int hi = HexValue(c), lo = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
            if (hi < 0 || lo < 0 || (i + 2 < s.size() && s[i + 2] != ' ' && s[i + 2] != '"')) {
                why = "bad pattern byte near \"" + s.substr(i, 4) + "\"";
                return false;
            }
            out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
            i += 2;
        }
    }
    return true;
}

// Allows 1 to 31 ASCII letters, digits, '_' or '-', leaving room for the terminator in the 32-byte
// field.
bool SafeExtension(const std::string& e) {
    if (e.empty() || e.size() >= SignatureExtensionWidth)
        return false;
    for (char c : e)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-'))
            return false;
    return true;
}
} // namespace

bool ParseSignatureTable(const std::string& text, std::vector<SignatureRecord>& records,
                         std::vector<std::string>& errors) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    // Every line is counted, blank and comment lines included, so error numbers match the file.
    while (std::getline(in, line)) {
        ++number;
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#')
            continue;
        std::vector<std::string> cols;
        std::size_t start = 0;
        for (;;) {
            // A line with k bars gives k + 1 columns, and an empty column stays an empty string.
            std::size_t bar = t.find('|', start);
            cols.push_back(
                Trim(t.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
            if (bar == std::string::npos)
                break;
            start = bar + 1;
        }
        auto fail = [&](const std::string& why) {
            errors.push_back("line " + std::to_string(number) + ": " + why);
        };
        // The header check column came later: a table without it checks nothing.
        if (cols.size() != 9 && cols.size() != 10) {
            fail("expected 10 columns, found " + std::to_string(cols.size()));
            continue;
        }
        SignatureRecord r;
        r.name = cols[0];
        r.extension = cols[1];
        r.category = cols[2];
        unsigned long offset = 0, maxSize = 0, selected = 0, kind = 0;
        std::vector<std::uint8_t> pattern;
        std::string why;
        // The checks stop at the first failure, so a row with a bad name and a bad offset reports
        // only the name. Kind is read before the pattern because a text record must write "-" and
        // keeps an empty pattern.
        if (r.name.empty() || r.name.size() >= SignatureNameWidth)
            fail("name empty or too long");
        else if (!SafeExtension(r.extension))
            fail("extension \"" + r.extension + "\" is empty, too long or not letters and digits");
        else if (r.category.empty() || r.category.size() >= SignatureCategoryWidth)
            fail("category \"" + r.category + "\" empty or longer than 12");
        else if (!ParseUnsigned(cols[3], 511, offset))
            fail("bad offset \"" + cols[3] + "\"");
        else if (!ParseUnsigned(cols[7], 255, kind))
            fail("bad kind \"" + cols[7] + "\"");
        else if (kind == KindText ? cols[4] != "-" : !ParsePattern(cols[4], pattern, why))
            fail(kind == KindText ? "plain text records have no pattern (\"-\")" : why);
        else if (kind != KindText && (pattern.empty() || pattern.size() > 255))
            fail("pattern must have 1 to 255 bytes");
        else if (offset + pattern.size() > 512)
            fail("pattern runs past the sector");
        else if (!ParseUnsigned(cols[5], UINT32_MAX, maxSize))
            fail("bad maximum size \"" + cols[5] + "\"");
        else if (!ParseUnsigned(cols[6], 1, selected))
            fail("selected must be 0 or 1");
        else if (!EndRuleFromName(cols[8], r.endRule))
            fail("unknown end rule \"" + cols[8] + "\"");
        else if (cols.size() == 10 && !HeaderCheckFromName(cols[9], r.headerCheck))
            fail("unknown header check \"" + cols[9] + "\"");
        else {
            // Only a row that passes every check is stored. patternLength is 0 here only for text
            // records.
            r.patternOffset = static_cast<std::uint16_t>(offset);
            r.patternLength = static_cast<std::uint8_t>(pattern.size());
            std::copy(pattern.begin(), pattern.end(), r.pattern.begin());
            r.maxSizeMiB = static_cast<std::uint32_t>(maxSize);
            r.selected = static_cast<std::uint8_t>(selected);
            r.kind = static_cast<std::uint8_t>(kind);
            records.push_back(std::move(r));
        }
    }
    // Good rows stay appended even when this returns false.
    return errors.empty();
}

bool LoadSignatureTableText(const std::string& text, SignatureLoad& load, std::string* error) {
    load = {};
    std::vector<std::string> errors;
    if (!ParseSignatureTable(text, load.records, errors)) {
        load.records.clear();
        if (error) {
            *error = "a signature table with errors:";
            // At most five errors are quoted; with eight errors the message ends "and 3 more".
            for (std::size_t i = 0; i < errors.size() && i < 5; ++i)
                *error += (i ? "; " : " ") + errors[i];
            if (errors.size() > 5)
                *error += "; and " + std::to_string(errors.size() - 5) + " more";
        }
        return false;
    }
    if (load.records.size() > MaxSignatureRecords) {
        load.records.clear();
        if (error)
            *error = "a signature table of more than " + std::to_string(MaxSignatureRecords) +
                     " records";
        return false;
    }
    return true;
}

bool WriteSignatureFile(const std::string& path, const std::vector<SignatureRecord>& records,
                        std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        if (error)
            *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    std::uint8_t raw[SignatureRecordSize];
    bool ok = true;
    // Writing stops at the first short write. An empty list creates an empty file.
    for (std::size_t i = 0; i < records.size() && ok; ++i) {
        EncodeSignatureRecord(records[i], i + 1 < records.size(), raw);
        ok = std::fwrite(raw, 1, sizeof raw, f) == sizeof raw;
    }
    // fclose runs even after a failed write, and its own failure counts too, because buffered
    // bytes may only reach the file there.
    ok = std::fclose(f) == 0 && ok;
    if (!ok && error)
        *error = "cannot write " + path;
    return ok;
}

} // namespace qnfat
