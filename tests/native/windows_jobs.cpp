// The four jobs through the core's C++ interface, on sample files laid out
// the way Windows users have them: folders named with é and 中文, a working
// copy deeper than Windows' old 260-character limit, CR LF files, a
// read-only origin file, a target another handle holds open, and a second
// copy onto the existing working copy.
//
//   windows_jobs SAMPLE_TXTINOUT OUT
//
// SAMPLE_TXTINOUT is the calibration example's TxtInOut folder; OUT an empty
// folder. The program writes OUT/origin-…/ (the sample, with CR LF line
// ends), OUT/work-…/ (the working copy the jobs change) and OUT/results.txt
// (every value read and every outcome, with LF line ends). It is built for
// Linux and, with mingw-w64, for Windows (run under Wine here); the two
// OUT folders must then be equal, byte for byte apart from line ends
// (tools/windows/compare_jobs.py). Exits 1 when a job does not do what it
// must, naming it on stderr.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "inputfiles/read_values.hpp"
#include "inputfiles/trial_values.hpp"
#include "inputfiles/write_values.hpp"
#include "outputfiles/read_series.hpp"
#include "workspace/copy_tree.hpp"

namespace fs = std::filesystem;
using utility::inputfiles::TrialValues;

namespace {

int failures = 0;
std::ostringstream results;

void fail(const std::string& what) {
    std::cerr << "windows_jobs: " << what << "\n";
    ++failures;
}

// Paths are absolute UTF-8 texts with "/", as the module receives them from
// Python. The program's own file access goes, on Windows, through the long
// form (\\?\ and "\"), which has no 260-character limit.
fs::path native(const std::string& utf8) {
#ifdef _WIN32
    std::wstring wide = fs::u8path(utf8).wstring();
    for (auto& c : wide) {
        if (c == L'/') c = L'\\';
    }
    return fs::path(L"\\\\?\\" + wide);
#else
    return fs::u8path(utf8);
#endif
}

void make_folders(const std::string& utf8) {
#ifdef _WIN32
    const std::wstring full = native(utf8).wstring();
    // after \\?\C:\ each separator ends one more folder
    for (std::size_t at = full.find(L'\\', 7); at != std::wstring::npos; at = full.find(L'\\', at + 1)) {
        CreateDirectoryW(full.substr(0, at).c_str(), nullptr);
    }
    if (!CreateDirectoryW(full.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        fail("cannot make folder " + utf8);
    }
#else
    fs::create_directories(native(utf8));
#endif
}

std::string read_bytes(const std::string& utf8) {
    std::ifstream in(native(utf8), std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void write_bytes(const std::string& utf8, const std::string& bytes) {
    std::ofstream out(native(utf8), std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) fail("cannot write sample file " + utf8);
}

std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

void record(const std::string& job, const std::vector<double>& values) {
    results << job << ":";
    for (double v : values) results << " " << number(v);
    results << "\n";
}

TrialValues trial(const std::vector<double>& values) {
    TrialValues t;
    t.data = reinterpret_cast<const char*>(values.data());
    t.ndim = 1;
    t.size = static_cast<std::ptrdiff_t>(values.size());
    t.stride = sizeof(double);
    return t;
}

// Holds `utf8` open the way a virus scanner or the model would: on Windows
// without sharing delete, so that a replace must wait for it; elsewhere an
// open stream. Released after `hold`.
class Holder {
public:
    Holder(const std::string& utf8, std::chrono::milliseconds hold) {
#ifdef _WIN32
        handle_ = CreateFileW(native(utf8).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) fail("cannot hold " + utf8 + " open");
#else
        stream_.open(native(utf8), std::ios::binary);
        if (!stream_) fail("cannot hold " + utf8 + " open");
#endif
        releaser_ = std::thread([this, hold] {
            std::this_thread::sleep_for(hold);
            release();
        });
    }
    ~Holder() { releaser_.join(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

private:
    void release() {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
#else
        stream_.close();
#endif
    }
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    std::ifstream stream_;
#endif
    std::thread releaser_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: windows_jobs SAMPLE_TXTINOUT OUT\n";
        return 2;
    }
    const std::string sample = fs::absolute(fs::u8path(argv[1])).generic_u8string();
    const std::string out = fs::absolute(fs::u8path(argv[2])).generic_u8string();

    // The origin: the sample's files with CR LF line ends (as Windows
    // editors save them), the operations file left with LF, a generated
    // reach output, and one read-only file.
    const std::string origin = out + "/origin-projét 中文";
    make_folders(origin + "/TxtInOut");
    for (const char* name : {"000010001.gw", "000010001.hru", "000010001.sol", "basins.bsn", "file.cio"}) {
        write_bytes(origin + "/TxtInOut/" + name, with_crlf(read_bytes(sample + "/" + name)));
    }
    write_bytes(origin + "/TxtInOut/000010001.ops", read_bytes(sample + "/000010001.ops"));
    std::string rch = "SWAT output.rch\r\n\r\n  RCH      GIS   MON     AREAkm2  FLOW_INcms FLOW_OUTcms\r\n";
    for (int day = 1; day <= 30; ++day) {
        for (int reach = 1; reach <= 3; ++reach) {
            char line[120];
            std::snprintf(line, sizeof line, "REACH %4d %8d %5d  0.1234E+03  %10.4E  %10.4E\r\n", reach, reach,
                          day, 0.5 * day + reach, 0.25 * day * reach);
            rch += line;
        }
    }
    write_bytes(origin + "/TxtInOut/output.rch", rch);
    fs::permissions(native(origin + "/TxtInOut/000010001.gw"),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);

    // The working copy, deeper than 260 characters.
    std::string work = out + "/work-été 中文";
    std::string deep = work;
    for (int level = 0; level < 6; ++level) deep += "/calibration-run-folder-with-a-long-name-" + std::to_string(level);
    if (deep.size() <= 260) fail("the working copy's path is not over 260 characters");
    make_folders(deep);
    const std::string tmp = deep + "/TxtInOut";
    try {
        utility::workspace::copy_origin_to_tmp(origin + "/TxtInOut", tmp);
        results << "copy: done\n";
    } catch (const std::exception& e) {
        fail(std::string("copy into the long path: ") + e.what());
    }

    // Writes: ordinary (the read-only copy among them), soil, operations.
    const std::vector<double> values = {0.1, -0.2, 12.5, 0.05};
    auto write = [&](const std::string& file, std::vector<std::string> names, std::map<std::string, std::string> base,
                     std::vector<int> indices, std::vector<int> methods, std::vector<std::string> locators,
                     std::vector<int> real) {
        try {
            utility::inputfiles::write_value_to_file(tmp, file, names, base, indices, methods, locators, real,
                                                     trial(values));
            results << "write " << file << ": done\n";
        } catch (const std::exception& e) {
            fail("write " + file + ": " + e.what());
        }
    };
    write("000010001.gw", {"GW_DELAY", "ALPHA_BF"}, {{"GW_DELAY", "58.39"}, {"ALPHA_BF", "0.7121"}}, {0, 1}, {1, 2}, {},
          {});
    write("000010001.sol", {"Ksat"}, {{"Ksat", "32.40 100.80 10.80 32.40"}}, {0}, {1}, {}, {});
    write("000010001.ops", {"HEAT"}, {}, {2}, {0}, {"2_7"}, {1});

    // Reads of what was written, and of the series.
    try {
        auto got = utility::inputfiles::read_value_swat(tmp, "000010001.gw", {"GW_DELAY", "ALPHA_BF"}, {}, 0);
        record("read gw GW_DELAY", got["GW_DELAY"]);
        record("read gw ALPHA_BF", got["ALPHA_BF"]);
        got = utility::inputfiles::read_value_swat(tmp, "000010001.sol", {"Ksat"}, {}, 1);
        record("read sol Ksat", got["Ksat|000010001.sol"]);
        got = utility::inputfiles::read_value_swat(tmp, "000010001.ops", {"HEAT", "NEXT"}, {"2_7", "3_7"}, 0);
        record("read ops 2_7", got["HEAT"]);
        record("read ops 3_7", got["NEXT"]);
    } catch (const std::exception& e) {
        fail(std::string("read: ") + e.what());
    }
    record("series reach 2 FLOW_OUT", utility::outputfiles::read_simulation(tmp + "/output.rch", 7, 2, 3, 4, 93));

    // A write while another handle holds the file, released after a while:
    // the replace waits for it and succeeds.
    {
        Holder holder(tmp + "/000010001.hru", std::chrono::milliseconds(300));
        write("000010001.hru", {"CN2"}, {{"CN2", "0.250"}}, {3}, {2}, {}, {});
    }

#ifdef _WIN32
    // Held for longer than the replace waits: the write fails naming the
    // file and leaves it as it was. (POSIX replaces a file whoever holds
    // it, so this case is Windows' alone and stays out of results.txt.)
    {
        const std::string held = tmp + "/basins.bsn";
        const std::string old = read_bytes(held);
        Holder holder(held, std::chrono::milliseconds(5000));
        try {
            utility::inputfiles::write_value_to_file(tmp, "basins.bsn", {"SURLAG"}, {{"SURLAG", "4.0"}}, {0}, {0}, {},
                                                     {}, trial(values));
            fail("a write onto a file held open throughout did not fail");
        } catch (const std::exception& e) {
            if (std::string(e.what()).find("basins.bsn") == std::string::npos) {
                fail(std::string("the failed write onto a held file does not name it: ") + e.what());
            }
            std::cout << "windows_jobs: held throughout, the write failed as it must: " << e.what() << "\n";
        }
        if (read_bytes(held) != old) fail("a failed write changed the held file");
    }
#endif

    // A second copy onto the existing working copy is refused, and leaves
    // the copy's files as they were.
    const std::string before = read_bytes(tmp + "/000010001.gw");
    try {
        utility::workspace::copy_origin_to_tmp(origin + "/TxtInOut", tmp);
        fail("a copy onto an existing file was not refused");
    } catch (const utility::workspace::CopyError& e) {
        results << "copy onto the copy: refused ("
                << (e.code() == std::errc::file_exists ? "file exists" : e.code().message()) << ")\n";
    } catch (const std::exception& e) {
        fail(std::string("copy onto the copy: ") + e.what());
    }
    if (read_bytes(tmp + "/000010001.gw") != before) fail("a refused copy changed the working copy");

    write_bytes(out + "/results.txt", results.str());
    if (failures == 0) std::cout << "windows_jobs: all jobs done\n";
    return failures == 0 ? 0 : 1;
}
