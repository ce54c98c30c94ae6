// The fields of a record as rows of a table: each row names an element's tag, the place of its
// value in the record and the kind of that value, so that the record's reader and its writers
// walk the same rows. A record keeps its own columns beside a FIELD (its read rules, which of
// its writers writes the field and where); the rows stay plain data.
#pragma once

#include <cstddef>
#include <utility>

struct XML_READER;
struct TEXT_STREAM;

// How a value is kept in its record, read from its element and written.
enum FIELD_KIND : int {
    FIELD_INT,              // int: read as an int, written "%d"
    FIELD_INT_AS_UNSIGNED,  // int: read as an int, written "%u" (a negative one wraps)
    FIELD_INT_AS_FLAG,      // int: read as an int, kept as read, written 0 or 1
    FIELD_DOUBLE,           // double: "%f"
    FIELD_BOOL,             // bool: read as a bool element, written 0 or 1
    FIELD_BOOL_AS_INT,      // bool: read as an int (true when not 0), written 0 or 1
    FIELD_SET_FLAG,         // bool: read as a bool element, written "<tag/>" only when set
    FIELD_TEXT,             // char array of size bytes, always terminated; written escaped
    FIELD_TEXT_TWICE,       // the same, its text decoded once more when read
    FIELD_UINT64,           // uint64_t: "%llu"
    FIELD_UINT32_FROM_64,   // uint32_t: read as a 64-bit number and cut to 32 bits; "%lu"
    FIELD_UINT32_FROM_INT,  // uint32_t: read as an int and converted; "%lu"
    FIELD_INT_TRIPLE,       // int[3]: up to three numbers between single blanks; "%d %d %d"
};

struct FIELD {
    const char* tag;
    FIELD_KIND kind;
    size_t offset;  // of the value in its record
    size_t size;    // of the value: the array's bytes for a text
};

// The last two members of a FIELD for member (a member designator; nested members allowed) of
// RECORD, which must be standard-layout.
#define FIELD_PLACE(RECORD, member) offsetof(RECORD, member), sizeof(std::declval<RECORD&>().member)

// When the reader's current tag is the field's element and its value converts, stores the value
// in record and gives true. Otherwise as the XML reader's typed parsers: a tag of another name
// consumes nothing, a malformed value consumes what was read and leaves the field as it was.
bool field_read(XML_READER& reader, const FIELD& field, void* record);

// Writes the field's line, indent + "<tag>value</tag>\n" (FIELD_SET_FLAG: indent + "<tag/>\n"
// when set, else nothing). Returns false when the stream refused the text.
bool field_write(TEXT_STREAM& out, const FIELD& field, const void* record, const char* indent);

// The value of a FIELD_INT or FIELD_DOUBLE field as a double, and storing one (converted to
// int for FIELD_INT); for the read rules of the records.
double field_number(const FIELD& field, const void* record);
void set_field_number(const FIELD& field, void* record, double value);
// The line of a FIELD_INT or FIELD_DOUBLE field with value in place of the record's; false when
// the stream refused the text.
bool field_write_number(TEXT_STREAM& out, const FIELD& field, double value, const char* indent);

// The text of a FIELD_TEXT or FIELD_TEXT_TWICE field, for the read rules of the records.
char* field_text(const FIELD& field, void* record);

// True when the value is given: a number not 0, a flag set, a text not empty.
bool field_is_set(const FIELD& field, const void* record);

// Whether the size of the place fits the kind: the tables check their rows when compiled.
constexpr bool field_fits(const FIELD& field) {
    switch (field.kind) {
        case FIELD_INT:
        case FIELD_INT_AS_UNSIGNED:
        case FIELD_INT_AS_FLAG:
            return field.size == sizeof(int);
        case FIELD_DOUBLE:
            return field.size == sizeof(double);
        case FIELD_BOOL:
        case FIELD_BOOL_AS_INT:
        case FIELD_SET_FLAG:
            return field.size == sizeof(bool);
        case FIELD_TEXT:
        case FIELD_TEXT_TWICE:
            return field.size > 0 && field.size < 1u << 30;
        case FIELD_UINT64:
            return field.size == 8;
        case FIELD_UINT32_FROM_64:
        case FIELD_UINT32_FROM_INT:
            return field.size == 4;
        case FIELD_INT_TRIPLE:
            return field.size == 3 * sizeof(int);
    }
    return false;
}

// Every row's field fits its kind; ROW is a record's row type with its FIELD in member field.
template <typename ROW, size_t N>
constexpr bool rows_fit(const ROW (&rows)[N]) {
    for (const ROW& row : rows) {
        if (!field_fits(row.field))
            return false;
    }
    return true;
}

template <size_t N>
constexpr bool fields_fit(const FIELD (&fields)[N]) {
    for (const FIELD& field : fields) {
        if (!field_fits(field))
            return false;
    }
    return true;
}
