// What hostile XML costs the reader: the work of a scan and the memory that skipping deep
// nesting takes must stay proportional to the input's size. This program counts every heap
// allocation made through operator new, so it runs apart from the reader's other tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "xml/xml_reader.h"

namespace {

// Bytes allocated through operator new and not yet released, and the highest that reached.
std::atomic<size_t> live_bytes{0};
std::atomic<size_t> peak_bytes{0};

// Each block carries its size in front of it, aligned as malloc aligns.
constexpr size_t HEADER = alignof(std::max_align_t);

void* counted_alloc(size_t n) {
    void* p = std::malloc(n + HEADER);
    if (!p)
        return nullptr;
    *static_cast<size_t*>(p) = n;
    size_t now = live_bytes += n;
    size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(p) + HEADER;
}

void counted_free(void* p) {
    if (!p)
        return;
    void* block = static_cast<char*>(p) - HEADER;
    live_bytes -= *static_cast<size_t*>(block);
    std::free(block);
}

// The most heap that run() takes at a time beyond what was in use before it.
template <class RUN>
size_t peak_growth(RUN run) {
    size_t before = live_bytes.load();
    peak_bytes = before;
    run();
    return peak_bytes.load() - before;
}

std::string repeated(const char* piece, size_t times) {
    std::string s;
    s.reserve(std::strlen(piece) * times);
    for (size_t i = 0; i < times; i++)
        s += piece;
    return s;
}

TEST(XmlCost, CdataSectionIsScannedInLinearTime) {
    // A section full of "]>" makes every other character a place where its end might be.
    const std::string doc = "<a><![CDATA[" + repeated("]>", 512 * 1024) + "]]></a><b/>";
    TEXT_STREAM in;
    in.attach_text(doc.c_str());
    XML_READER xp(&in);
    ASSERT_FALSE(xp.read_tag());
    // A section too long for current_tag never finds its end and runs into the end of input.
    EXPECT_TRUE(xp.read_tag());
    EXPECT_LE(xp.scan_steps, 3 * doc.size());
}

struct NESTING_CASE {
    const char* what;
    std::string inner;  // between <r><x> and </x><next/></r>
};

TEST(XmlCost, SkippingDeepNestingTakesLessMemoryThanItsInputAndEndsCleanly) {
    const size_t depth = 2 * 1000 * 1000;
    const std::string long_name(254, 'n');
    const NESTING_CASE cases[] = {
        {"closed short names", repeated("<a>", depth) + repeated("</a>", depth)},
        {"closed long names", repeated(("<" + long_name + ">").c_str(), depth / 64) +
                                  repeated(("</" + long_name + ">").c_str(), depth / 64)},
        {"mixed with self-closing tags and comments",
         repeated("<a><b/><!-- c -->", depth / 4) + repeated("</a>", depth / 4)},
    };
    for (const NESTING_CASE& c : cases) {
        const std::string doc = "<r><x>" + c.inner + "</x><next/></r>";
        TEXT_STREAM in;
        in.attach_text(doc.c_str());
        XML_READER xp(&in);
        ASSERT_FALSE(xp.read_tag());
        ASSERT_FALSE(xp.read_tag());
        ASSERT_STREQ(xp.current_tag, "x");
        size_t grown = peak_growth([&] { xp.skip_element("x", false, "test"); });
        EXPECT_LE(grown, c.inner.size()) << c.what;
        // The skip ended exactly after </x>.
        ASSERT_FALSE(xp.read_tag()) << c.what;
        EXPECT_STREQ(xp.current_tag, "next/") << c.what;
    }
}

TEST(XmlCost, NestingThatNeverClosesEndsAtTheEndOfTheInput) {
    const std::string doc = "<x>" + repeated("<a>", 4 * 1000 * 1000);
    TEXT_STREAM in;
    in.attach_text(doc.c_str());
    XML_READER xp(&in);
    ASSERT_FALSE(xp.read_tag());
    size_t grown = peak_growth([&] { xp.skip_element("x", false, "test"); });
    EXPECT_LE(grown, doc.size());
    EXPECT_TRUE(xp.read_tag());  // nothing is left
}

}  // namespace

void* operator new(size_t n) {
    void* p = counted_alloc(n);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n) {
    return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return counted_alloc(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return counted_alloc(n);
}
void operator delete(void* p) noexcept {
    counted_free(p);
}
void operator delete[](void* p) noexcept {
    counted_free(p);
}
void operator delete(void* p, size_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, size_t) noexcept {
    counted_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    counted_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    counted_free(p);
}
