// Free functions of the XML dialect: escaping and unescaping element text, trimming, and the
// older line- and buffer-oriented way of finding or copying an element in a text that is
// already in memory or in a stdio file. White space is the ASCII white space of the C library
// (space, \t, \n, \v, \f, \r); bytes of 128 and above are never white space.
#pragma once

#include <cstdio>
#include <string>

#include "xml/text_stream.h"

// True for the six ASCII white-space characters; never for bytes of 128 and above or -1.
bool xml_is_space(int c);

// Removes leading and trailing white space in place.
void trim_whitespace(char* s);
void trim_whitespace(std::string& s);

// Escapes element text into out (len bytes, always 0-terminated): '<' and '&' as entities,
// tab, newline, carriage return and bytes of 128 and above as "&#N;", other control bytes
// dropped, and a blank at either edge of the written text as "&#32;" (readers trim the raw
// text, never a reference). Stops, dropping the rest of the input and the blanks that would
// then end the written text, once more than len-8 bytes are written.
void escape_xml_text(const char* in, char* out, int len);

// The most room the escaped form of a text field of len bytes takes ("&#255;" for each of its
// len-1 bytes), and never less than the 2048 bytes the writers give their escaped texts: a
// reader takes a value into a buffer this large before it decodes it, so that a text a writer
// escaped comes back whole.
int xml_escaped_size(int len);

// The escaped form of in (as escape_xml_text), never cut.
std::string xml_escaped(const char* in);

// Decodes &lt; &gt; &quot; &apos; &amp; and decimal "&#N;" in place (never hexadecimal).
void unescape_xml_text(char* s);
void unescape_xml_text(std::string& s);

// Bytes of 128 and above as "&#N;", others copied; same output limit as escape_xml_text.
void escape_non_ascii(const char* in, char* out, int len);

// Finds start_tag (given with its brackets, e.g. "<soft_link>") and gives the text up to the
// next '<' after it, cut to len-1 characters (the string form: 1023), trimmed and unescaped.
bool find_tag_text(const char* text, const char* start_tag, char* out, int len);
bool find_tag_text(const char* text, const char* start_tag, std::string& out);

// name without brackets: "<name/>" or "<name />" gives true; "<name>N" gives N != 0.
// False when the element is absent or its number does not convert.
bool find_tag_bool(const char* text, const char* name, bool& out);

// In attribute text as kept by read_tag, the value in double quotes after attr_name, cut to
// len-1 characters. out is emptied first; false when the name or the quotes are missing.
bool find_attribute(const char* attrs, const char* attr_name, char* out, int len);

// Reads lines up to the one holding "</tag>" and gives "<tag>\n" + those lines + "</tag>\n"
// as a heap string in *out (the caller frees it with free()). 0, ERR_MALLOC, or ERR_XML_PARSE
// at end of file; *out is set on success only.
int read_element_as_text(FILE* f, const char* tag, char** out);

// Lines up to the one that contains end_tag (not included). End of input first: a message on
// standard error and ERR_XML_PARSE. The fixed-buffer form (len bytes) ends with ERR_XML_PARSE
// and no message at the first line that does not fit.
int copy_element_contents(TEXT_STREAM& in, const char* end_tag, std::string& out);
int copy_element_contents(TEXT_STREAM& in, const char* end_tag, char* out, int len);
// The same from a stdio file into a heap string (*out, freed by the caller with free()).
int copy_element_contents(FILE* f, const char* end_tag, char** out);
// The same from a stdio file into a fixed buffer: a line that does not fit is dropped, the
// result becomes ERR_XML_PARSE and reading goes on to the end tag.
int copy_element_contents(FILE* f, const char* end_tag, char* out, int len);

// In text (a buffer of text_size bytes), replaces what lies between the first start_marker
// and the next end_marker with replacement. At most 4095 bytes after the replaced part are
// kept. False, text unchanged, when a marker is missing or the result would not fit.
bool replace_element_text(char* text, int text_size, const char* start_marker,
                          const char* end_marker, const char* replacement);

// Replaces the first occurrence of old_text by new_text, keeping at most 4095 bytes after it.
// False, text unchanged, when old_text is absent or the result would not fit in text_size.
bool replace_first(char* text, int text_size, const char* old_text, const char* new_text);

// Removes from the first start_marker through the next end_marker; false when either is absent.
bool remove_element(char* text, const char* start_marker, const char* end_marker);

// The part of text for venue: what follows "<venue name=\"VENUE\">" up to "</venue" when that
// tag occurs, else the whole text without its "<venue" ... "</venue>" sections.
void select_venue(const char* text, const char* venue, std::string& out);

// Copies the line at p, with its newline, into buf (len bytes, cut to len-1 characters) and
// moves p past it. Null (p unchanged) when p is at the end of the text.
char* copy_line(char* buf, int len, const char*& p);

// Copies the rest of in to out in 1024-byte blocks. 0, ERR_FWRITE on a short write,
// ERR_FREAD on a read error.
int copy_file_stream(FILE* in, FILE* out);

// Appends more to the heap string *s (null counts as empty), growing it with realloc.
// 0 or ERR_MALLOC (*s is then unchanged).
int append_heap_string(char** s, const char* more);

// Given a line that holds a start tag: 0 at once when the line holds a second '<' or the tag
// ends in '/'; otherwise reads lines until one holds "</name>", then 0. End of input, or no
// tag in line: ERR_XML_PARSE.
int skip_to_end_tag(TEXT_STREAM& in, const char* line);

// Appends characters of f to out until out ends with marker; the marker is removed and the
// character read after it is lost. End of file before the marker: ERR_XML_PARSE.
int read_file_to_marker(FILE* f, const char* marker, std::string& out);
