#include "platform/file_identity.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace rp {

std::optional<FileIdentity> identityOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

bool sameEntry(const fs::path& a, const fs::path& b) {
    const auto x = identityOf(a);
    return x && x == identityOf(b);
}

bool liesWithin(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    const fs::path outerPath = fs::weakly_canonical(fs::absolute(outer, ec), ec);
    const std::optional<FileIdentity> outerId = identityOf(outer);
    fs::path p = fs::weakly_canonical(fs::absolute(inner, ec), ec);
    if (ec)
        return false;
    // Up from the inner path: the outer folder is one of its ancestors (or itself), by
    // identity where both exist, by the resolved spelling where they do not yet.
    for (;;) {
        if (p == outerPath)
            return true;
        if (outerId) {
            const std::optional<FileIdentity> id = identityOf(p);
            if (id && *id == *outerId)
                return true;
        }
        const fs::path parent = p.parent_path();
        if (parent == p || parent.empty())
            return false;
        p = parent;
    }
}

} // namespace rp
