/*
 * Gives a test its own folder under the system's temporary path and reads and writes whole files
 * as raw bytes.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rp::test {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "riapertura-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, so the pattern must be a writable string and holds the
    // real name afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error code overloads keep file system errors from throwing out of the destructor; a
    // failed removal leaves the folder behind.
    std::error_code ec;
    // Folders a test made read-only must not keep their contents from being removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace rp::test
