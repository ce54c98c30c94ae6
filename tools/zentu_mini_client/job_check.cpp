// The job-file checker: a walk over job.xml with the wrapper's XML reader and the wrapper's
// table of elements (wrapper/job_elements.h), each value read by the wrapper's own
// read_task_element or read_archive_element, that notes with its line what the wrapper would
// pass over or refuse and the file names a platform cannot open, and then holds the task's files
// against what the slot will hold and its launch against this machine's limit.
#include "tools/zentu_mini_client/job_check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "support/command_line.h"
#include "tools/zentu_mini_client/client_os.h"
#include "wrapper/job_elements.h"
#include "wrapper/job_file.h"
#include "xml/text_stream.h"
#include "xml/xml_reader.h"

namespace {

constexpr const char* BOM = "\xEF\xBB\xBF";
constexpr size_t QUOTE_LENGTH = 60;  // a longer text is quoted by its first 57 bytes and "..."

std::string trimmed(const std::string& text) {
    size_t a = text.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return "";
    size_t b = text.find_last_not_of(" \t\r\n");
    std::string s = text.substr(a, b - a + 1);
    if (s.size() > QUOTE_LENGTH)
        s = s.substr(0, QUOTE_LENGTH - 3) + "...";
    return s;
}

std::string quoted(const std::string& text) {
    return "\"" + trimmed(text) + "\"";
}

// The number of single-character insertions, deletions and replacements that turn a into b,
// computed with one row of the usual table. A swap of neighbours costs 2: "wieght" to "weight"
// replaces two letters.
size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Holds the value up and to the left of the current cell, which row no longer has once it
        // is overwritten. That is why row[j] is saved in above before the assignment and handed on
        // after it.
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

// Whether the whole of text converts as the reader's number or flag parser would convert it.
bool converts(const std::string& text, JOB_KIND kind) {
    if (text.empty())
        return false;
    char* end = nullptr;
    if (kind == JOB_NUMBER)
        std::strtod(text.c_str(), &end);
    else
        std::strtol(text.c_str(), &end, 0);
    return *end == 0;
}

// What the task has in e's member now: the words of the table for the value it has without the
// element, else the value itself.
std::string held_value(const JOB_ELEMENT& e, const TASK_SPEC& spec) {
    static const TASK_SPEC without;
    char number[32];
    if (auto text = std::get_if<std::string TASK_SPEC::*>(&e.member))
        return spec.**text == without.**text ? e.without : quoted(spec.**text);
    if (auto value = std::get_if<double TASK_SPEC::*>(&e.member)) {
        std::snprintf(number, sizeof number, "%g", spec.**value);
        return spec.**value == without.**value ? e.without : number;
    }
    if (auto flag = std::get_if<bool TASK_SPEC::*>(&e.member))
        return spec.**flag == without.**flag ? e.without : (spec.**flag ? "1" : "0");
    return e.without;
}

// Why the reader refused a value of e's kind, as far as the text shows it.
std::string malformed_reason(const JOB_ELEMENT& e, const std::string& value) {
    if ((e.kind == JOB_TEXT || e.kind == JOB_CHARS) && value.size() >= size_t(e.limit - 1))
        return "is longer than " + std::to_string(e.limit - 1) + " bytes";
    if (e.kind == JOB_NUMBER && !converts(trimmed(value), JOB_NUMBER))
        return "is not a number";
    if (e.kind == JOB_FLAG && !converts(trimmed(value), JOB_FLAG))
        return "is not a whole number (0 is false, any other true; <" + std::string(e.name) +
               "/> alone is true)";
    return "does not end with its end tag";
}

// The elements whose value names a file that the run opens, and what a run on a platform that
// cannot open it does instead.
struct NAMED_FILE {
    JOB_MEMBER member;
    const char* without;  // what becomes of the run where the name cannot be opened
};

const NAMED_FILE NAMED_FILES[] = {
    {&TASK_SPEC::application, "the task cannot start"},
    {&TASK_SPEC::stdin_filename, "the task starts without that stream"},
    {&TASK_SPEC::stdout_filename, "the task starts without that stream and its output is lost"},
    {&TASK_SPEC::stderr_filename, "the task starts without that stream and its errors are lost"},
    {&TASK_SPEC::checkpoint_filename, "the task's checkpoints go unseen"},
    {&TASK_SPEC::fraction_done_filename, "the task's fraction done is never read"},
    {&JOB_DESC::input_archives, "the archive is not unpacked"},
    {&JOB_DESC::output_archive, "the archive is not written"},
};

const NAMED_FILE* named_file(const JOB_ELEMENT& e) {
    for (const NAMED_FILE& n : NAMED_FILES) {
        if (n.member == e.member)
            return &n;
    }
    return nullptr;
}

bool same_letters(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    }
    return true;
}

// Whether a part of a path names one of Windows's devices: CON, PRN, AUX, NUL, COM1 to COM9 or
// LPT1 to LPT9, in any case, also with an extension ("con.txt") or trailing blanks.
bool is_windows_device(const std::string& part) {
    std::string stem = part.substr(0, part.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
        if (same_letters(stem, device))
            return true;
    }
    if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9')
        return same_letters(stem.substr(0, 3), "COM") || same_letters(stem.substr(0, 3), "LPT");
    return false;
}

// Why a platform the wrapper runs on cannot open name as a file; empty when both can. The null
// devices of both (NUL, /dev/null) are taken as what they are: a stream written away.
std::string unopenable_reason(const std::string& name) {
    if (same_letters(name, "NUL") || name == "/dev/null")
        return "";
    // A drive's colon ("C:\\...") is the one Windows takes.
    const size_t from = name.size() > 1 && name[1] == ':' ? 2 : 0;
    for (size_t i = from; i < name.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 32)
            return "Windows takes no control character (code " + std::to_string(c) +
                   ") in a file name";
        if (std::strchr("|?*<>\":", c))
            return std::string("Windows takes no '") + char(c) + "' in a file name";
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part.size() > 255)
            return "neither platform takes a part of a path longer than 255 bytes";
        if (is_windows_device(part))
            return "\"" + part + "\" names a device on Windows";
        start = end + 1;
    }
    return "";
}

struct WALK {
    const std::string& text;  // the whole file
    size_t start;             // where the reader begins: after a byte-order mark
    JOB_MACROS macros;        // what the run's macros will stand for, as far as known
    TEXT_STREAM in;
    XML_READER xp;
    JOB_CHECK& out;
    JOB_DESC archives;          // what the archive elements fill; only their verdicts count
    bool refused_file = false;  // a value refuses the whole file, as the wrapper's reader does
    size_t counted_to = 0;      // line count below is for text[0, counted_to)
    int line_count = 1;

    WALK(const std::string& t, size_t s, const JOB_MACROS& m, JOB_CHECK& o)
        : text(t), start(s), macros(m), xp(&in), out(o) {
        in.attach_text(text.c_str() + start);
    }

    size_t offset() const { return static_cast<size_t>(in.cursor - text.c_str()); }

    // The line of the reader's position: of the item just read, its last character.
    int line() {
        size_t at = offset();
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

    // The value as the file writes it, from at (just after its start tag): a CDATA section's
    // content, else the text up to the next tag.
    std::string value_text(size_t at) const {
        at = std::min(text.find_first_not_of(" \t\r\n", at), text.size());
        if (text.compare(at, 9, "<![CDATA[") == 0) {
            size_t end = text.find("]]>", at + 9);
            return text.substr(at + 9, end == std::string::npos ? end : end - at - 9);
        }
        return text.substr(at, text.find('<', at) - at);
    }

    // error is true for what keeps the wrapper from running the job and false for what it passes
    // over; the verdict of the report rests on that flag alone.
    void note(int at, bool error, const std::string& message) {
        out.findings.push_back({at, error, message});
    }

    // A name that the run opens as a file, which either platform cannot open.
    void check_name(int at, const JOB_ELEMENT& e, const std::string& name) {
        const NAMED_FILE* n = named_file(e);
        const std::string reason = n ? unopenable_reason(name) : "";
        if (!reason.empty())
            note(at, false,
                 "the value " + quoted(name) + " of <" + e.name +
                     "> cannot be opened as a file everywhere the wrapper runs: " + reason +
                     "; there " + n->without);
    }

    // When the item just read is text, not a tag: notes it with where it stands and what the
    // wrapper says about it (its reading goes on). True when it was text.
    bool stray_text(int at, const std::string& where, const char* wrapper_says) {
        if (xp.got_tag)
            return false;
        note(at, false,
             "text " + where + ": " + quoted(xp.current_tag) + "; the wrapper says \"" +
                 wrapper_says + "\" and goes on");
        return true;
    }

    // Passes over an unknown element's content, when its end tag follows somewhere: the
    // wrapper reads what it holds as items of the enclosing element, which the one finding
    // about the element already covers. Without an end tag nothing is passed over.
    void pass_over(const char* tag) {
        if (std::strchr(tag, '/'))
            return;
        if (text.find(std::string("</") + tag, offset()) != std::string::npos)
            xp.skip_element(tag, false, "");
    }

    void unknown(int at, const char* tag, JOB_PLACE place, const char* where,
                 const char* reaction) {
        std::string name = tag;
        if (!name.empty() && name.back() == '/')
            name.pop_back();
        std::string text = "unknown element <" + name + "> in " + where;
        std::string near = nearest_name(name, job_element_names(place));
        if (!near.empty())
            text += " (did you mean <" + near + ">?)";
        note(at, false, text + "; " + reaction);
        pass_over(tag);
    }

    // A value that the wrapper refuses: which, why, and what the wrapper does then. held is
    // what the task keeps (empty outside a task).
    void refused(int at, const JOB_ELEMENT& e, const JOB_VALUE& v, const std::string& value,
                 const std::string& held) {
        const std::string name = "<" + std::string(e.name) + ">";
        const std::string limit = std::to_string(e.limit - 1);
        if (v.result == JOB_READ_BAD_PATTERN) {
            note(at, true,
                 "the pattern " + quoted(value) + " of <" + e.name + "> does not compile (code " +
                     std::to_string(v.pattern_code) +
                     "); the wrapper ends at once with exit code 1");
            return;
        }
        const bool self_closing = xp.current_tag[std::strlen(xp.current_tag) - 1] == '/';
        std::string what = "the value " + quoted(value) + " of " + name;
        if (self_closing)
            what = "<" + std::string(e.name) + "/>";
        else if (trimmed(value).empty())
            what = "an empty " + name;
        std::string reason = "does not end with its end tag";
        std::string reaction = "the wrapper says so and passes it over";
        switch (v.result) {
            case JOB_READ_MALFORMED:
                reason = malformed_reason(e, value);
                reaction = e.place == IN_TASK ? "the wrapper passes it over"
                                              : "the wrapper says \"unexpected tag\" and goes on";
                break;
            case JOB_READ_TOO_LONG:
                reason = "is longer than " + limit + " bytes";
                break;
            case JOB_READ_TOO_LONG_EXPANDED:
                reason = "is longer than " + limit + " bytes once its macros are expanded";
                break;
            case JOB_READ_OUT_OF_RANGE:
                reason = "is not a finite number of at least 0";
                reaction = "the wrapper says so";
                break;
            case JOB_READ_TAKEN:
            case JOB_READ_BAD_PATTERN:
                break;
        }
        if (job_value_refuses_file(e, v)) {
            refused_file = true;
            note(at, true,
                 what + " " + reason +
                     "; the wrapper refuses the job file (\"can't parse job file: -112\")");
            return;
        }
        if (e.place == IN_TASK)
            reaction += std::holds_alternative<std::vector<std::string> TASK_SPEC::*>(e.member)
                            ? " and adds no entry"
                            : " and the task keeps " + held;
        note(at, false, what + " " + reason + "; " + reaction);
    }

    // Positioned after <task>: takes its elements as the wrapper does. False when the file
    // ends first.
    bool task(CHECKED_TASK& t) {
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
            const JOB_ELEMENT* e = find_job_element(IN_TASK, xp.current_tag);
            if (!e) {
                unknown(at, xp.current_tag, IN_TASK, "<task>",
                        "the wrapper passes it over without a word, but says \"unexpected text\" "
                        "of any text inside it");
                continue;
            }
            const size_t value_at = offset();
            const JOB_VALUE v = read_task_element(xp, *e, macros, t.spec);
            if (v.result != JOB_READ_TAKEN)
                refused(at, *e, v, value_text(value_at), held_value(*e, t.spec));
            else if (auto text = std::get_if<std::string TASK_SPEC::*>(&e->member))
                check_name(at, *e, t.spec.**text);
            else if (e->member == JOB_MEMBER(&TASK_SPEC::time_limit) && v.number < 0)
                note(at, false,
                     "<time_limit> is negative (" + trimmed(value_text(value_at)) +
                         "): the task is over its limit as soon as it starts");
        }
    }

    // Positioned after <unzip_input> or <zip_output>. False when the file ends first.
    bool archive(JOB_PLACE place) {
        const bool output = place == IN_ZIP_OUTPUT;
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
            if (xp.current_tag[0] == '/')
                continue;
            const JOB_ELEMENT* e = find_job_element(place, xp.current_tag);
            if (!e) {
                unknown(at, xp.current_tag, place, where,
                        "the wrapper says \"unexpected tag\" and goes on");
                continue;
            }
            const size_t value_at = offset();
            const JOB_VALUE v = read_archive_element(xp, *e, archives);
            if (v.result != JOB_READ_TAKEN)
                refused(at, *e, v, value_text(value_at), "");
            else if (e->member == JOB_MEMBER(&JOB_DESC::input_archives))
                check_name(at, *e, archives.input_archives.back());
            else if (e->member == JOB_MEMBER(&JOB_DESC::output_archive))
                check_name(at, *e, archives.output_archive);
        }
    }

    // An element of the root: a group is walked, anything else noted. False when the file
    // ends inside a group.
    bool top_element(int at) {
        const char* tag = xp.current_tag;
        const JOB_ELEMENT* e = find_job_element(IN_JOB_DESC, tag);
        if (e && std::get<JOB_PLACE>(e->member) == IN_TASK) {
            CHECKED_TASK t;
            t.line = at;
            if (!task(t))
                return false;
            out.tasks.push_back(t);
        } else if (e) {
            const JOB_PLACE place = std::get<JOB_PLACE>(e->member);
            out.has_input_archives = out.has_input_archives || place == IN_UNZIP_INPUT;
            return archive(place);
        } else if (tag[0] == '/') {
            note(at, false,
                 "an end tag <" + std::string(tag) +
                     "> that closes nothing; the wrapper says \"unexpected tag\" and goes on");
        } else if (std::strchr(tag, '/') &&
                   find_job_element(IN_JOB_DESC, std::string(tag, std::strlen(tag) - 1).c_str())) {
            note(at, false,
                 "<" + std::string(tag) +
                     "> holds nothing; the wrapper says \"unexpected tag\" and goes on");
        } else {
            unknown(at, tag, IN_JOB_DESC, "<job_desc>",
                    "the wrapper says \"unexpected tag\" and goes on");
        }
        return true;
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
            if (!top_element(at)) {
                note(line(), true,
                     "the file ends inside an element opened on line " + std::to_string(at) +
                         "; the wrapper ends with -112");
                return;
            }
        }
    }
};

// Takes both kinds of slash on every platform, unlike os_has_dir_part, which goes by the
// platform's own separators.
bool has_dir_part(const std::string& name) {
    return name.find_first_of("/\\") != std::string::npos;
}

// Takes the POSIX and the Windows forms on either platform; any second character ":" counts as a
// drive, as in "C:tool".
bool is_absolute(const std::string& name) {
    return !name.empty() &&
           (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'));
}

// Tests by opening the file for reading, so it says nothing about whether the file may be
// executed.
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
    const std::string& app = t.spec.application;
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

// The task against the launch limit of this machine: the program and its arguments as the
// wrapper's launch forms them, and its environment (the one it inherits, without setenv).
void check_launch_limit(const CHECKED_TASK& t, const CHECK_SLOT& slot, JOB_CHECK& out) {
    std::string app = t.spec.application;
    const std::string macro = "$PROJECT_DIR";
    const size_t m = app.find(macro);
    if (m != std::string::npos)
        app = (slot.project_dir.empty() ? "." : slot.project_dir) + app.substr(m + macro.size());
    std::vector<std::string> args = {app};
    std::vector<char> line(t.spec.command_line.begin(), t.spec.command_line.end());
    line.push_back(0);
    std::vector<char*> words(line.size() / 2 + 2, nullptr);
    split_command_line(line.data(), words.data(), words.size());
    for (size_t i = 0; words[i]; i++)
        args.emplace_back(words[i]);
    std::string why;
    const bool own_environment = t.spec.setenv.empty();
    if (os_launch_fits(args, "\"" + app + "\" " + t.spec.command_line,
                       own_environment ? nullptr : &t.spec.setenv, why))
        return;
    out.findings.push_back(
        {t.line, true,
         "the task cannot be started on this machine: " + why +
             (own_environment ? " (with the environment this client passes on)" : "") +
             "; the launch fails with -148 (\"can't run app\"). The limit of the machine that "
             "runs the job may differ"});
}

}  // namespace

int JOB_CHECK::errors() const {
    return static_cast<int>(std::count_if(findings.begin(), findings.end(),
                                          [](const JOB_FINDING& f) { return f.error; }));
}

int JOB_CHECK::warnings() const {
    // A finding is one or the other, so the rest after the errors are the warnings.
    return static_cast<int>(findings.size()) - errors();
}

// Returns the closest known name, or an empty string when none is near enough. On a tie the
// earlier name in the list wins, because only a smaller distance replaces the best.
std::string nearest_name(const std::string& name, const std::vector<std::string>& known) {
    std::string best;
    // One more than the largest distance accepted, so a name may differ by at most 2 edits.
    size_t best_distance = 3;
    for (const auto& k : known) {
        size_t d = edit_distance(name, k);
        // Lets a shortened or lengthened name through although its distance is large: "command" is
        // 5 edits from "command_line" but counts as 2. A spelling at distance 1 still beats it.
        // Under four letters a common beginning says too little.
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
    if (const int line = job_text_nul_line(text)) {
        out.findings.push_back({line, true,
                                "a NUL byte: no value can hold it, and the wrapper refuses the "
                                "job file (\"can't parse job file: -112\")"});
        return out;
    }
    size_t start = text.rfind(BOM, 0) == 0 ? 3 : 0;
    // The mini client starts the wrapper without --nthreads: $NTHREADS stands for 1.
    WALK walk(text, start, JOB_MACROS{slot.project_dir, 1}, out);
    walk.run();
    out.readable = out.readable && !walk.refused_file;
    for (const auto& t : out.tasks) {
        check_application(t, slot, out.has_input_archives, out);
        check_launch_limit(t, slot, out);
        const std::string& stdin_name = t.spec.stdin_filename;
        if (slot.known && !stdin_name.empty() && !is_absolute(stdin_name) &&
            !slot.names.count(stdin_name) && !out.has_input_archives)
            out.findings.push_back({t.line, false,
                                    "stdin_filename " + stdin_name +
                                        ": the slot will hold no file of that name; the task "
                                        "starts with no standard input"});
    }
    std::stable_sort(out.findings.begin(), out.findings.end(),
                     [](const JOB_FINDING& a, const JOB_FINDING& b) { return a.line < b.line; });
    return out;
}

// Writes one line for each finding, in the form "job.xml:12: warning: ...", and a closing line
// with the verdict. Warnings do not change the verdict, and a file without findings still gets the
// closing line with both counts 0.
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
