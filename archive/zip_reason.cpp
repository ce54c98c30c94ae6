// The system's reason that a kit message carries after its own text, so that a failed write or
// creation says why (a full disk, a name too long, no permission).
#include <string>

#include "archive/zip_fs.h"
#include "support/system_helpers.h"

std::string zf_reason(int code) {
    if (code == 0)
        return {};
    char text[512];
    return std::string(": ") + system_error_text(code, text, sizeof text);
}
