// Fuzz target: the regular-expression compiler, matcher and substitution. The input is a
// selector byte (number of match records), the pattern, a 0 byte and the text (without a 0
// byte the pattern is its own text). A compile gives 0 or a code of the error table; a match
// ends with 1, 0 or -99, the step budget's answer to a match that would run away, within the
// budget's steps (the fuzzer's timeout is only a backstop for a budget that fails); a match
// lies within the text.
#include <cstdlib>
#include <cstring>
#include <string>

#include "regexp/regexp.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool is_compile_code(int c) {
    return c == 0 || (c <= -1 && c >= -8) || c == -99;
}

void check_matches(const REGEXP_MATCH* m, int count, int groups, size_t len) {
    for (int g = 0; g < count; ++g) {
        if (m[g].start == -1 && m[g].end == -1)
            continue;
        FUZZ_CHECK(g < groups, "record %d set for %d groups", g, groups);
        FUZZ_CHECK(
            m[g].start >= 0 && m[g].start <= m[g].end && static_cast<size_t>(m[g].end) <= len,
            "group %d at %d..%d in a text of %zu", g, m[g].start, m[g].end, len);
    }
    FUZZ_CHECK(m[0].start >= 0, "a match without group 0");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    int count = data[0] % 16;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t zero = rest.find('\0');
    std::string pattern = rest.substr(0, zero);
    std::string text = zero == std::string::npos
                           ? pattern
                           : fuzz_text(reinterpret_cast<const uint8_t*>(rest.data()) + zero + 1,
                                       rest.size() - zero - 1);

    REGEXP* re = nullptr;
    int c = re_comp_w(&re, pattern.c_str());
    FUZZ_CHECK(is_compile_code(c), "re_comp_w gave %d", c);
    FUZZ_CHECK((c == 0) == (re != nullptr), "re_comp_w gave %d with block %p", c,
               static_cast<void*>(re));
    if (re == nullptr)
        return 0;
    FUZZ_CHECK(regexp_program(re)[0] == REGEXP_CHECK_BYTE, "no check byte");
    FUZZ_CHECK(re->program_length <= REGEXP_MAX_PROGRAM, "program of %d bytes", re->program_length);
    int groups = re_nsubexp(re);
    FUZZ_CHECK(groups >= 1, "re_nsubexp gave %d", groups);

    REGEXP_MATCH m[16];
    long long steps = 0;
    int r = regexec_counted(re, text.c_str(), count, count ? m : nullptr, steps);
    FUZZ_CHECK(r == 1 || r == 0 || r == -99, "regexec gave %d", r);
    // The step budget ends every match: never more than one step past it, and then with -99.
    FUZZ_CHECK(steps <= REGEXP_STEP_BUDGET + 1, "regexec took %lld steps", steps);
    FUZZ_CHECK(steps <= REGEXP_STEP_BUDGET || r == -99, "%lld steps gave %d", steps, r);
    if (r == 1 && count)
        check_matches(m, count, groups, text.size());

    // The substitution of every kind of template part over the same match.
    char* out = nullptr;
    int s = regsub_alloc(re, text.c_str(), "<&|\\1|\\9|\\\\|\\&>", &out);
    FUZZ_CHECK(s == r || (r == 1 && s == -99), "regsub_alloc gave %d after regexec %d", s, r);
    FUZZ_CHECK((s == 1) == (out != nullptr), "regsub_alloc gave %d with text %p", s,
               static_cast<void*>(out));
    std::free(out);
    std::free(re);
    return 0;
}
