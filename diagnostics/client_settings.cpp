// Collecting the client settings from init_data.xml: a line-by-line scan for a few tags, not a
// full parse, so that it works early in setup and on a file another version wrote.
#include "diagnostics/client_settings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "xml/xml_text.h"

namespace {

// The port after "<http_server_port>", or false when no number converts.
bool parse_port(const char* text, int& port) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 0);
    if (end == text || errno != 0 || value < INT_MIN || value > INT_MAX)
        return false;
    port = static_cast<int>(value);
    return true;
}

}  // namespace

void clear_client_settings(DIAG_CLIENT_SETTINGS& settings) {
    settings.client_dir[0] = 0;
    settings.symbol_store[0] = 0;
    settings.proxy_enabled = false;
    settings.proxy_address[0] = 0;
}

void read_client_settings(FILE* f, DIAG_CLIENT_SETTINGS& settings) {
    char line[DIAG_LINE_SIZE];
    char server[DIAG_SHORT_SIZE] = "";
    int port = 0;
    static const char port_tag[] = "<http_server_port>";
    while (std::fgets(line, sizeof line, f)) {
        if (std::strstr(line, "</app_init_data>"))
            break;
        // The first tag that matches a line wins; the others on it are not looked at.
        if (find_tag_text(line, "<zentu_dir>", settings.client_dir, DIAG_PATH_SIZE))
            continue;
        if (find_tag_text(line, "<symstore>", settings.symbol_store, DIAG_SHORT_SIZE))
            continue;
        if (std::strstr(line, "<use_http_proxy/>")) {
            settings.proxy_enabled = true;
            continue;
        }
        if (find_tag_text(line, "<http_server_name>", server, sizeof server))
            continue;
        if (const char* p = std::strstr(line, port_tag)) {
            int value;
            if (parse_port(p + sizeof port_tag - 1, value))
                port = value;
        }
    }
    // A read takes at most 255 characters, so the name is far shorter than the address may be;
    // the precision only lets the compiler see that.
    if (settings.proxy_enabled)
        std::snprintf(settings.proxy_address, sizeof settings.proxy_address, "%.240s:%d", server,
                      port);
}
