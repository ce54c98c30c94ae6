// Reading and writing one field of a record by its row: the typed reader and the line format
// that each kind of value has.
#include "records/field_table.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "xml/text_stream.h"
#include "xml/xml_reader.h"
#include "xml/xml_text.h"

namespace {

// T must be the type that the row's kind stands for. The tables check only the size of a place
// when compiled, so a wrong T of the same size goes unnoticed here. For a text, T is char and the
// result is the array's first character; for a triple, T is int and the result is its first
// number.
template <typename T>
T& value_at(void* record, const FIELD& f) {
    return *reinterpret_cast<T*>(static_cast<char*>(record) + f.offset);
}

template <typename T>
const T& value_at(const void* record, const FIELD& f) {
    return *reinterpret_cast<const T*>(static_cast<const char*>(record) + f.offset);
}

// Up to three numbers separated by single blanks; a missing one leaves its value unchanged.
void parse_triple(const char* text, int values[3]) {
    // This one is stored whatever the text holds: atoi gives 0 for a text that does not begin with
    // a number, so an empty text sets values[0] to 0 and leaves the other two.
    values[0] = std::atoi(text);
    const char* p = text;
    for (int i = 1; i < 3; i++) {
        // Each search starts just after the blank found before. Two blanks in a row therefore
        // count as two separators: "4  5" gives 4, 5, 5, as atoi skips the second blank and the
        // next search then finds it.
        p = std::strchr(p, ' ');
        if (p == nullptr)
            return;
        p++;
        values[i] = std::atoi(p);
    }
}

}  // namespace

bool field_read(XML_READER& xp, const FIELD& f, void* record) {
    switch (f.kind) {
        case FIELD_INT:
        case FIELD_INT_AS_UNSIGNED:
        case FIELD_INT_AS_FLAG:
            return xp.read_int(f.tag, value_at<int>(record, f));
        case FIELD_DOUBLE:
            return xp.read_double(f.tag, value_at<double>(record, f));
        case FIELD_BOOL:
        case FIELD_SET_FLAG:
            return xp.read_bool(f.tag, value_at<bool>(record, f));
        case FIELD_BOOL_AS_INT: {
            // The number goes through a local, so the flag changes only after the text has
            // converted. Any number but 0 sets it, -1 included.
            int n;
            if (!xp.read_int(f.tag, n))
                return false;
            value_at<bool>(record, f) = n != 0;
            return true;
        }
        case FIELD_TEXT:
            return xp.read_chars(f.tag, &value_at<char>(record, f), static_cast<int>(f.size));
        case FIELD_TEXT_TWICE:
            return xp.read_chars(f.tag, &value_at<char>(record, f), static_cast<int>(f.size), 2);
        case FIELD_UINT64:
            return xp.read_uint64(f.tag, value_at<uint64_t>(record, f));
        case FIELD_UINT32_FROM_64: {
            uint64_t wide;
            if (!xp.read_uint64(f.tag, wide))
                return false;
            // Only the low 32 bits are kept: 4294967297 is stored as 1.
            value_at<uint32_t>(record, f) = static_cast<uint32_t>(wide);
            return true;
        }
        case FIELD_UINT32_FROM_INT: {
            int n;
            if (!xp.read_int(f.tag, n))
                return false;
            // A negative number wraps modulo 2^32: -1 is stored as 4294967295.
            value_at<uint32_t>(record, f) = static_cast<uint32_t>(n);
            return true;
        }
        case FIELD_INT_TRIPLE: {
            char text[256];
            if (!xp.read_chars(f.tag, text, sizeof text))
                return false;
            parse_triple(text, &value_at<int>(record, f));
            return true;
        }
    }
    // Reached only with a kind outside the enumeration, since every listed kind returns from the
    // switch.
    return false;
}

bool field_write(TEXT_STREAM& out, const FIELD& f, const void* record, const char* indent) {
    const char* tag = f.tag;
    // Stays 0 when nothing is printed, so a flag that is not set counts as written and not as a
    // refusal by the stream.
    int n = 0;
    switch (f.kind) {
        case FIELD_INT:
            n = out.print("%s<%s>%d</%s>\n", indent, tag, value_at<int>(record, f), tag);
            break;
        case FIELD_DOUBLE:
            n = out.print("%s<%s>%f</%s>\n", indent, tag, value_at<double>(record, f), tag);
            break;
        case FIELD_INT_AS_UNSIGNED:
            n = out.print("%s<%s>%u</%s>\n", indent, tag,
                          static_cast<unsigned>(value_at<int>(record, f)), tag);
            break;
        case FIELD_INT_AS_FLAG:
            // Only the output is reduced to 0 or 1; a 5 that was read stays 5 in the record.
            n = out.print("%s<%s>%d</%s>\n", indent, tag, value_at<int>(record, f) ? 1 : 0, tag);
            break;
        case FIELD_BOOL:
        case FIELD_BOOL_AS_INT:
            n = out.print("%s<%s>%d</%s>\n", indent, tag, value_at<bool>(record, f) ? 1 : 0, tag);
            break;
        case FIELD_SET_FLAG:
            if (value_at<bool>(record, f))
                n = out.print("%s<%s/>\n", indent, tag);
            break;
        case FIELD_TEXT:
        case FIELD_TEXT_TWICE:
            n = out.print("%s<%s>%s</%s>\n", indent, tag,
                          xml_escaped(&value_at<char>(record, f)).c_str(), tag);
            break;
        case FIELD_UINT64:
            // The casts here and below make the argument match its format, because the type behind
            // uint64_t and the width of long differ between platforms.
            n = out.print("%s<%s>%llu</%s>\n", indent, tag,
                          static_cast<unsigned long long>(value_at<uint64_t>(record, f)), tag);
            break;
        case FIELD_UINT32_FROM_64:
        case FIELD_UINT32_FROM_INT:
            n = out.print("%s<%s>%lu</%s>\n", indent, tag,
                          static_cast<unsigned long>(value_at<uint32_t>(record, f)), tag);
            break;
        case FIELD_INT_TRIPLE: {
            const int* v = &value_at<int>(record, f);
            n = out.print("%s<%s>%d %d %d</%s>\n", indent, tag, v[0], v[1], v[2], tag);
            break;
        }
    }
    return n >= 0;
}

// For FIELD_INT and FIELD_DOUBLE only: every other kind would be read as if a double stood at its
// place, so callers must check the kind first.
double field_number(const FIELD& f, const void* record) {
    if (f.kind == FIELD_INT)
        return value_at<int>(record, f);
    return value_at<double>(record, f);
}

// The same restriction on kinds holds here. An int field drops the fraction, 2.9 becoming 2, and
// the value must lie within the range of int.
void set_field_number(const FIELD& f, void* record, double value) {
    if (f.kind == FIELD_INT)
        value_at<int>(record, f) = static_cast<int>(value);
    else
        value_at<double>(record, f) = value;
}

bool field_write_number(TEXT_STREAM& out, const FIELD& f, double value, const char* indent) {
    if (f.kind == FIELD_INT)
        return out.print("%s<%s>%d</%s>\n", indent, f.tag, static_cast<int>(value), f.tag) >= 0;
    return out.print("%s<%s>%f</%s>\n", indent, f.tag, value, f.tag) >= 0;
}

// Points into the record itself, so writing through it changes the record, and at most the row's
// size in bytes may be used.
char* field_text(const FIELD& f, void* record) {
    return &value_at<char>(record, f);
}

bool field_is_set(const FIELD& f, const void* record) {
    switch (f.kind) {
        case FIELD_DOUBLE:
            return value_at<double>(record, f) != 0;
        case FIELD_BOOL:
        case FIELD_BOOL_AS_INT:
        case FIELD_SET_FLAG:
            return value_at<bool>(record, f);
        case FIELD_TEXT:
        case FIELD_TEXT_TWICE:
            // An empty text has its terminator as first character, which makes the comparison
            // false.
            return value_at<char>(record, f) != 0;
        case FIELD_UINT64:
            return value_at<uint64_t>(record, f) != 0;
        case FIELD_UINT32_FROM_64:
        case FIELD_UINT32_FROM_INT:
            return value_at<uint32_t>(record, f) != 0;
        case FIELD_INT_TRIPLE: {
            const int* v = &value_at<int>(record, f);
            return v[0] != 0 || v[1] != 0 || v[2] != 0;
        }
        default:  // the int kinds
            return value_at<int>(record, f) != 0;
    }
}
