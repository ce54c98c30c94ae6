// The HTTP and SOCKS proxy settings that the client passes to an application inside the init
// data file, between <proxy_info> and </proxy_info>: read, kept, and written back in the same
// form. The passwords are part of that exchange and pass through as they are; nothing here
// prints them anywhere but into the record's own XML.
#pragma once

struct XML_READER;
struct TEXT_STREAM;

// Invariant after parsing: present == (http_server_name or socks_server_name is not empty).
// Every text is terminated.
struct PROXY_INFO {
    bool present;                      // some proxy is configured (derived, not in the file)
    bool use_http_proxy;               // send HTTP through http_server_name
    bool use_http_auth;                // authenticate at the HTTP proxy
    char http_server_name[256];        // HTTP proxy host
    int http_server_port;              // HTTP proxy port
    char http_user_name[256];          // HTTP proxy user
    char http_user_passwd[256];        // HTTP proxy password
    bool use_socks_proxy;              // connect through socks_server_name
    char socks_server_name[256];       // SOCKS proxy host
    int socks_server_port;             // SOCKS proxy port
    char socks5_user_name[256];        // SOCKS 5 user
    char socks5_user_passwd[256];      // SOCKS 5 password
    char no_proxy[256];                // hosts reached without a proxy
    int autodetect_protocol;           // protocol of the detected proxy (URL_PROTOCOL_*)
    char autodetect_server_name[256];  // host of the detected proxy, empty when none
    int autodetect_port;               // port of the detected proxy
};

// Empties the record: no proxy, every port 80, autodetect protocol 0.
void proxy_info_clear(PROXY_INFO& pi);

// Reads the elements after the start tag proxy_info up to its end tag into pi, which is zeroed
// first (so ports not given read as 0). Unknown elements are passed over. Returns 0, or -112
// when the input ends or an item is too long before the end tag (the fields read so far stay).
int proxy_info_parse(PROXY_INFO& pi, XML_READER& xp);

// proxy_info_parse, then switches on use_http_proxy, use_socks_proxy and use_http_auth when
// http_server_name, socks_server_name and http_user_name are given.
int proxy_info_parse_and_enable(PROXY_INFO& pi, XML_READER& xp);

// Writes pi as a <proxy_info> element, one field a line, indented by four blanks; the
// autodetect lines only when autodetect_server_name is not empty. Returns 0, or -105 when the
// stream refused the text.
int proxy_info_write(const PROXY_INFO& pi, TEXT_STREAM& out);
