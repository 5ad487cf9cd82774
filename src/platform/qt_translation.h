#pragma once

namespace rp {

// Loads Qt's own Italian texts (qtbase_it from Qt's translations folder) into the
// running application, so that standard buttons and Qt's messages read in
// Italian. False when the translation is not installed: Qt's English stays.
bool installQtTranslation();

} // namespace rp
