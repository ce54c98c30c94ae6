// Reading the mini client's tsv log in tests.
#include "tests/common/client_log.h"

#include <cstdlib>

#include "tests/common/test_support.h"

// Returns rows in file order. A file with no line after the header gives an empty result, not an
// error, so callers must check for the rows they expect.
std::vector<CLIENT_LOG_ROW> read_client_log_rows(const std::string& path,
                                                 std::vector<std::string>* bad_lines) {
    std::vector<CLIENT_LOG_ROW> rows;
    const auto lines = text_lines(read_file_text(path));
    for (size_t i = 1; i < lines.size(); i++) {  // line 0 is the header
        const auto f = split_text(lines[i], '\t');
        // The row is dropped whole, as the fields are taken by position and a missing tab would
        // shift each later value into the wrong column.
        if (f.size() != 7) {
            if (bad_lines)
                bad_lines->push_back(lines[i]);
            continue;
        }
        CLIENT_LOG_ROW row;
        row.elapsed = std::atof(f[0].c_str());
        row.kind = f[1];
        // atof turns an empty field into 0, so this flag is what tells a missing CPU time from a
        // reported 0. has_fraction does the same for the fraction.
        row.has_cpu = !f[2].empty();
        row.cpu = std::atof(f[2].c_str());
        row.checkpoint_cpu = std::atof(f[3].c_str());
        row.has_fraction = !f[4].empty();
        row.fraction = std::atof(f[4].c_str());
        row.suspended = f[5] == "1";
        row.raw = f[6];
        rows.push_back(row);
    }
    return rows;
}

std::vector<CLIENT_LOG_ROW> client_log_rows_of(const std::vector<CLIENT_LOG_ROW>& log,
                                               const std::string& kind) {
    std::vector<CLIENT_LOG_ROW> out;
    for (const auto& r : log)
        if (r.kind == kind)
            out.push_back(r);
    return out;
}

// The pointer refers into log itself: it dangles once the vector is changed or destroyed, so don't
// pass a temporary.
const CLIENT_LOG_ROW* client_log_first(const std::vector<CLIENT_LOG_ROW>& log,
                                       const std::string& kind) {
    for (const auto& r : log)
        if (r.kind == kind)
            return &r;
    return nullptr;
}

// message must equal the raw column exactly, and the result points into log as in
// client_log_first.
const CLIENT_LOG_ROW* client_log_sent(const std::vector<CLIENT_LOG_ROW>& log,
                                      const std::string& message) {
    for (const auto& r : log)
        if (r.kind == "control-sent" && r.raw == message)
            return &r;
    return nullptr;
}
