// The loop step that every record parser of the init data shares: read on to the next tag
// inside the record's element, passing over text, until its end tag.
#pragma once

struct XML_READER;

enum : int {
    RECORD_TAG = 0,  // a tag of the record's content is in current_tag
    RECORD_END = 1,  // the record's end tag was read
};

// RECORD_TAG, RECORD_END at end_tag (compared exactly, e.g. "/coproc_cuda"), or ERR_XML_PARSE
// when the input ends or an item does not fit before it.
int next_record_tag(XML_READER& reader, const char* end_tag);
