// attrtrace: prints the events of a trace file, one line each.
//
//   attrtrace FILE      (or - or nothing for the standard input)
#include "event_line.h"
#include "trace_file.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

// Exit status: 0 when the reader reports the end of the input, 1 when the file cannot be opened or
// a record is malformed, 2 with the usage text.
int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
        std::fprintf(stderr, "usage: attrtrace [FILE]\nprints the events of a trace file written under "
                             "ATTRCLIENT_TRACE, one line each; without FILE or with - reads the standard input\n");
        return 2;
    }
    const char* name = argc == 2 ? argv[1] : "-";
    std::ifstream file;
    if (std::strcmp(name, "-") != 0) {
        // Binary mode keeps line-end translation, where a platform has it, from altering record
        // bytes.
        file.open(name, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "attrtrace: cannot open %s\n", name);
            return 1;
        }
    }
    // The reader keeps a reference to this stream, so file is declared ahead of it and outlives
    // it.
    std::istream& in = std::strcmp(name, "-") == 0 ? std::cin : file;
    attrtrace::TraceFileReader reader(in);
    attrtrace::TraceRecord record;
    for (;;) {
        switch (reader.Next(record)) {
        case attrtrace::TraceFileReader::Status::Record:
            std::cout << attrtrace::FormatEvent(record) << '\n';
            break;
        case attrtrace::TraceFileReader::Status::End:
            return 0;
        case attrtrace::TraceFileReader::Status::Malformed:
            // Pushes out the lines already printed, so they come before the error when both
            // streams go to one place.
            std::cout.flush();
            std::fprintf(stderr, "attrtrace: %s: no whole record at offset %llu\n", name,
                         static_cast<unsigned long long>(reader.offset()));
            return 1;
        }
    }
}
