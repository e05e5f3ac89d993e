#include "outputfiles/read_series.hpp"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "files/files.hpp"
#include "text/lines.hpp"
#include "text/message.hpp"
#include "text/numbers.hpp"

namespace utility::outputfiles {

namespace {

// Large enough that a read costs little per line, small enough to stay in
// the cache; memory is this block plus the result, whatever the file size.
constexpr std::size_t block_size = 256 * 1024;

// The word in position `column` of the line, converted, or false where the
// line has fewer words.
bool word_value(const char* p, const char* end, int column, double& value) {
    int word = 0;
    while (p < end) {
        while (p < end && text::is_space(*p)) ++p;
        if (p == end) break;
        const char* start = p;
        while (p < end && !text::is_space(*p)) ++p;
        if (++word == column) {
            value = text::read_stream_double(start, p).value;
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<double> read_simulation(const std::string& file_path, int column, int object_number,
                                    int object_count, int first_line, int last_line) {
    text::check_path_text(file_path, "file_path");
    std::vector<double> result;
    files::SequentialReader reader(file_path);
    if (!reader.is_open()) return result;

    const long long target = object_number == object_count ? 0 : object_number;
    long long line_number = 0;
    long long range_position = 0;

    // A line that runs past the end of a block is gathered here; only a
    // selected line is kept whole.
    std::string carry;
    bool carrying = false;        // the current line began in an earlier block
    bool carry_selected = false;  // and it is a selected line

    // Decides, at the start of a line, whether it is read; returns false
    // once the range is over.
    auto begin_line = [&](bool& selected) -> bool {
        ++line_number;
        selected = false;
        if (line_number < first_line) return true;
        if (line_number > last_line) return false;
        ++range_position;
        if (object_count == 0) {
            throw std::invalid_argument("object_count is 0, but it must be the number of objects that each "
                                        "time step lists (at least 1)");
        }
        selected = range_position % object_count == target;
        return true;
    };
    auto take = [&](const char* p, const char* end) {
        double value;
        if (column >= 1 && word_value(p, end, column, value)) result.push_back(value);
    };

    // Not zeroed: every byte used is read into it first.
    const std::unique_ptr<char[]> block(new char[block_size]);
    for (;;) {
        std::error_code error;
        const std::size_t n = reader.read(block.get(), block_size, error);
        // A read error is not the end of the file: the series would be
        // cut short without a sign.
        if (error) throw std::system_error(error, "cannot read " + text::quoted(file_path));
        if (n == 0) break;
        const char* p = block.get();
        const char* const end = p + n;
        while (p < end) {
            const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (!carrying) {
                bool selected;
                if (!begin_line(selected)) return result;
                if (!eol) {
                    carrying = true;
                    carry_selected = selected;
                    if (selected) carry.assign(p, end);
                    break;
                }
                if (selected) take(p, eol);
            } else {
                if (carry_selected) carry.append(p, eol ? eol : end);
                if (!eol) break;
                if (carry_selected) take(carry.data(), carry.data() + carry.size());
                carrying = false;
                carry.clear();
            }
            p = eol + 1;
        }
    }
    if (carrying && carry_selected) take(carry.data(), carry.data() + carry.size());
    return result;
}

}  // namespace utility::outputfiles
