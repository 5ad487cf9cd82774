#pragma once

// What the single-step benchmarks share: a window that shows nothing, where their
// archives lie under the fake drive C:, and one value read back from an archive.

#include "db/database.h"
#include "db/statement.h"
#include "run_state/window_port.h"

#include <QString>
#include <cstdio>
#include <filesystem>
#include <string>

namespace bench {

// A window that shows nothing, counts what it is given and answers every box with OK
// (telling on stderr what the box said).
class SilentWindow : public rp::WindowPort {
public:
    void setCaption(rp::Control, const QString&) override {}
    void setValue(rp::Control, int) override {}
    void setEnabled(rp::Control, bool) override {}
    void setLocked(rp::Control, bool) override {}
    int selectedPosition(rp::Control) override { return 0; }
    int value(rp::Control) override { return 0; }
    void appendEvent(const QString&) override { ++lines; }
    rp::MessageAnswer messageBox(const QString& text, rp::MessageButtons, rp::MessageIcon, const QString&,
                                 const QString&, const QString&) override {
        std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
        ++boxes;
        return rp::MessageAnswer::Ok;
    }
    void setBusyPointer(bool) override {}
    void yield() override { ++yields; }

    long boxes = 0;
    long lines = 0;
    long yields = 0;
};

// The one company the benchmarks work on, and its archive of a year under C:\Inst\ on the host.
inline const QString kCompany = QStringLiteral("Azienda_1");
inline std::filesystem::path archiveFile(const std::filesystem::path& driveC, int year) {
    return driveC / "Inst" / "Dati" / "Esercizi" / kCompany.toStdString() / std::to_string(year) / "dati.mdb";
}

// The first column of the first row of a query, read on a database of its own.
inline QString scalar(const std::filesystem::path& file, const char* sql) {
    const rp::db::Database archive(file, rp::db::Database::Mode::ReadOnly);
    rp::db::Statement s(archive, QString::fromUtf8(sql));
    return s.step() ? s.columnText(0) : QString();
}

} // namespace bench
