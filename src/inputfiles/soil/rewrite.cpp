/*
 * Rewrites the layer values of soil lines. One writing matcher is built per name, and each line is
 * offered to every name that has not yet been written. A matching name's new values are derived
 * from its base text and trial value, checked, and laid out into the line, and a
 * std::invalid_argument is thrown where a check is not met. Every line, changed or not, is
 * appended with the platform's line end.
 */
#include "inputfiles/soil/rewrite.hpp"

#include <cmath>
#include <stdexcept>

#include "inputfiles/change_rule.hpp"
#include "inputfiles/rewritten_lines.hpp"
#include "inputfiles/soil/layout.hpp"
#include "inputfiles/soil/matcher.hpp"
#include "patterns/search_pattern.hpp"
#include "text/message.hpp"

namespace utility::inputfiles::soil {

namespace {

std::string rewrite(const std::vector<std::string_view>& lines, const WriteRequest& r, std::size_t size_hint) {
    const std::string& file_name = r.file_name;
    std::vector<Matcher> matchers;
    matchers.reserve(r.names.size());
    for (const auto& name : r.names) matchers.push_back(Matcher::for_writing(name));
    std::vector<char> pending(r.names.size(), 1);

    std::string out;
    // Reserving extra capacity allows for fields that widen and for line ends that grow.
    out.reserve(size_hint + size_hint / 4 + 64);
    std::string current;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::string_view line = lines[l];
        bool changed = false;
        for (std::size_t i = 0; i < r.names.size(); ++i) {
            if (!pending[i]) continue;
            // Later names on the same line are matched against the text already rewritten by
            // earlier names, so their changes build on one another.
            const std::string_view text = changed ? std::string_view(current) : line;
            const auto match = matchers[i].find(text);
            if (!match) continue;
            const double trial = r.trial(i);
            const std::string_view base = r.base_text(i);
            const auto values = changed_layer_values(base, r.change_methods[i], trial);
            if (values.empty()) {
                throw std::invalid_argument("soil parameter " + text::quoted(r.names[i]) + ": its base value text " +
                                            text::quoted(base) + " holds no number");
            }
            // This check comes before the count because a run-together word is no number word and
            // would slip past the count.
            const std::string_view touching = touching_layer_values(text, *match);
            if (!touching.empty()) {
                throw std::invalid_argument("soil parameter " + text::quoted(r.names[i]) + ": line " +
                                            std::to_string(l + 1) + " of " + text::quoted(file_name) +
                                            " holds layer values without a blank between them (" +
                                            text::quoted(touching) +
                                            "), which the model reads as one layer per 12-column field; the line "
                                            "is not rewritten, so that no layer is lost");
            }
            // The model reads a missing layer as 0: a base text must give
            // every layer the line holds, and no more.
            const std::size_t layers = layer_value_count(text, *match);
            // A line with no number words (layers 0) accepts any number of values. Otherwise three
            // layers need exactly three numbers in the base text.
            if (layers > 0 && values.size() != layers) {
                throw std::invalid_argument("soil parameter " + text::quoted(r.names[i]) + " of " + text::quoted(file_name) +
                                            ": its base value text " + text::quoted(base) + " holds " +
                                            std::to_string(values.size()) + (values.size() == 1 ? " number" : " numbers") +
                                            ", but the line holds " + std::to_string(layers) +
                                            (layers == 1 ? " layer value" : " layer values"));
            }
            // Every value is checked before the line is built, so nothing is written for a name
            // that has a value which is not finite.
            for (const double v : values) {
                if (!std::isfinite(v)) not_finite(r.names[i], v);
            }
            current = layer_line(text, *match, values);
            changed = true;
            // Clearing the flag means only the first matching line of each name is rewritten.
            pending[i] = 0;
        }
        // Unchanged lines are copied as they stand, apart from their line end.
        append_line(out, changed ? std::string_view(current) : line);
    }
    return out;
}

}  // namespace

std::string rewrite_lines(const std::vector<std::string_view>& lines, const WriteRequest& request,
                          std::size_t size_hint) {
    std::string contents;
    patterns::run_searches(request.file_name, [&] { contents = rewrite(lines, request, size_hint); });
    return contents;
}

}  // namespace utility::inputfiles::soil
