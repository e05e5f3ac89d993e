// Seeded random parameter names built from every construct of the
// names' pattern grammar: characters, escapes, classes, ".", groups,
// lookaheads, back-references, assertions, alternatives and repeats.
#pragma once

#include <random>
#include <string>

namespace check {

// Builds random pattern texts from a seeded Mersenne Twister, so one seed always gives the same
// run of names. name() starts a fresh pattern and descends from disjunction through sequence to
// term, and term may recurse into a group or lookahead below depth 3. The counters are shared
// across that recursion, so back-references only cite group numbers that have closed, and
// assertions inside a lookahead are limited to "$".
class Names {
public:
    explicit Names(unsigned seed) : r_(seed) {}

    std::string name() {
        // Group numbers restart for each name; lookaheads_ needs no reset because term undoes each
        // increment before returning.
        groups_ = 0;
        closed_ = 0;
        return disjunction(0);
    }

private:
    // Uniform over 0..n-1; n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(r_); }

    std::string disjunction(int depth) {
        std::string s = sequence(depth);
        if (pick(5) == 0) s += "|" + sequence(depth);
        return s;
    }

    std::string sequence(int depth) {
        std::string s;
        const int n = 1 + pick(4);
        for (int k = 0; k < n; ++k) s += term(depth);
        return s;
    }

    std::string quantifier() {
        static const char* const q[] = {"*", "+", "?", "{0,2}", "{1}", "{2,}", "{0}", "{1,3}"};
        std::string s = q[pick(8)];
        if (pick(3) == 0) s += "?";
        return s;
    }

    std::string term(int depth) {
        const int roll = pick(20);
        if (roll < 3) {  // an assertion: never repeated
            static const char* const a[] = {"$", "^", "\\b", "\\B"};
            if (depth < 3 && pick(3) == 0) {
                ++lookaheads_;
                const std::string inner = disjunction(depth + 1);
                --lookaheads_;
                // Returned before the quantifier step, so a lookahead is never repeated.
                return std::string(pick(2) ? "(?=" : "(?!") + inner + ")";
            }
            // The module refuses "^", \b and \B inside a lookahead, where
            // the C++ library reads them wrongly.
            return a[lookaheads_ > 0 ? 0 : pick(4)];
        }
        std::string atom;
        // At depth 3 a roll of 3 to 5 falls through to the back-reference or class branches.
        if (roll < 6 && depth < 3) {
            const bool capture = pick(2) == 0;
            if (capture) ++groups_;
            // The number is taken before the inner part opens more groups: "((a))" gives the outer
            // group 1 and the inner group 2, and once both close, closed_ is 2.
            const std::size_t index = groups_;
            atom = (capture ? "(" : "(?:") + disjunction(depth + 1) + ")";
            if (capture) closed_ = index > closed_ ? index : closed_;
        } else if (roll < 7 && closed_ > 0) {
            atom = "\\" + std::to_string(1 + pick(static_cast<int>(closed_)));
        } else if (roll < 10) {
            static const char* const c[] = {"[ab]", "[^a]", "[a-c]", "\\d", "\\s", "\\w", "\\W", "[\\d:]", "[]",
                                            "[^]", "[-a]", "[a-]", "[[:digit:]]", "[^\\s]", "\\x61", "\\u0062",
                                            "\\.", "\\|", "\\t", "\\0", "[\\b]", "[a-c-e]", "\\-", "\\q"};
            atom = c[pick(24)];
        } else if (roll < 12) {
            atom = ".";
        } else {
            static const char lits[] = "ab1: -_]}";
            atom = std::string(1, lits[pick(9)]);
        }
        if (pick(3) == 0) atom += quantifier();
        return atom;
    }

    std::mt19937 r_;
    // groups_ counts capturing groups opened; closed_ is the highest number among those closed.
    std::size_t groups_ = 0, closed_ = 0;
    int lookaheads_ = 0;
};

}  // namespace check
