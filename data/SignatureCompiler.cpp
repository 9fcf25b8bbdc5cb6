// Compiles the readable signature table into the "Signature" file.
//     qnfat_sigc signatures.txt OUTPUT
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "tracer/SignatureTable.h"

// Exit code 2 means the argument count is wrong; 1 means the table could not be read or parsed, or
// the output could not be written.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TABLE OUTPUT\n", argv[0]);
        return 2;
    }
    // Binary mode hands the parser the table's bytes with no newline translation.
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<qnfat::SignatureRecord> records;
    std::vector<std::string> errors;
    // When parsing fails, every collected error is printed with the table's path in front, and no
    // output file is written.
    if (!qnfat::ParseSignatureTable(text.str(), records, errors)) {
        for (const auto& e : errors)
            std::fprintf(stderr, "%s:%s\n", argv[1], e.c_str());
        return 1;
    }
    std::string error;
    if (!qnfat::WriteSignatureFile(argv[2], records, &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    return 0;
}
