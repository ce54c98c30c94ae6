// URLs as the client hands them to an application: splitting a proxy URL into its parts,
// percent-escaping, the canonical form of a project's master URL, the test whether a text
// looks like one, and the directory name of a project made from its master URL.
#pragma once

#include <cstddef>
#include <string>

enum : int {
    URL_PROTOCOL_NONE = 0,
    URL_PROTOCOL_HTTP = 1,
    URL_PROTOCOL_HTTPS = 2,
    URL_PROTOCOL_SOCKS = 3,
};

// The parts of a URL of the form scheme://user:passwd@host:port/file. Every text is
// terminated and at most 255 characters long.
struct URL_PARTS {
    int protocol;      // URL_PROTOCOL_*: http, https, socks, or none of these
    char user[256];    // user name before "@", or empty
    char passwd[256];  // password between ":" and "@", or empty
    char host[256];    // host name
    int port;          // the given port, else 443 for https and 80 for the others
    char file[256];    // path after the first "/" following the host, without that "/"
};

// Splits url (of which the first 255 characters after the scheme count) into parts.
void split_url(const char* url, URL_PARTS& parts);

// Percent-escapes in into out of size bytes: letters and digits stay, every other byte becomes
// "%" and two upper-case hexadecimal digits. The text is cut where the next escape might not
// fit (no character is written once size - 3 are). Returns the length written.
std::size_t url_escape(const char* in, char* out, std::size_t size);
// The same for a growable string, without a limit.
std::string url_escape(const std::string& in);

// Decodes "%" with two hexadecimal digits (either case) into that byte, in place, looking at no
// more than size - 1 characters. A "%" without two hexadecimal digits after it stays as it is.
// Returns the new length.
std::size_t url_unescape(char* buffer, std::size_t size);
// The same for a growable string.
void url_unescape(std::string& text);

// Rewrites a master URL in place into its canonical form: scheme "https" when the URL had a
// five-letter scheme, else "http"; doubled slashes collapsed; a final "/" added. The result
// is cut to size - 1 characters.
void canonical_master_url(char* buffer, std::size_t size);
// The same for a growable string, without a limit.
void canonical_master_url(std::string& url);

// True when url begins with "http://" or "https://", has a "." after the scheme (not right
// after it), a "/" after that "." (not right after it), and ends with "/".
bool looks_like_master_url(const char* url);

// The directory name of a project: the master URL without its scheme and "://", every
// character other than a letter, a digit, "-", "." or "_" replaced by "_", and one trailing
// "_" dropped. Cut to size - 1 characters; size 0 writes nothing.
void url_to_dir_name(const char* url, char* out, std::size_t size);
