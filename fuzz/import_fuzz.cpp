// libFuzzer target: one input is one Jet/Access file, converted in this process into a fresh
// archive the way the import's reader child converts it. Any crash, sanitizer report or
// exception other than the import's own errors is a fault of the import.
#include "import/database_conversion.h"
#include "platform/error.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A private scratch folder for the life of the process.
const fs::path& scratch() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "riapertura-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return fs::path(pattern);
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path input = scratch() / "input.mdb";
    const fs::path target = scratch() / "output.db";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::error_code ignored;
    fs::remove(target, ignored);
    rp::import::FileReport report;
    try {
        rp::import::convertDatabase(input, target, report, [](const QString&, qint64, qint64) {});
    } catch (const rp::Error&) {
        // A named refusal of a damaged file: what the import is meant to do.
    }
    fs::remove(target, ignored);
    return 0;
}
