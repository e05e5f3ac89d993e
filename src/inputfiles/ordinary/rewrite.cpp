/*
 * Rewrites an ordinary parameter file line by line. Each name is replaced on its first matching
 * line only, and once a line has changed, later names search the changed text. The whole rewrite
 * is passed as a callable to patterns::run_searches along with the file name.
 */
#include "inputfiles/ordinary/rewrite.hpp"

#include "inputfiles/change_rule.hpp"
#include "inputfiles/ordinary/write_matcher.hpp"
#include "inputfiles/rewritten_lines.hpp"
#include "patterns/search_pattern.hpp"

namespace utility::inputfiles::ordinary {

namespace {

std::string rewrite(const std::vector<std::string_view>& lines, const WriteRequest& r, std::size_t size_hint) {
    std::vector<WriteMatcher> matchers;
    matchers.reserve(r.names.size());
    for (const auto& name : r.names) matchers.emplace_back(name);
    // pending[i] drops to 0 after name i's first replacement, so later lines that match the same
    // name stay as written.
    std::vector<char> pending(r.names.size(), 1);

    std::string out;
    // Only a reserve: one eighth extra plus 64 bytes, for values that grow when written in "%f"
    // form.
    out.reserve(size_hint + size_hint / 8 + 64);
    std::string current, replaced;
    for (const auto line : lines) {
        bool changed = false;
        for (std::size_t i = 0; i < r.names.size(); ++i) {
            if (!pending[i]) continue;
            // Searching current once the line has changed lets two names on one line both take
            // effect.
            const std::string_view text = changed ? std::string_view(current) : line;
            const auto match = matchers[i].find(text);
            if (!match) continue;
            const double trial = r.trial(i);
            const std::string value = format_changed_value(r.base_text(i), r.change_methods[i], trial, r.names[i]);
            // text may view current, so replace writes into the separate buffer replaced. The swap
            // then makes that result current and keeps both buffers' storage for the next line.
            matchers[i].replace(text, *match, value, replaced);
            current.swap(replaced);
            changed = true;
            pending[i] = 0;
        }
        append_line(out, changed ? std::string_view(current) : line);
    }
    return out;
}

}  // namespace

std::string rewrite_lines(const std::vector<std::string_view>& lines, const WriteRequest& request,
                          std::size_t size_hint) {
    std::string contents;
    // contents is set inside the callable and holds the result once run_searches returns.
    patterns::run_searches(request.file_name, [&] { contents = rewrite(lines, request, size_hint); });
    return contents;
}

}  // namespace utility::inputfiles::ordinary
