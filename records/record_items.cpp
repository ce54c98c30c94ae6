// The loop step shared by the record parsers: the next tag inside a record's element.
#include "records/record_items.h"

#include <cstring>

#include "support/error_codes.h"
#include "xml/xml_reader.h"

int next_record_tag(XML_READER& xp, const char* end_tag) {
    for (;;) {
        if (xp.read_tag())
            return ERR_XML_PARSE;
        if (!xp.got_tag)
            continue;
        return std::strcmp(xp.current_tag, end_tag) == 0 ? RECORD_END : RECORD_TAG;
    }
}
