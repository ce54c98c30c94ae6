// The job-file checker: a walk over job.xml with the wrapper's XML reader that takes each item
// as the wrapper's job-file reader does (the same typed parser for each element of a task, the
// same fixed value sizes), notes with its line what the wrapper would pass over or refuse, and
// then holds the task's files against what the slot will hold.
#include "tools/zentu_mini_client/job_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "regexp/regexp.h"
#include "xml/text_stream.h"
#include "xml/xml_reader.h"

namespace {

constexpr int value_size = 8192;   // exec_dir, setenv, command_line, as the wrapper reads them
constexpr int pattern_size = 256;  // a filename pattern of zip_output
constexpr const char* bom = "\xEF\xBB\xBF";

enum class VALUE { text, chars, number, boolean };

struct TASK_ELEMENT {
    const char* name;
    VALUE kind;
    const char* fallback;  // what the task keeps when the value is passed over
};

// The children of <task>, in the order the wrapper offers an element to them.
constexpr TASK_ELEMENT task_elements[] = {
    {"application", VALUE::text, "none"},
    {"exec_dir", VALUE::chars, "the slot directory"},
    {"setenv", VALUE::chars, "no entry"},
    {"stdin_filename", VALUE::text, "none"},
    {"stdout_filename", VALUE::text, "none"},
    {"stderr_filename", VALUE::text, "stderr.txt"},
    {"command_line", VALUE::chars, "empty"},
    {"checkpoint_filename", VALUE::text, "none"},
    {"fraction_done_filename", VALUE::text, "none"},
    {"weight", VALUE::number, "1"},
    {"daemon", VALUE::boolean, "0"},
    {"multi_process", VALUE::boolean, "0"},
    {"append_cmdline_args", VALUE::boolean, "0"},
    {"time_limit", VALUE::number, "0, no limit"},
};

const std::vector<std::string> top_names = {"task", "unzip_input", "zip_output"};
const std::vector<std::string> archive_names = {"zipfilename", "filename"};

std::vector<std::string> task_names() {
    std::vector<std::string> names;
    for (const auto& e : task_elements)
        names.push_back(e.name);
    return names;
}

// current_tag names the element, also written self-closing.
bool is_element(const char* tag, const char* name) {
    size_t n = std::strlen(name);
    return std::strncmp(tag, name, n) == 0 && (tag[n] == 0 || (tag[n] == '/' && tag[n + 1] == 0));
}

std::string trimmed(const char* text) {
    std::string s = text;
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    s = s.substr(a, b - a + 1);
    if (s.size() > 60)
        s = s.substr(0, 57) + "...";
    return s;
}

size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

struct WALK {
    const std::string& text;  // the whole file
    size_t start;             // where the reader begins: after a byte-order mark
    TEXT_STREAM in;
    XML_READER xp;
    JOB_CHECK& out;
    size_t counted_to = 0;  // line count below is for text[0, counted_to)
    int line_count = 1;

    WALK(const std::string& t, size_t s, JOB_CHECK& o) : text(t), start(s), xp(&in), out(o) {
        in.attach_text(text.c_str() + start);
    }

    // The line of the reader's position: of the item just read, its last character.
    int line() {
        size_t at = static_cast<size_t>(in.cursor - text.c_str());
        if (at > 0)
            --at;
        if (at < counted_to) {
            counted_to = 0;
            line_count = 1;
        }
        line_count +=
            static_cast<int>(std::count(text.begin() + counted_to, text.begin() + at, '\n'));
        counted_to = at;
        return line_count;
    }

    void note(int at, bool error, const std::string& message) {
        out.findings.push_back({at, error, message});
    }

    // When the item just read is text, not a tag: notes it with where it stands and what the
    // wrapper says about it (its reading goes on). True when it was text.
    bool stray_text(int at, const std::string& where, const char* wrapper_says) {
        if (xp.got_tag)
            return false;
        note(at, false,
             "text " + where + ": \"" + trimmed(xp.current_tag) + "\"; the wrapper says \"" +
                 wrapper_says + "\" and goes on");
        return true;
    }

    // Passes over an unknown element's content, when its end tag follows somewhere: the
    // wrapper reads what it holds as items of the enclosing element, which the one finding
    // about the element already covers. Without an end tag nothing is passed over.
    void pass_over(const char* tag) {
        if (std::strchr(tag, '/'))
            return;
        size_t at = static_cast<size_t>(in.cursor - text.c_str());
        if (text.find(std::string("</") + tag, at) != std::string::npos)
            xp.skip_element(tag, false, "");
    }

    void unknown(int at, const char* tag, const std::vector<std::string>& known, const char* where,
                 const char* reaction) {
        std::string name = tag;
        if (!name.empty() && name.back() == '/')
            name.pop_back();
        std::string text = "unknown element <" + name + "> in " + where;
        std::string near = nearest_name(name, known);
        if (!near.empty())
            text += " (did you mean <" + near + ">?)";
        note(at, false, text + "; " + reaction);
        pass_over(tag);
    }

    // A value the typed parser refused: why, as far as the buffer tells.
    void refused(int at, const TASK_ELEMENT& e, const char* buf) {
        std::string what = "<" + std::string(e.name) + ">";
        std::string reason;
        switch (e.kind) {
            case VALUE::number:
                reason = "is not a number";
                break;
            case VALUE::boolean:
                reason = "is not 0, 1 or empty (<" + std::string(e.name) + "/> is true)";
                break;
            case VALUE::chars:
                reason = buf && std::strlen(buf) == value_size - 1
                             ? "is longer than " + std::to_string(value_size - 1) + " bytes"
                             : "does not end with its end tag";
                break;
            case VALUE::text:
                reason = "does not end with its end tag";
                break;
        }
        note(at, false,
             "the value of " + what + " " + reason +
                 "; the wrapper passes it over and the task keeps " + e.fallback);
    }

    // Positioned after <task>: takes its elements as the wrapper does. False when the file
    // ends first.
    bool task(CHECKED_TASK& t) {
        std::vector<char> buf(value_size);
        for (;;) {
            if (xp.read_tag())
                return false;
            int at = line();
            if (stray_text(at, "in <task> outside its elements", "unexpected text"))
                continue;
            if (std::strcmp(xp.current_tag, "/task") == 0)
                return true;
            if (xp.current_tag[0] == '/')
                continue;  // an end tag the wrapper passes over too
            const TASK_ELEMENT* element = nullptr;
            for (const auto& e : task_elements)
                if (is_element(xp.current_tag, e.name))
                    element = &e;
            if (!element) {
                unknown(at, xp.current_tag, task_names(), "<task>",
                        "the wrapper passes it over without a word");
                continue;
            }
            std::string value;
            bool ok = false, flag = false;
            double number = 0;
            buf[0] = 0;
            switch (element->kind) {
                case VALUE::text:
                    ok = xp.read_string(element->name, value);
                    break;
                case VALUE::chars:
                    ok = xp.read_chars(element->name, buf.data(), value_size);
                    value = buf.data();
                    break;
                case VALUE::number:
                    ok = xp.read_double(element->name, number);
                    break;
                case VALUE::boolean:
                    ok = xp.read_bool(element->name, flag);
                    break;
            }
            if (!ok) {
                refused(at, *element, buf.data());
                continue;
            }
            std::string name = element->name;
            if (name == "application")
                t.application = value;
            else if (name == "stdin_filename")
                t.stdin_filename = value;
            else if (name == "stdout_filename")
                t.stdout_filename = value;
            else if (name == "stderr_filename")
                t.stderr_filename = value;
            else if (name == "daemon")
                t.daemon = flag;
            else if ((name == "weight" || name == "time_limit") && number < 0)
                note(at, false, "<" + name + "> is negative");
        }
    }

    // Positioned after <unzip_input> or <zip_output>. False when the file ends first.
    bool archive(bool output) {
        const char* end = output ? "/zip_output" : "/unzip_input";
        const char* where = output ? "<zip_output>" : "<unzip_input>";
        for (;;) {
            if (xp.read_tag())
                return false;
            int at = line();
            if (stray_text(at, std::string("in ") + where, "unexpected tag"))
                continue;
            if (std::strcmp(xp.current_tag, end) == 0)
                return true;
            std::string name;
            if (xp.read_string("zipfilename", name))
                continue;
            if (output && is_element(xp.current_tag, "filename")) {
                char pattern[pattern_size] = "";
                if (!xp.read_chars("filename", pattern, sizeof pattern)) {
                    note(at, false,
                         "a <filename> pattern longer than 255 bytes, or without its end tag; the "
                         "wrapper passes it over");
                    continue;
                }
                REGEXP* re = nullptr;
                int code = re_comp_w(&re, pattern);
                std::free(re);
                if (code != 0)
                    note(at, true,
                         "the pattern \"" + std::string(pattern) + "\" does not compile (code " +
                             std::to_string(code) + "); the wrapper ends at once with exit code 1");
                continue;
            }
            if (xp.current_tag[0] == '/')
                continue;
            unknown(at, xp.current_tag,
                    output ? archive_names : std::vector<std::string>{"zipfilename"}, where,
                    "the wrapper says \"unexpected tag\" and goes on");
        }
    }

    void run() {
        if (!xp.expect_start("job_desc")) {
            int at = line();
            std::string first = trimmed(xp.current_tag);
            note(at, true,
                 first.empty() ? "no <job_desc> element: the file is empty or not XML"
                               : "the first element is <" + first +
                                     ">, not <job_desc>; the wrapper ends with -112");
            return;
        }
        for (;;) {
            if (xp.read_tag()) {
                note(line(), true,
                     "the file ends before </job_desc> (an element is not closed, or a tag or "
                     "text is too long); the wrapper ends with -112");
                return;
            }
            int at = line();
            if (stray_text(at, "outside the elements", "unexpected text"))
                continue;
            if (std::strcmp(xp.current_tag, "/job_desc") == 0) {
                out.readable = true;
                return;
            }
            bool closed = true;
            if (std::strcmp(xp.current_tag, "task") == 0) {
                CHECKED_TASK t;
                t.line = at;
                closed = task(t);
                if (closed)
                    out.tasks.push_back(t);
            } else if (std::strcmp(xp.current_tag, "unzip_input") == 0) {
                out.has_input_archives = true;
                closed = archive(false);
            } else if (std::strcmp(xp.current_tag, "zip_output") == 0) {
                closed = archive(true);
            } else if (xp.current_tag[0] == '/') {
                note(at, false,
                     "an end tag <" + std::string(xp.current_tag) +
                         "> that closes nothing; the wrapper says \"unexpected tag\" and goes on");
            } else {
                unknown(at, xp.current_tag, top_names, "<job_desc>",
                        "the wrapper says \"unexpected tag\" and goes on");
            }
            if (!closed) {
                note(line(), true,
                     "the file ends inside an element opened on line " + std::to_string(at) +
                         "; the wrapper ends with -112");
                return;
            }
        }
    }
};

bool has_dir_part(const std::string& name) {
    return name.find_first_of("/\\") != std::string::npos;
}

bool is_absolute(const std::string& name) {
    return !name.empty() &&
           (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'));
}

bool file_readable(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

// The application against what the slot will hold: the wrapper takes it from the slot by its
// logical name (a file or a soft link of that name), from $PROJECT_DIR or by its path, and
// never searches PATH.
void check_application(const CHECKED_TASK& t, const CHECK_SLOT& slot, bool archives,
                       JOB_CHECK& out) {
    const std::string& app = t.application;
    const int at = t.line;
    if (app.empty()) {
        out.findings.push_back({at, true,
                                "the task has no <application>; the wrapper ends with exit code 1 "
                                "(\"application  missing\")"});
        return;
    }
    const std::string macro = "$PROJECT_DIR";
    size_t m = app.find(macro);
    if (m != std::string::npos) {
        if (slot.project_dir.empty())
            return;  // nothing to hold it against
        std::string path = slot.project_dir + app.substr(m + macro.size());
        if (!file_readable(path))
            out.findings.push_back(
                {at, true, "application " + app + ": no file " + path + " in --project-dir"});
        return;
    }
    if (is_absolute(app)) {
        if (!file_readable(app))
            out.findings.push_back(
                {at, true, "application " + app + ": no such file on this machine"});
        return;
    }
    if (!slot.known || slot.names.count(app))
        return;
    // Files that an input archive unpacks into the slot are not known before the run.
    std::string text = "application " + app + ": the slot will hold no file of that name";
    std::string with_suffix = app + slot.executable_suffix;
    if (*slot.executable_suffix && slot.names.count(with_suffix))
        text += " (did you mean " + with_suffix + "? the name is taken as written)";
    else if (has_dir_part(app))
        text += " (the slot holds the files of --file and --link by their own names)";
    text +=
        "; PATH is not searched: copy it in with --file, link it with --link, or give a "
        "path or $PROJECT_DIR/...";
    out.findings.push_back(
        {at, !archives, text + (archives ? " (unless an input archive holds it)" : "")});
}

}  // namespace

int JOB_CHECK::errors() const {
    return static_cast<int>(std::count_if(findings.begin(), findings.end(),
                                          [](const JOB_FINDING& f) { return f.error; }));
}

int JOB_CHECK::warnings() const {
    return static_cast<int>(findings.size()) - errors();
}

std::string nearest_name(const std::string& name, const std::vector<std::string>& known) {
    std::string best;
    size_t best_distance = 3;
    for (const auto& k : known) {
        size_t d = edit_distance(name, k);
        bool prefix = name.size() >= 4 && (k.rfind(name, 0) == 0 || name.rfind(k, 0) == 0);
        if (prefix && d > 2)
            d = 2;
        if (d < best_distance) {
            best_distance = d;
            best = k;
        }
    }
    return best;
}

JOB_CHECK check_job_text(const std::string& text, const CHECK_SLOT& slot) {
    JOB_CHECK out;
    size_t start = text.rfind(bom, 0) == 0 ? 3 : 0;
    WALK walk(text, start, out);
    walk.run();
    for (const auto& t : out.tasks) {
        check_application(t, slot, out.has_input_archives, out);
        if (slot.known && !t.stdin_filename.empty() && !is_absolute(t.stdin_filename) &&
            !slot.names.count(t.stdin_filename) && !out.has_input_archives)
            out.findings.push_back({t.line, false,
                                    "stdin_filename " + t.stdin_filename +
                                        ": the slot will hold no file of that name; the task "
                                        "starts with no standard input"});
    }
    std::stable_sort(out.findings.begin(), out.findings.end(),
                     [](const JOB_FINDING& a, const JOB_FINDING& b) { return a.line < b.line; });
    return out;
}

std::string job_check_report(const std::string& name, const JOB_CHECK& check) {
    std::string report;
    for (const auto& f : check.findings)
        report += name + ":" + std::to_string(f.line) + ": " + (f.error ? "error" : "warning") +
                  ": " + f.text + "\n";
    int errors = check.errors(), warnings = check.warnings();
    char counts[96];
    std::snprintf(counts, sizeof counts, "%d error%s, %d warning%s", errors, errors == 1 ? "" : "s",
                  warnings, warnings == 1 ? "" : "s");
    if (errors == 0)
        report += name + ": the wrapper accepts this job file (" + counts + ")\n";
    else
        report += name + ": the wrapper will not run this job (" + counts + ")\n";
    return report;
}
