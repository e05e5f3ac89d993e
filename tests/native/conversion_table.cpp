// Checks the module's number conversions against the fixed tables of
// conversion_tables.hpp: the behaviour the module defines, the same with
// every compiler, C++ library and operating system. Needs nothing but the
// conversions themselves (src/text/numbers.cpp and lines.cpp).
//
// Prints each row that differs and exits 1 when there is any; prints
// "all N rows agree" and exits 0 otherwise.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "check_support.hpp"
#include "conversion_tables.hpp"
#include "text/numbers.hpp"

namespace {

// Every differing row is counted here, including those fail() no longer prints, so the closing
// summary gives the true total.
int mismatches = 0;
// Counts the rows of all four tables together; this is the N of the summary line.
long checked = 0;

using check::bits;
using check::show;

// Only the first 60 mismatches are printed, so a conversion that is broken throughout does not
// flood the output, but the count goes on.
void fail(const std::string& what) {
    if (++mismatches <= 60) std::printf("MISMATCH %s\n", what.c_str());
}

// The %a form writes a double's bits exactly, in the same hexadecimal notation the tables use. An
// expected value and a got value that differ only in the last bit, or only in sign, therefore
// still print differently.
std::string hex(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%a", v);
    return buffer;
}

void check_words() {
    for (const table::WordRow& row : table::word_rows()) {
        ++checked;
        const char* p = row.word.data();
        // The end passed is the word's full size, not its first NUL, so words that hold NUL bytes
        // are read over their whole length.
        const auto got = utility::text::read_stream_double(p, p + row.word.size());
        const long used = static_cast<long>(got.next - p);
        if (bits(got.value) != bits(row.value) || got.ok != row.ok || used != row.used) {
            fail("read_stream_double \"" + show(row.word) + "\": expected " + hex(row.value) + " ok " +
                 std::to_string(row.ok) + " used " + std::to_string(row.used) + ", got " + hex(got.value) + " ok " +
                 std::to_string(got.ok) + " used " + std::to_string(used));
        }
    }
}

void check_texts() {
    for (const table::TextRow& row : table::text_rows()) {
        ++checked;
        table::Conversion outcome = table::Conversion::ok;
        double value = 0.0;
        try {
            value = utility::text::stod_classic(row.text);
        } catch (const std::invalid_argument&) {
            outcome = table::Conversion::invalid;
        } catch (const std::out_of_range&) {
            outcome = table::Conversion::range;
        }
        // The value is compared only on success: after a throw, value stays 0.0, and the invalid
        // and range rows carry a 0.0 that means nothing.
        if (outcome != row.outcome || (outcome == table::Conversion::ok && bits(value) != bits(row.value))) {
            fail("stod_classic \"" + show(row.text) + "\": expected outcome " +
                 std::to_string(static_cast<int>(row.outcome)) + " value " + hex(row.value) + ", got outcome " +
                 std::to_string(static_cast<int>(outcome)) + " value " + hex(value));
        }
    }
}

void check_formats() {
    for (const table::FixedRow& row : table::fixed_rows()) {
        ++checked;
        const std::string got = utility::text::format_fixed(row.value, row.decimals);
        if (got != row.text) {
            fail("format_fixed(" + hex(row.value) + ", " + std::to_string(row.decimals) + "): expected " + row.text +
                 ", got " + got);
        }
    }
    for (const table::ShortestRow& row : table::shortest_rows()) {
        ++checked;
        const std::string got = utility::text::format_shortest(row.value);
        if (got != row.text) fail("format_shortest(" + hex(row.value) + "): expected " + row.text + ", got " + got);
    }
}

}  // namespace

// The three checks share only the two counters, so their order changes nothing but the order of
// the printed mismatches. The exit status is 1 as soon as any row differs.
int main() {
    check_words();
    check_texts();
    check_formats();
    if (mismatches != 0) {
        std::printf("%d of %ld rows differ\n", mismatches, checked);
        return 1;
    }
    std::printf("all %ld rows agree\n", checked);
    return 0;
}
