// Reading records from a text in memory and writing them into a string, for the record tests.
#pragma once

#include <string>
#include <vector>

#include "xml/text_stream.h"
#include "xml/xml_reader.h"

// A reader over a document held in memory; the document is copied, so temporaries are fine.
struct MEMORY_READER {
    std::string text;
    TEXT_STREAM stream;
    XML_READER reader;

    explicit MEMORY_READER(std::string doc) : text(std::move(doc)), reader(&stream) {
        stream.attach_text(text.c_str());
    }
};

// Runs write(stream) with a stream that prints into a large buffer and gives what it printed.
template <typename WRITE>
std::string written_text(WRITE write) {
    std::vector<char> buf(256 * 1024);
    TEXT_STREAM out;
    out.attach_buffer(buf.data(), static_cast<int32_t>(buf.size()));
    write(out);
    return std::string(buf.data());
}
