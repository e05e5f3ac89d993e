#include "inputfiles/write_values.hpp"

#include <cmath>
#include <stdexcept>

#include "files/atomic_replace.hpp"
#include "files/files.hpp"
#include "inputfiles/change_rule.hpp"
#include "inputfiles/file_kind.hpp"
#include "inputfiles/input_file.hpp"
#include "inputfiles/operations/layout.hpp"
#include "inputfiles/operations/locate.hpp"
#include "inputfiles/ordinary/write_matcher.hpp"
#include "inputfiles/soil/layout.hpp"
#include "inputfiles/soil/matcher.hpp"
#include "patterns/search_pattern.hpp"
#include "text/lines.hpp"
#include "text/message.hpp"
#include "text/numbers.hpp"

namespace utility::inputfiles {

namespace {

// What one call works with, after its lists have been checked.
struct Request {
    const std::vector<std::string>& names;
    const std::map<std::string, std::string>& base_values;
    const std::vector<int>& value_indices;
    const std::vector<int>& change_methods;
    const std::vector<std::string>& locators;
    const std::vector<int>& real_valued;
    const TrialValues& values;

    std::string_view base_text(std::size_t i) const {
        const auto it = base_values.find(names[i]);
        return it == base_values.end() ? std::string_view() : std::string_view(it->second);
    }

    double trial(std::size_t i) const {
        const int k = value_indices[i];
        if (k < 0 && values.ndim == 1) {
            throw std::out_of_range("value_indices entry " + std::to_string(i) + " (parameter " + text::quoted(names[i]) +
                                    ") is " + std::to_string(k) +
                                    "; positions in the values array count from 0");
        }
        return value_at(values, k);
    }
};

void check_length(const char* list_name, std::size_t size, const std::vector<std::string>& names) {
    if (size >= names.size()) return;
    throw std::out_of_range(std::string(list_name) + " has " + std::to_string(size) + " entries, but parameter_names has " +
                            std::to_string(names.size()) + ": parameter " + text::quoted(names[size]) + " (entry " +
                            std::to_string(size) + ") has none");
}

[[noreturn]] void not_finite(const std::string& name, double value, const std::string& locator = std::string()) {
    const std::string where = locator.empty() ? std::string() : " (locator " + text::shown(locator) + ")";
    throw std::domain_error("parameter " + text::quoted(name) + where + ": the new value " +
                            text::format_fixed(value, 6) + " is not a finite number and cannot be written");
}

void append_line(std::string& out, std::string_view line) {
    out.append(line);
    if constexpr (files::line_end.size() == 1) {
        out += files::line_end[0];
    } else {
        out.append(files::line_end);
    }
}

std::string rewrite_ordinary(const std::vector<std::string_view>& lines, const Request& r, std::size_t size_hint) {
    std::vector<ordinary::WriteMatcher> matchers;
    matchers.reserve(r.names.size());
    for (const auto& name : r.names) matchers.emplace_back(name);
    std::vector<char> pending(r.names.size(), 1);

    std::string out;
    out.reserve(size_hint + size_hint / 8 + 64);
    std::string current, replaced;
    for (const auto line : lines) {
        bool changed = false;
        for (std::size_t i = 0; i < r.names.size(); ++i) {
            if (!pending[i]) continue;
            const std::string_view text = changed ? std::string_view(current) : line;
            const auto match = matchers[i].find(text);
            if (!match) continue;
            const double trial = r.trial(i);
            const std::string value = format_changed_value(r.base_text(i), r.change_methods[i], trial, r.names[i]);
            matchers[i].replace(text, *match, value, replaced);
            current.swap(replaced);
            changed = true;
            pending[i] = 0;
        }
        append_line(out, changed ? std::string_view(current) : line);
    }
    return out;
}

std::string rewrite_soil(const std::vector<std::string_view>& lines, const Request& r, const std::string& file_name,
                         std::size_t size_hint) {
    std::vector<soil::Matcher> matchers;
    matchers.reserve(r.names.size());
    for (const auto& name : r.names) matchers.push_back(soil::Matcher::for_writing(name));
    std::vector<char> pending(r.names.size(), 1);

    std::string out;
    out.reserve(size_hint + size_hint / 4 + 64);
    std::string current;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::string_view line = lines[l];
        bool changed = false;
        for (std::size_t i = 0; i < r.names.size(); ++i) {
            if (!pending[i]) continue;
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
            const std::string_view touching = soil::touching_layer_values(text, *match);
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
            const std::size_t layers = soil::layer_value_count(text, *match);
            if (layers > 0 && values.size() != layers) {
                throw std::invalid_argument("soil parameter " + text::quoted(r.names[i]) + " of " + text::quoted(file_name) +
                                            ": its base value text " + text::quoted(base) + " holds " +
                                            std::to_string(values.size()) + (values.size() == 1 ? " number" : " numbers") +
                                            ", but the line holds " + std::to_string(layers) +
                                            (layers == 1 ? " layer value" : " layer values"));
            }
            for (const double v : values) {
                if (!std::isfinite(v)) not_finite(r.names[i], v);
            }
            current = soil::layer_line(text, *match, values);
            changed = true;
            pending[i] = 0;
        }
        append_line(out, changed ? std::string_view(current) : line);
    }
    return out;
}

std::string rewrite_operations(const std::vector<std::string_view>& lines, const Request& r,
                               const std::string& file_name, std::size_t size_hint) {
    std::vector<std::string> rebuilt(lines.size());
    std::vector<char> is_rebuilt(lines.size(), 0);
    for (std::size_t i = 0; i < r.names.size(); ++i) {
        const std::string& locator = r.locators[i];
        const operations::Locator at = operations::locate(locator, lines.size(), file_name);
        const auto l = static_cast<std::size_t>(at.line - 1);
        const std::string_view old_line = is_rebuilt[l] ? std::string_view(rebuilt[l]) : lines[l];
        operations::OpsRecord record = operations::parse_ops_line(old_line);
        double value = r.trial(i);
        if (r.real_valued[i] == 0) value = operations::cut_to_whole(value, locator);
        if (!std::isfinite(value)) not_finite(r.names[i], value, locator);
        record[static_cast<std::size_t>(at.field - 1)] = value;
        rebuilt[l] = operations::format_ops_line(record, old_line, locator);
        is_rebuilt[l] = 1;
    }
    std::string out;
    out.reserve(size_hint + 64 + lines.size());
    for (std::size_t l = 0; l < lines.size(); ++l) append_line(out, is_rebuilt[l] ? std::string_view(rebuilt[l]) : lines[l]);
    return out;
}

}  // namespace

void write_value_to_file(std::string folder, std::string file_name, std::vector<std::string> parameter_names,
                         std::map<std::string, std::string> base_values, std::vector<int> value_indices,
                         std::vector<int> change_methods, std::vector<std::string> locators,
                         std::vector<int> real_valued, const TrialValues& values) {
    text::check_path_text(folder, "folder");
    text::check_path_text(file_name, "file_name");
    const std::string path = files::join(folder, file_name);
    const std::string temp_name = std::string(stem_of(file_name)) + std::string(extension_of(file_name)) + ".tmp";
    const std::string temp_stem = files::join(folder, temp_name);

    const InputFile file = read_input_file(path, /*any_failure_is_missing=*/false);
    const FileKind kind = file_kind(extension_of(file_name));

    check_length("value_indices", value_indices.size(), parameter_names);
    if (kind == FileKind::Operations) {
        operations::check_locator_count(locators, parameter_names, file_name);
        check_length("real_valued", real_valued.size(), parameter_names);
    } else {
        check_length("change_methods", change_methods.size(), parameter_names);
    }

    const Request request{parameter_names, base_values, value_indices, change_methods, locators, real_valued, values};
    const auto lines = text::split_lines(file.contents);
    std::string contents;
    switch (kind) {
        case FileKind::Ordinary:
            patterns::run_searches(file_name, [&] { contents = rewrite_ordinary(lines, request, file.contents.size()); });
            break;
        case FileKind::Soil:
            patterns::run_searches(file_name, [&] { contents = rewrite_soil(lines, request, file_name, file.contents.size()); });
            break;
        case FileKind::Operations:
            contents = rewrite_operations(lines, request, file_name, file.contents.size());
            break;
    }
    files::atomic_replace(path, temp_stem, contents, file.permissions);
}

}  // namespace utility::inputfiles
