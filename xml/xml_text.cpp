// Escaping, unescaping, trimming and the buffer- and line-oriented element functions of the XML
// dialect.
#include "xml/xml_text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "support/error_codes.h"

namespace {

constexpr int LINE_SIZE = 256;               // line buffer of the line-oriented functions
constexpr size_t KEPT_TAIL = 4095;           // bytes kept after a replaced part
constexpr size_t HEAP_COPY_FIRST = 4000000;  // first size of the heap copy of an element

// Copies at most max bytes of src (stopping at its terminator) to dst and terminates it.
void copy_cut(char* dst, const char* src, size_t n, size_t max) {
    if (n > max)
        n = max;
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Appends piece to out (len bytes) at *k if it fits with a terminator after it.
bool put_piece(char* out, int len, int* k, const char* piece, int n) {
    if (*k + n > len - 1)
        return false;
    memcpy(out + *k, piece, static_cast<size_t>(n));
    *k += n;
    return true;
}

// A byte that the element text escaping leaves out: a control byte that XML text cannot hold.
bool dropped_from_text(unsigned char b) {
    return b < 32 && b != 9 && b != 10 && b != 13;
}

// The common loop of the two escapers; entities_too selects the full XML text escaping.
void escape_text(const char* in, char* out, int len, bool entities_too) {
    if (!out || len <= 0)
        return;
    // Readers trim the raw text of an element before they decode it, so a blank that stands at
    // either edge of the written text (also one that dropped control bytes put there) goes out
    // as a reference, which the trimming leaves alone.
    const unsigned char* first_kept = nullptr;  // first byte written that is not a blank
    const unsigned char* last_kept = nullptr;   // last such byte
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
         entities_too && p && *p; p++) {
        if (*p != ' ' && !dropped_from_text(*p)) {
            if (!first_kept)
                first_kept = p;
            last_kept = p;
        }
    }
    int k = 0;
    bool cut = false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); p && *p; p++) {
        unsigned char b = *p;
        char piece[8];
        int n;
        if (entities_too && b == ' ' && (!first_kept || p < first_kept || p > last_kept)) {
            n = 5;
            memcpy(piece, "&#32;", 5);
        } else if (entities_too && b == '<') {
            n = 4;
            memcpy(piece, "&lt;", 4);
        } else if (entities_too && b == '&') {
            n = 5;
            memcpy(piece, "&amp;", 5);
        } else if (b >= 128 || (entities_too && (b == 9 || b == 10 || b == 13))) {
            n = snprintf(piece, sizeof piece, "&#%d;", b);
        } else if (entities_too && dropped_from_text(b)) {
            n = 0;
        } else {
            n = 1;
            piece[0] = static_cast<char>(b);
        }
        // The stated limit (more than len-8 written) is reached before a piece of at most
        // six bytes could overrun; the fit test only matters for buffers under 8 bytes.
        if (!put_piece(out, len, &k, piece, n)) {
            cut = true;
            break;
        }
        if (k > len - 8) {
            cut = p[1] != 0;
            break;
        }
    }
    // A text cut at a raw blank would lose it to the reader's trimming: leave it out here, so
    // that what is written reads back as written.
    while (entities_too && cut && k > 0 && out[k - 1] == ' ')
        k--;
    out[k] = 0;
}

bool ends_with(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool xml_is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void trim_whitespace(char* s) {
    if (!s)
        return;
    size_t lead = 0;
    while (xml_is_space(static_cast<unsigned char>(s[lead])))
        lead++;
    size_t n = strlen(s + lead);
    if (lead)
        memmove(s, s + lead, n + 1);
    while (n > 0 && xml_is_space(static_cast<unsigned char>(s[n - 1])))
        s[--n] = 0;
}

void trim_whitespace(std::string& s) {
    size_t lead = 0;
    while (lead < s.size() && xml_is_space(static_cast<unsigned char>(s[lead])))
        lead++;
    s.erase(0, lead);
    while (!s.empty() && xml_is_space(static_cast<unsigned char>(s.back())))
        s.pop_back();
}

void escape_xml_text(const char* in, char* out, int len) {
    escape_text(in, out, len, true);
}

int xml_escaped_size(int len) {
    constexpr int WRITERS_SIZE = 2048;
    constexpr int WIDEST_PIECE = 6;  // "&#255;"
    if (len <= 0)
        return WRITERS_SIZE;
    if (len > (INT_MAX - 8) / WIDEST_PIECE)
        return INT_MAX;
    int need = WIDEST_PIECE * len + 8;
    return need > WRITERS_SIZE ? need : WRITERS_SIZE;
}

std::string xml_escaped(const char* in) {
    if (!in)
        return std::string();
    std::string out(static_cast<size_t>(xml_escaped_size(static_cast<int>(strlen(in)) + 1)), 0);
    escape_xml_text(in, out.data(), static_cast<int>(out.size()));
    out.resize(strlen(out.c_str()));
    return out;
}

void escape_non_ascii(const char* in, char* out, int len) {
    escape_text(in, out, len, false);
}

void unescape_xml_text(char* s) {
    if (!s)
        return;
    static const struct {
        const char* entity;
        char c;
    } entities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    const char* r = s;
    char* w = s;
    while (*r) {
        if (*r != '&') {
            *w++ = *r++;
            continue;
        }
        bool done = false;
        for (const auto& e : entities) {
            size_t n = strlen(e.entity);
            if (strncmp(r, e.entity, n) == 0) {
                *w++ = e.c;
                r += n;
                done = true;
                break;
            }
        }
        if (done)
            continue;
        if (r[1] == '#' && r[2] >= '0' && r[2] <= '9') {
            // Read as atoi reads it: a number beyond int saturates, and its low 8 bits count.
            long long v = strtoll(r + 2, nullptr, 10);
            if (v > INT_MAX)
                v = INT_MAX;
            *w++ = static_cast<char>(static_cast<unsigned>(v) & 0xff);
            const char* semi = strchr(r, ';');
            if (semi) {
                r = semi + 1;
            } else {
                r += 2;
                while (*r >= '0' && *r <= '9')
                    r++;
            }
            continue;
        }
        *w++ = *r++;
    }
    *w = 0;
}

void unescape_xml_text(std::string& s) {
    std::string copy = s;
    unescape_xml_text(copy.data());
    s.assign(copy.c_str());
}

bool find_tag_text(const char* text, const char* start_tag, char* out, int len) {
    if (!text || !start_tag || !out || len <= 0)
        return false;
    const char* p = strstr(text, start_tag);
    if (!p)
        return false;
    const char* gt = strchr(p, '>');
    if (!gt)
        return false;
    const char* lt = strchr(gt + 1, '<');
    if (!lt)
        return false;
    copy_cut(out, gt + 1, static_cast<size_t>(lt - gt - 1), static_cast<size_t>(len - 1));
    trim_whitespace(out);
    unescape_xml_text(out);
    return true;
}

bool find_tag_text(const char* text, const char* start_tag, std::string& out) {
    char buf[1024];
    if (!find_tag_text(text, start_tag, buf, sizeof buf))
        return false;
    out = buf;
    return true;
}

bool find_tag_bool(const char* text, const char* name, bool& out) {
    if (!text || !name || !strstr(text, name))
        return false;
    // Stack buffers only: the runtime's timer reads every heartbeat with this and allocates
    // nothing once it runs.
    char empty[256], spaced[256], start[256];
    const int n = snprintf(start, sizeof start, "<%s>", name);
    if (n <= 0 || size_t(n) >= sizeof start)
        return false;
    snprintf(empty, sizeof empty, "<%s/>", name);
    snprintf(spaced, sizeof spaced, "<%s />", name);
    if (strstr(text, empty) || strstr(text, spaced)) {
        out = true;
        return true;
    }
    const char* p = strstr(text, start);
    if (!p)
        return false;
    errno = 0;
    long v = strtol(p + n, nullptr, 0);
    if (errno)
        return false;
    out = v != 0;
    return true;
}

bool find_attribute(const char* attrs, const char* attr_name, char* out, int len) {
    if (!out || len <= 0)
        return false;
    out[0] = 0;
    if (!attrs || !attr_name)
        return false;
    const char* p = strstr(attrs, attr_name);
    if (!p)
        return false;
    const char* q1 = strchr(p, '"');
    if (!q1)
        return false;
    const char* q2 = strchr(q1 + 1, '"');
    if (!q2)
        return false;
    copy_cut(out, q1 + 1, static_cast<size_t>(q2 - q1 - 1), static_cast<size_t>(len - 1));
    return true;
}

int append_heap_string(char** s, const char* more) {
    size_t old_len = *s ? strlen(*s) : 0;
    size_t add = strlen(more);
    char* p = static_cast<char*>(realloc(*s, old_len + add + 1));
    if (!p)
        return ERR_MALLOC;
    memcpy(p + old_len, more, add + 1);
    *s = p;
    return 0;
}

int read_element_as_text(FILE* f, const char* tag, char** out) {
    std::string start = std::string("<") + tag + ">\n";
    std::string end = std::string("</") + tag + ">";
    char* s = nullptr;
    if (append_heap_string(&s, start.c_str()))
        return ERR_MALLOC;
    // The end tag is looked for in whole lines: a line longer than one read may hold it
    // across the place where a read stops.
    char chunk[LINE_SIZE];
    std::string line;
    while (fgets(chunk, sizeof chunk, f)) {
        line += chunk;
        if ((line.empty() || line.back() != '\n') && !feof(f))
            continue;
        const bool last = line.find(end) != std::string::npos;
        int rc = append_heap_string(&s, last ? (end + "\n").c_str() : line.c_str());
        if (rc) {
            free(s);
            return rc;
        }
        if (last) {
            *out = s;
            return 0;
        }
        line.clear();
    }
    free(s);
    return ERR_XML_PARSE;
}

int copy_element_contents(TEXT_STREAM& in, const char* end_tag, std::string& out) {
    out.clear();
    char line[LINE_SIZE];
    while (in.read_line(line, sizeof line)) {
        if (strstr(line, end_tag))
            return 0;
        out += line;
    }
    fprintf(stderr, "copy_element_contents(): no end tag\n");
    return ERR_XML_PARSE;
}

int copy_element_contents(TEXT_STREAM& in, const char* end_tag, char* out, int len) {
    if (!out || len <= 0)
        return ERR_XML_PARSE;
    out[0] = 0;
    size_t used = 0;
    char line[LINE_SIZE];
    while (in.read_line(line, sizeof line)) {
        if (strstr(line, end_tag))
            return 0;
        size_t n = strlen(line);
        if (used + n > static_cast<size_t>(len - 1))
            return ERR_XML_PARSE;
        memcpy(out + used, line, n + 1);
        used += n;
    }
    fprintf(stderr, "copy_element_contents(): no end tag\n");
    return ERR_XML_PARSE;
}

int copy_element_contents(FILE* f, const char* end_tag, char** out) {
    size_t size = HEAP_COPY_FIRST;
    size_t used = 0;
    char* buf = static_cast<char*>(malloc(size));
    if (!buf)
        return ERR_MALLOC;
    buf[0] = 0;
    char line[LINE_SIZE];
    while (fgets(line, sizeof line, f)) {
        if (strstr(line, end_tag)) {
            *out = buf;
            return 0;
        }
        size_t n = strlen(line);
        if (used + n + 1 > size) {
            char* bigger = static_cast<char*>(realloc(buf, size * 2));
            if (!bigger) {
                free(buf);
                return ERR_MALLOC;
            }
            buf = bigger;
            size *= 2;
        }
        memcpy(buf + used, line, n + 1);
        used += n;
    }
    free(buf);
    return ERR_XML_PARSE;
}

int copy_element_contents(FILE* f, const char* end_tag, char* out, int len) {
    if (!out || len <= 0)
        return ERR_XML_PARSE;
    out[0] = 0;
    size_t used = 0;
    int rc = 0;
    char line[LINE_SIZE];
    while (fgets(line, sizeof line, f)) {
        if (strstr(line, end_tag))
            return rc;
        size_t n = strlen(line);
        if (used + n > static_cast<size_t>(len - 1)) {
            rc = ERR_XML_PARSE;
            continue;
        }
        memcpy(out + used, line, n + 1);
        used += n;
    }
    return ERR_XML_PARSE;
}

bool replace_element_text(char* text, int text_size, const char* start_marker,
                          const char* end_marker, const char* replacement) {
    char* p = strstr(text, start_marker);
    if (!p)
        return false;
    char* from = p + strlen(start_marker);
    char* q = strstr(from, end_marker);
    if (!q)
        return false;
    std::string tail(q, strnlen(q, KEPT_TAIL));
    size_t r = strlen(replacement);
    if (static_cast<size_t>(from - text) + r + tail.size() + 1 > static_cast<size_t>(text_size))
        return false;
    memcpy(from, replacement, r);
    memcpy(from + r, tail.c_str(), tail.size() + 1);
    return true;
}

bool replace_first(char* text, int text_size, const char* old_text, const char* new_text) {
    char* p = strstr(text, old_text);
    if (!p)
        return false;
    const char* after = p + strlen(old_text);
    std::string tail(after, strnlen(after, KEPT_TAIL));
    size_t r = strlen(new_text);
    if (static_cast<size_t>(p - text) + r + tail.size() + 1 > static_cast<size_t>(text_size))
        return false;
    memcpy(p, new_text, r);
    memcpy(p + r, tail.c_str(), tail.size() + 1);
    return true;
}

bool remove_element(char* text, const char* start_marker, const char* end_marker) {
    char* p = strstr(text, start_marker);
    if (!p)
        return false;
    char* q = strstr(p + strlen(start_marker), end_marker);
    if (!q)
        return false;
    q += strlen(end_marker);
    memmove(p, q, strlen(q) + 1);
    return true;
}

void select_venue(const char* text, const char* venue, std::string& out) {
    out.clear();
    std::string tag = std::string("<venue name=\"") + venue + "\">";
    if (const char* p = strstr(text, tag.c_str())) {
        p += tag.size();
        const char* q = strstr(p, "</venue");
        out.assign(p, q ? static_cast<size_t>(q - p) : strlen(p));
        return;
    }
    const char* p = text;
    for (;;) {
        const char* v = strstr(p, "<venue");
        if (!v) {
            out += p;
            return;
        }
        out.append(p, static_cast<size_t>(v - p));
        const char* e = strstr(v, "</venue>");
        if (!e)
            return;  // an unterminated section runs to the end of the text
        p = e + strlen("</venue>");
    }
}

char* copy_line(char* buf, int len, const char*& p) {
    if (!p || !*p || !buf || len <= 0)
        return nullptr;
    const char* nl = strchr(p, '\n');
    size_t n = nl ? static_cast<size_t>(nl - p) + 1 : strlen(p);
    copy_cut(buf, p, n, static_cast<size_t>(len - 1));
    p += n;
    return buf;
}

int copy_file_stream(FILE* in, FILE* out) {
    char block[1024];
    for (;;) {
        size_t n = fread(block, 1, sizeof block, in);
        if (n > 0 && fwrite(block, 1, n, out) != n)
            return ERR_FWRITE;
        if (n < sizeof block)
            return ferror(in) ? ERR_FREAD : 0;
    }
}

int skip_to_end_tag(TEXT_STREAM& in, const char* line) {
    const char* lt = strchr(line, '<');
    if (!lt)
        return ERR_XML_PARSE;
    if (strchr(lt + 1, '<'))
        return 0;
    const char* gt = strchr(lt, '>');
    if (gt && gt > lt + 1 && gt[-1] == '/')
        return 0;
    size_t n = 0;
    while (lt[1 + n] && lt[1 + n] != '>' && !xml_is_space(static_cast<unsigned char>(lt[1 + n])))
        n++;
    if (n > 0 && lt[n] == '/')
        return 0;
    std::string end = "</" + std::string(lt + 1, n) + ">";
    char buf[LINE_SIZE];
    while (in.read_line(buf, sizeof buf)) {
        if (strstr(buf, end.c_str()))
            return 0;
    }
    return ERR_XML_PARSE;
}

int read_file_to_marker(FILE* f, const char* marker, std::string& out) {
    for (;;) {
        int c = fgetc(f);
        // The marker is noticed only with the character after it, which is lost; a marker
        // at the very end of the file still counts as found.
        if (ends_with(out, marker)) {
            out.resize(out.size() - strlen(marker));
            return 0;
        }
        if (c == EOF)
            return ERR_XML_PARSE;
        out += static_cast<char>(c);
    }
}
