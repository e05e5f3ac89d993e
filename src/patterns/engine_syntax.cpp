#include "patterns/engine_syntax.hpp"

#include <bitset>
#include <climits>
#include <utility>
#include <vector>

namespace utility::patterns {

namespace {

using ByteSet = std::bitset<256>;

unsigned char byte(char c) { return static_cast<unsigned char>(c); }

// The classic "C" locale's classes, the same on every platform and for
// every global locale a host may set: bytes from 0x80 on belong to none.
ByteSet class_set(std::string_view name) {
    ByteSet s;
    auto add = [&](int lo, int hi) {
        for (int c = lo; c <= hi; ++c) s.set(static_cast<std::size_t>(c));
    };
    auto add_chars = [&](const char* chars) {
        for (; *chars != '\0'; ++chars) s.set(byte(*chars));
    };
    if (name == "digit" || name == "d") {
        add('0', '9');
    } else if (name == "upper") {
        add('A', 'Z');
    } else if (name == "lower") {
        add('a', 'z');
    } else if (name == "alpha") {
        add('A', 'Z'), add('a', 'z');
    } else if (name == "alnum") {
        add('0', '9'), add('A', 'Z'), add('a', 'z');
    } else if (name == "w") {
        add('0', '9'), add('A', 'Z'), add('a', 'z'), add_chars("_");
    } else if (name == "xdigit") {
        add('0', '9'), add('A', 'F'), add('a', 'f');
    } else if (name == "space" || name == "s") {
        add_chars(" \t\n\v\f\r");
    } else if (name == "blank") {
        add_chars(" \t");
    } else if (name == "cntrl") {
        add(0, 31), add(127, 127);
    } else if (name == "punct") {
        add(33, 47), add(58, 64), add(91, 96), add(123, 126);
    } else if (name == "graph") {
        add(33, 126);
    } else if (name == "print") {
        add(32, 126);
    } else {
        throw PatternSyntaxError("unknown character class [:" + std::string(name) + ":]");
    }
    return s;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One character written so that the engine takes it as itself.
void append_char(std::string& out, unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        out += static_cast<char>(c);
    } else if (c >= 0x80) {
        // The engine takes \x only up to the largest (signed) char; a byte
        // from 0x80 on is an ordinary character in its grammar.
        out += static_cast<char>(c);
    } else {
        static const char digits[] = "0123456789ABCDEF";
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 15];
    }
}

// Runs of bytes below 0x80 are written as ranges, even runs of one: the
// engine builds a range with one fill of its table, where each single
// character costs it a pass over all 256 bytes. Bytes from 0x80 on stay
// single characters, compared the same whether char is signed or not.
void append_set(std::string& out, const ByteSet& set) {
    const bool negate = set.count() > 128;
    out += negate ? "[^" : "[";
    const std::size_t start = out.size();
    for (std::size_t c = 0; c < 256; ++c) {
        if (set.test(c) == negate) continue;
        if (c >= 0x80) {
            append_char(out, static_cast<unsigned char>(c));
            continue;
        }
        std::size_t last = c;
        while (last + 1 < 0x80 && set.test(last + 1) != negate) ++last;
        append_char(out, static_cast<unsigned char>(c));
        out += '-';
        append_char(out, static_cast<unsigned char>(last));
        c = last;
    }
    if (out.size() == start) {
        // "[^]" would be read differently: every byte, as a set holding
        // both a class and its complement; "[]" would not be a set.
        out.resize(start - (negate ? 2 : 1));
        out += negate ? "[\\s\\S" : "[^\\s\\S";
    }
    out += ']';
}

struct Group {
    bool capture;
    bool assertion;
    std::size_t index;
};

class Translator {
public:
    explicit Translator(std::string_view p) : p_(p) {}

    EnginePattern run() {
        while (i_ < p_.size()) step();
        if (!open_.empty()) fail("a group is not closed");
        return EnginePattern{std::move(out_), captures_};
    }

private:
    enum class Last { None, Atom, Assertion, Repeat };

    [[noreturn]] void fail(const std::string& why) const {
        throw PatternSyntaxError(why);
    }

    void step() {
        const char c = p_[i_];
        switch (c) {
            case '\\': escape(); return;
            case '(': open_group(); return;
            case ')': close_group(); return;
            case '[': bracket(); return;
            case '{': counted_repeat(); return;
            case '*': case '+': case '?': repeat(std::string(1, c)); return;
            case '|':
                ++i_;
                out_ += '|';
                last_ = Last::None;
                return;
            case '^':
                start_assertion_outside_lookahead("^");
                ++i_;
                out_ += "\\A";
                last_ = Last::Assertion;
                return;
            case '$':
                ++i_;
                out_ += "\\z";
                last_ = Last::Assertion;
                return;
            case '.': {
                ++i_;
                ByteSet s;
                s.set();
                s.reset('\n');
                s.reset('\r');
                append_set(out_, s);
                last_ = Last::Atom;
                return;
            }
            default:
                // "]" and "}" standing alone, NUL and every other byte are
                // characters.
                ++i_;
                append_char(out_, byte(c));
                last_ = Last::Atom;
                return;
        }
    }

    // The C++ library searches a lookahead as a text of its own that
    // begins where the lookahead stands, so that there "^" matches, and \b
    // and \B take no character before it into account. No name can mean
    // that; such a name is refused rather than matched another way.
    void start_assertion_outside_lookahead(const char* what) const {
        for (const auto& g : open_) {
            if (g.assertion) fail(std::string(what) + " cannot stand inside a lookahead");
        }
    }

    void check_repeatable() const {
        if (last_ == Last::Repeat) fail("a repeat directly follows a repeat");
        if (last_ != Last::Atom) fail("a repeat has nothing to repeat");
    }

    // After the quantifier itself: its lazy form, then the output.
    void finish_repeat(std::string quantifier) {
        if (i_ < p_.size() && p_[i_] == '?') {
            quantifier += '?';
            ++i_;
        }
        out_ += quantifier;
        last_ = Last::Repeat;
    }

    void repeat(std::string quantifier) {
        check_repeatable();
        ++i_;
        finish_repeat(std::move(quantifier));
    }

    unsigned long count() {
        const std::size_t start = i_;
        unsigned long n = 0;
        while (i_ < p_.size() && p_[i_] >= '0' && p_[i_] <= '9') {
            n = n * 10 + static_cast<unsigned long>(p_[i_] - '0');
            if (n > max_repeat_count) fail("a repeat count is larger than " + std::to_string(max_repeat_count));
            ++i_;
        }
        if (i_ == start) fail("a repeat count is missing in \"{...}\"");
        return n;
    }

    void counted_repeat() {
        check_repeatable();
        ++i_;
        const unsigned long lo = count();
        std::string q = "{" + std::to_string(lo);
        if (i_ < p_.size() && p_[i_] == ',') {
            ++i_;
            q += ',';
            if (i_ < p_.size() && p_[i_] >= '0' && p_[i_] <= '9') {
                const unsigned long hi = count();
                if (hi < lo) fail("a repeat's upper count is below its lower count");
                q += std::to_string(hi);
            }
        }
        if (i_ >= p_.size() || p_[i_] != '}') fail("a \"{\" is not a complete repeat count");
        ++i_;
        q += '}';
        finish_repeat(std::move(q));
    }

    void escape() {
        if (i_ + 1 >= p_.size()) fail("the pattern ends in a backslash");
        const char e = p_[i_ + 1];
        i_ += 2;
        switch (e) {
            case 'b':
            case 'B': {
                const char assertion[] = {'\\', e, '\0'};
                i_ -= 2;
                start_assertion_outside_lookahead(assertion);
                i_ += 2;
                out_ += assertion;
                last_ = Last::Assertion;
                return;
            }
            case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
                back_reference(e);
                return;
            default: {
                ByteSet s;
                if (!escape_value(e, s)) {
                    --i_;
                    fail(std::string("the escape \\") + e + " is not supported");
                }
                if (s.count() == 1) {
                    for (std::size_t c = 0; c < 256; ++c) {
                        if (s.test(c)) append_char(out_, static_cast<unsigned char>(c));
                    }
                } else {
                    append_set(out_, s);
                }
                last_ = Last::Atom;
                return;
            }
        }
    }

    // The bytes an escape stands for (one, or a class), after "\e"; false
    // where it is refused. Shared by text and bracket expressions.
    bool escape_value(char e, ByteSet& s) {
        switch (e) {
            case '0': s.set(0); return true;
            case 'f': s.set('\f'); return true;
            case 'n': s.set('\n'); return true;
            case 'r': s.set('\r'); return true;
            case 't': s.set('\t'); return true;
            case 'v': s.set('\v'); return true;
            case 'd': s = class_set("d"); return true;
            case 's': s = class_set("s"); return true;
            case 'w': s = class_set("w"); return true;
            case 'D': s = ~class_set("d"); return true;
            case 'S': s = ~class_set("s"); return true;
            case 'W': s = ~class_set("w"); return true;
            // The C++ library reads "\cX" as the letter X itself; a name
            // that means a control character would be matched wrongly.
            case 'c': return false;
            case 'x': case 'u': {
                const int digits = e == 'x' ? 2 : 4;
                int value = 0;
                for (int k = 0; k < digits; ++k) {
                    const int h = i_ < p_.size() ? hex_value(p_[i_]) : -1;
                    if (h < 0) fail(std::string("\\") + e + " needs " + std::to_string(digits) + " hexadecimal digits");
                    value = value * 16 + h;
                    ++i_;
                }
                // A character beyond one byte would be cut to its low byte.
                if (value > 0xFF) fail("\\u" + std::string(p_.substr(i_ - 4, 4)) + " is not a single byte");
                s.set(static_cast<std::size_t>(value));
                return true;
            }
            default:
                s.set(byte(e));
                return true;
        }
    }

    void back_reference(char first) {
        std::size_t n = static_cast<std::size_t>(first - '0');
        while (i_ < p_.size() && p_[i_] >= '0' && p_[i_] <= '9') {
            n = n * 10 + static_cast<std::size_t>(p_[i_] - '0');
            if (n > captures_) fail("a back-reference names a group that does not precede it");
            ++i_;
        }
        if (n > captures_) fail("a back-reference names a group that does not precede it");
        for (const auto& g : open_) {
            if (g.capture && g.index == n) fail("a back-reference names a group that is still open");
        }
        // A back-reference to a group that took no part in the match fails,
        // in both grammars' readings.
        out_ += "\\g{" + std::to_string(n) + "}";
        last_ = Last::Atom;
    }

    void open_group() {
        ++i_;
        Group g{false, false, 0};
        if (i_ < p_.size() && p_[i_] == '?') {
            ++i_;
            if (i_ >= p_.size()) fail("\"(?\" ends the pattern");
            const char k = p_[i_++];
            if (k == ':') {
                out_ += "(?:";
            } else if (k == '=' || k == '!') {
                out_ += k == '=' ? "(?=" : "(?!";
                g.assertion = true;
            } else {
                --i_;
                fail(std::string("\"(?") + k + "\" is not a group this grammar knows");
            }
        } else {
            g.capture = true;
            g.index = ++captures_;
            out_ += '(';
        }
        open_.push_back(g);
        if (open_.size() > max_group_depth) fail("groups nest more than " + std::to_string(max_group_depth) + " deep");
        last_ = Last::None;
    }

    void close_group() {
        if (open_.empty()) fail("a \")\" has no \"(\"");
        ++i_;
        const Group g = open_.back();
        open_.pop_back();
        out_ += ')';
        last_ = g.assertion ? Last::Assertion : Last::Atom;
    }

    // One element in a bracket expression.
    struct Item {
        enum Kind { End, Char, Class, Dash } kind;
        unsigned char c = 0;
        ByteSet set;
    };

    Item bracket_item() {
        if (i_ >= p_.size()) fail("a \"[\" is not closed");
        const char c = p_[i_++];
        Item item{Item::Char, byte(c), {}};
        if (c == ']') {
            item.kind = Item::End;
        } else if (c == '-') {
            item.kind = Item::Dash;
        } else if (c == '[' && i_ < p_.size() && (p_[i_] == ':' || p_[i_] == '.' || p_[i_] == '=')) {
            const char k = p_[i_++];
            const std::size_t close = p_.find(std::string{k, ']'}, i_);
            if (close == std::string_view::npos) fail("a \"[" + std::string(1, k) + "\" is not closed");
            const std::string_view name = p_.substr(i_, close - i_);
            i_ = close + 2;
            if (k != ':') fail("collating elements and equivalence classes are not supported");
            item.kind = Item::Class;
            item.set = class_set(name);
        } else if (c == '\\') {
            if (i_ >= p_.size()) fail("the pattern ends in a backslash");
            const char e = p_[i_++];
            if (e == 'b') {
                item.c = '\b';
            } else if (e == 'B' || (e >= '1' && e <= '9')) {
                --i_;
                fail(std::string("\\") + e + " cannot stand in a bracket expression");
            } else {
                ByteSet s;
                if (!escape_value(e, s)) {
                    --i_;
                    fail(std::string("the escape \\") + e + " is not supported");
                }
                if (e == 'd' || e == 's' || e == 'w' || e == 'D' || e == 'S' || e == 'W') {
                    item.kind = Item::Class;
                    item.set = s;
                } else {
                    for (std::size_t b = 0; b < 256; ++b) {
                        if (s.test(b)) item.c = static_cast<unsigned char>(b);
                    }
                }
            }
        }
        return item;
    }

    // A range compares characters as the C++ library's char does: signed
    // where char is. Ranges that reach from one half of the bytes into the
    // other are refused, since they would mean another set on a platform
    // whose char is unsigned.
    void add_range(ByteSet& set, unsigned char lo, unsigned char hi) {
        if ((lo < 0x80) != (hi < 0x80)) fail("a range reaches across byte 0x80");
        if (lo > hi) fail("a range ends before it begins");
        for (unsigned c = lo; c <= hi; ++c) set.set(c);
    }

    void bracket() {
        ++i_;
        bool negate = false;
        if (i_ < p_.size() && p_[i_] == '^') {
            negate = true;
            ++i_;
        }
        ByteSet set;
        enum class Pending { None, Char, Class } pending = Pending::None;
        unsigned char pending_char = 0;
        auto push_char = [&](unsigned char c) {
            if (pending == Pending::Char) set.set(pending_char);
            pending = Pending::Char;
            pending_char = c;
        };
        bool first = true;
        for (;;) {
            Item item = bracket_item();
            if (item.kind == Item::End) break;
            if (first && item.kind == Item::Dash) {
                push_char('-');
            } else if (item.kind == Item::Char) {
                push_char(item.c);
            } else if (item.kind == Item::Class) {
                if (pending == Pending::Char) set.set(pending_char);
                pending = Pending::Class;
                set |= item.set;
            } else {  // a dash after the first item
                const std::size_t after_dash = i_;
                Item next = bracket_item();
                if (next.kind == Item::End) {
                    push_char('-');
                    break;
                }
                if (pending == Pending::Class) fail("a range begins with a class");
                if (pending == Pending::Char) {
                    if (next.kind == Item::Char) {
                        add_range(set, pending_char, next.c);
                    } else if (next.kind == Item::Dash) {
                        add_range(set, pending_char, '-');
                    } else {
                        fail("a range ends with a class");
                    }
                    pending = Pending::None;
                } else {
                    // A dash right after a range is a character; what
                    // follows it is read anew.
                    push_char('-');
                    i_ = after_dash;
                }
            }
            first = false;
        }
        if (pending == Pending::Char) set.set(pending_char);
        append_set(out_, negate ? ~set : set);
        last_ = Last::Atom;
    }

    std::string_view p_;
    std::size_t i_ = 0;
    std::string out_;
    std::size_t captures_ = 0;
    std::vector<Group> open_;
    Last last_ = Last::None;
};

// What every text that a part of a pattern matches is known to hold.
struct Facts {
    bool exact = false;  // it is always `text`
    std::string text;
    // Where not exact: it begins with `prefix`, ends with `suffix`, and
    // holds `inner` somewhere (as well as the two).
    std::string prefix, suffix, inner;

    static Facts of(std::string s) {
        Facts f;
        f.exact = true;
        f.text = std::move(s);
        return f;
    }
    const std::string& begins() const { return exact ? text : prefix; }
    const std::string& ends() const { return exact ? text : suffix; }
    std::string holds() const {
        if (exact) return text;
        const std::string& ends = suffix.size() > prefix.size() ? suffix : prefix;
        return inner.size() > ends.size() ? inner : ends;
    }
};

// A part followed by another: their texts stand next to each other. Texts
// grow in place, so that a long name is read in time linear in its size.
Facts then(Facts a, Facts b) {
    if (a.exact && b.exact) {
        a.text += b.text;
        return a;
    }
    if (a.exact) {
        b.prefix.insert(0, a.text);
        return b;
    }
    if (b.exact) {
        a.suffix += b.text;
        return a;
    }
    std::string joint = a.suffix + b.prefix;
    Facts f;
    f.prefix = std::move(a.prefix);
    f.suffix = std::move(b.suffix);
    f.inner = std::move(a.inner.size() >= b.inner.size() ? a.inner : b.inner);
    if (joint.size() > f.inner.size()) f.inner = std::move(joint);
    return f;
}

int hex_digit(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Reads a pattern as the Translator writes it: characters are letters,
// digits, bytes from 0x80 on or \xHH; sets hold those, ranges of them
// and \s \S; the assertions are \A \z \b \B and lookaheads;
// back-references are \g{n}.
class ShapeReader {
public:
    ShapeReader(std::string_view t, NameShape& shape) : t_(t), shape_(shape) {}

    Facts run() { return disjunction(0); }

private:
    Facts disjunction(int depth) {
        Facts f = sequence(depth);
        bool alternatives = false;
        while (i_ < t_.size() && t_[i_] == '|') {
            ++i_;
            sequence(depth);
            alternatives = true;
        }
        if (!alternatives) return f;
        if (depth == 0) shape_.alternatives = true;
        return Facts{};
    }

    Facts sequence(int depth) {
        Facts f = Facts::of("");
        while (i_ < t_.size() && t_[i_] != '|' && t_[i_] != ')') f = then(std::move(f), term(depth));
        return f;
    }

    unsigned long number() {
        unsigned long n = 0;
        while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') {
            n = n * 10 + static_cast<unsigned long>(t_[i_++] - '0');
        }
        return n;
    }

    Facts term(int depth) {
        const Facts a = atom(depth);
        if (i_ >= t_.size()) return a;
        unsigned long lo = 0, hi = 0;
        switch (t_[i_]) {
            case '*': lo = 0, hi = ULONG_MAX, ++i_; break;
            case '+': lo = 1, hi = ULONG_MAX, ++i_; break;
            case '?': lo = 0, hi = 1, ++i_; break;
            case '{':
                ++i_;
                lo = hi = number();
                if (t_[i_] == ',') {
                    ++i_;
                    hi = t_[i_] == '}' ? ULONG_MAX : number();
                }
                ++i_;
                break;
            default:
                return a;
        }
        if (i_ < t_.size() && t_[i_] == '?') ++i_;  // lazy
        if (lo == 1 && hi == 1) return a;
        if (lo == 0) return Facts{};
        // At least one turn: the first begins the text, the last ends it.
        Facts f;
        f.prefix = a.begins();
        f.suffix = a.ends();
        f.inner = a.holds();
        return f;
    }

    Facts atom(int depth) {
        const char c = t_[i_++];
        switch (c) {
            case '(': {
                bool lookahead = false;
                if (t_[i_] == '?') {
                    lookahead = t_[i_ + 1] == '=' || t_[i_ + 1] == '!';
                    i_ += 2;
                }
                const auto inner_depth = static_cast<std::size_t>(depth + 1);
                if (inner_depth > shape_.depth) shape_.depth = inner_depth;
                Facts inside = disjunction(depth + 1);
                ++i_;  // ")"
                return lookahead ? Facts::of("") : inside;
            }
            case '[':
                return set();
            case '\\': {
                const char e = t_[i_++];
                if (e == 'x') {
                    const char b = static_cast<char>(hex_digit(t_[i_]) * 16 + hex_digit(t_[i_ + 1]));
                    i_ += 2;
                    return Facts::of(std::string(1, b));
                }
                if (e == 'g') {
                    while (t_[i_] != '}') ++i_;
                    ++i_;
                    shape_.back_references = true;
                    return Facts{};
                }
                return Facts::of("");  // \A \z \b \B take no text
            }
            default:
                return Facts::of(std::string(1, c));
        }
    }

    // One byte of a set, at i_: a character or \xHH; false for \s \S.
    bool set_byte(char& b) {
        if (t_[i_] == '\\' && t_[i_ + 1] == 'x') {
            b = static_cast<char>(hex_digit(t_[i_ + 2]) * 16 + hex_digit(t_[i_ + 3]));
            i_ += 4;
            return true;
        }
        if (t_[i_] == '\\') {
            i_ += 2;
            return false;
        }
        b = t_[i_++];
        return true;
    }

    // A set of one byte is that byte; any other set claims nothing.
    Facts set() {
        bool negate = false;
        if (t_[i_] == '^') {
            negate = true;
            ++i_;
        }
        std::size_t items = 0;
        bool one = true;
        char only = 0;
        while (t_[i_] != ']') {
            char lo = 0, hi = 0;
            one = set_byte(lo) && one;
            hi = lo;
            if (t_[i_] == '-') {
                ++i_;
                one = set_byte(hi) && one;
            }
            one = one && lo == hi;
            only = lo;
            ++items;
        }
        ++i_;
        if (!negate && one && items == 1) return Facts::of(std::string(1, only));
        return Facts{};
    }

    std::string_view t_;
    NameShape& shape_;
    std::size_t i_ = 0;
};

}  // namespace

EnginePattern to_engine_syntax(std::string_view pattern) {
    return Translator(pattern).run();
}

NameShape name_shape(std::string_view name) {
    NameShape shape;
    shape.pattern = to_engine_syntax(name);
    const Facts f = ShapeReader(shape.pattern.text, shape).run();
    shape.required = f.holds();
    shape.prefix = f.begins();
    return shape;
}

std::optional<NameShape> name_shape_if_valid(std::string_view name) {
    try {
        return name_shape(name);
    } catch (const PatternSyntaxError&) {
        return std::nullopt;
    }
}

}  // namespace utility::patterns
