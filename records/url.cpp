// URL splitting, escaping and the master-URL forms of a project.
#include "records/url.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/bounded_string.h"

namespace {

bool is_ascii_alnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The number at the start of text as atoi reads it (blanks, a sign, digits), held within the
// range of int instead of overflowing.
int leading_int(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        text++;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        text++;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        value = value * 10 + (*text - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        return static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace

void split_url(const char* url, URL_PARTS& parts) {
    const char* rest = url;
    if (starts_with(url, "http://")) {
        parts.protocol = URL_PROTOCOL_HTTP;
        rest += 7;
    } else if (starts_with(url, "https://")) {
        parts.protocol = URL_PROTOCOL_HTTPS;
        rest += 8;
    } else if (starts_with(url, "socks://")) {
        parts.protocol = URL_PROTOCOL_SOCKS;
        rest += 8;
    } else {
        parts.protocol = URL_PROTOCOL_NONE;
    }

    char work[256];
    bounded_copy(work, rest, sizeof work);
    parts.user[0] = 0;
    parts.passwd[0] = 0;

    char* remainder = work;
    if (char* at = std::strchr(work, '@')) {
        *at = 0;
        if (char* colon = std::strchr(work, ':')) {
            *colon = 0;
            bounded_copy(parts.passwd, colon + 1, sizeof parts.passwd);
        }
        bounded_copy(parts.user, work, sizeof parts.user);
        remainder = at + 1;
    }
    if (char* slash = std::strchr(remainder, '/')) {
        *slash = 0;
        bounded_copy(parts.file, slash + 1, sizeof parts.file);
    } else {
        parts.file[0] = 0;
    }
    if (char* colon = std::strchr(remainder, ':')) {
        *colon = 0;
        parts.port = leading_int(colon + 1);
    } else {
        parts.port = parts.protocol == URL_PROTOCOL_HTTPS ? 443 : 80;
    }
    bounded_copy(parts.host, remainder, sizeof parts.host);
}

std::size_t url_escape(const char* in, char* out, std::size_t size) {
    if (size == 0)
        return 0;
    static const char hex[] = "0123456789ABCDEF";
    std::size_t n = 0;
    // Every step may write three characters, so a step starts only while they fit before the
    // terminator.
    for (; *in && n + 3 < size; in++) {
        unsigned char c = static_cast<unsigned char>(*in);
        if (is_ascii_alnum(c)) {
            out[n++] = static_cast<char>(c);
        } else {
            out[n++] = '%';
            out[n++] = hex[c >> 4];
            out[n++] = hex[c & 15];
        }
    }
    out[n] = 0;
    return n;
}

std::string url_escape(const std::string& in) {
    std::vector<char> out(in.size() * 3 + 4);
    std::size_t n = url_escape(in.c_str(), out.data(), out.size());
    return std::string(out.data(), n);
}

std::size_t url_unescape(char* buffer, std::size_t size) {
    if (size == 0)
        return 0;
    std::size_t from = 0, to = 0;
    while (from < size - 1 && buffer[from]) {
        // The second digit is read only when the first is one, so nothing past the
        // terminator or the size is looked at.
        int high = -1, low = -1;
        if (buffer[from] == '%' && from + 2 < size - 1) {
            high = hex_value(static_cast<unsigned char>(buffer[from + 1]));
            if (high >= 0)
                low = hex_value(static_cast<unsigned char>(buffer[from + 2]));
        }
        if (high >= 0 && low >= 0) {
            buffer[to++] = static_cast<char>(high * 16 + low);
            from += 3;
        } else {
            buffer[to++] = buffer[from++];
        }
    }
    buffer[to] = 0;
    return to;
}

void url_unescape(std::string& text) {
    text.push_back(0);
    std::size_t n = url_unescape(text.data(), text.size());
    text.resize(n);
}

namespace {

// The canonical form of url written into out of size bytes; work_limit bounds the length of
// the path part as the fixed-buffer form has always done (0: no bound).
void canonical_into(const char* url, char* out, std::size_t size, std::size_t work_limit) {
    const char* rest = url;
    bool secure = false;
    if (const char* sep = std::strstr(url, "://")) {
        secure = sep - url == 5;
        rest = sep + 3;
    }
    std::size_t len = std::strlen(rest);
    if (work_limit && len > work_limit - 1)
        len = work_limit - 1;
    std::string work(rest, len);
    for (std::size_t at; (at = work.find("//")) != std::string::npos;)
        work.erase(at, 1);
    if ((work.empty() || work.back() != '/') && (!work_limit || work.size() < work_limit - 2))
        work += '/';
    if (size == 0)
        return;
    std::snprintf(out, size, "http%s://%s", secure ? "s" : "", work.c_str());
    out[size - 1] = 0;
}

}  // namespace

void canonical_master_url(char* buffer, std::size_t size) {
    canonical_into(buffer, buffer, size, 1024);
}

void canonical_master_url(std::string& url) {
    std::vector<char> out(url.size() + 16);
    canonical_into(url.c_str(), out.data(), out.size(), 0);
    url = out.data();
}

bool looks_like_master_url(const char* url) {
    const char* rest;
    if (starts_with(url, "http://"))
        rest = url + 7;
    else if (starts_with(url, "https://"))
        rest = url + 8;
    else
        return false;
    const char* dot = std::strchr(rest, '.');
    if (!dot || dot == rest)
        return false;
    const char* slash = std::strchr(dot, '/');
    if (!slash || slash == dot + 1)
        return false;
    std::size_t len = std::strlen(url);
    return url[len - 1] == '/';
}

void url_to_dir_name(const char* url, char* out, std::size_t size) {
    if (size == 0)
        return;
    const char* p = url;
    if (const char* sep = std::strstr(url, "://"))
        p = sep + 3;
    std::size_t n = 0;
    for (; *p && n < size - 1; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool keep = is_ascii_alnum(c) || c == '-' || c == '.' || c == '_';
        out[n++] = keep ? static_cast<char>(c) : '_';
    }
    if (n > 0 && out[n - 1] == '_')
        n--;
    out[n] = 0;
}
