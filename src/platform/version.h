#pragma once

#include <QString>

namespace rp {

// The program's version, set by the build (the project's version in CMake).
inline QString programVersion() {
    return QStringLiteral(RIAPERTURA_VERSION);
}

} // namespace rp
