/*
 * Checks a user and password against an SQLite file of accounts, and writes such a file.
 * checkLogon() first looks for a digest of file, user and password in a process-wide set; on a
 * miss it reads the account's hash, verifies it with libsodium and remembers the digest.
 * logonMutex guards that set wherever it is used, and forgetLogons() empties it. Logon failures
 * are reported through logonFailed() as CannotOpen with the reason.
 */
#include "db/workgroup.h"

#include "db/database.h"
#include "db/statement.h"
#include "platform/error.h"
#include "platform/host_path_text.h"

#include <QCryptographicHash>
#include <QMutex>
#include <set>
#include <sodium.h>

namespace fs = std::filesystem;

namespace rp::db {

namespace {

QMutex logonMutex;
std::set<QByteArray>& rememberedLogons() {
    static std::set<QByteArray> logons;
    return logons;
}

QByteArray logonKey(const fs::path& file, const QString& user, const QString& password) {
    // Only a digest of the password is kept in memory.
    QCryptographicHash h(QCryptographicHash::Sha256);
    // The canonical path lets different spellings of one file share a key. The weak form also
    // accepts a path that doesn't exist, which checkLogon() reports later.
    h.addData(QByteArray::fromStdString(fs::weakly_canonical(file).string()));
    // The zero byte separates the fields, so user "ab" with password "c" and user "a" with
    // password "bc" hash differently.
    h.addData(QByteArrayView("\0", 1));
    // Folded because the account lookup ignores case too; the password keeps its case.
    h.addData(user.toCaseFolded().toUtf8());
    h.addData(QByteArrayView("\0", 1));
    h.addData(password.toUtf8());
    return h.result();
}

[[noreturn]] void logonFailed(const QString& workgroupText, const QString& why) {
    throw Error(err::CannotOpen,
                QStringLiteral("Accesso non riuscito con il file di gruppo di lavoro '%1': %2")
                    .arg(workgroupText, why));
}

} // namespace

void checkLogon(const fs::path& file, const QString& workgroupText, const QString& user,
                const QString& password) {
    const QByteArray key = logonKey(file, user, password);
    {
        // Held only for the lookup, not during the slow verification. Two threads may verify the
        // same logon at once; the set simply keeps one key.
        QMutexLocker lock(&logonMutex);
        if (rememberedLogons().count(key))
            return;
    }
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        logonFailed(workgroupText, QStringLiteral("il file non esiste"));
    // SQLite opens an empty file as a database without tables, so this gives a clearer reason than
    // the failed query would.
    if (fs::file_size(file, ec) == 0)
        logonFailed(workgroupText, QStringLiteral("il file è vuoto, non è un file di gruppo di lavoro"));

    QByteArray hash;
    {
        Database workgroup;
        try {
            workgroup = Database(file, Database::Mode::ReadOnly);
        } catch (const Error&) {
            logonFailed(workgroupText, QStringLiteral("il file non può essere aperto"));
        }
        try {
            Statement q(workgroup,
                        QStringLiteral("SELECT password_hash FROM accounts WHERE name = ?1 COLLATE NOCASE"));
            q.bind(1, Value(user));
            if (!q.step())
                logonFailed(workgroupText, QStringLiteral("utente sconosciuto"));
            hash = q.columnText(0).toUtf8();
        } catch (const Error& e) {
            // The unknown-user error above is thrown inside this try and is recognised by its
            // number and first word. If the wording in logonFailed() changes, this test must
            // change too, or that error turns into "not a valid file".
            if (e.number() == err::CannotOpen && e.description().startsWith(QLatin1String("Accesso")))
                throw;
            logonFailed(workgroupText, QStringLiteral("il file non è un file di gruppo di lavoro valido"));
        }
    }
    if (sodium_init() < 0)
        logonFailed(workgroupText, QStringLiteral("libreria crittografica non disponibile"));
    const QByteArray pw = password.toUtf8();
    if (crypto_pwhash_str_verify(hash.constData(), pw.constData(),
                                 static_cast<unsigned long long>(pw.size())) != 0)
        logonFailed(workgroupText, QStringLiteral("password errata"));

    // Reached only after a verified password, so failed logons are checked afresh each time.
    QMutexLocker lock(&logonMutex);
    rememberedLogons().insert(key);
}

void forgetLogons() {
    QMutexLocker lock(&logonMutex);
    rememberedLogons().clear();
}

void writeWorkgroupFile(const fs::path& file, const QString& user, const QString& password) {
    if (sodium_init() < 0)
        throw Error(err::StorageFailure, QStringLiteral("libreria crittografica non disponibile"));
    char hash[crypto_pwhash_STRBYTES];
    const QByteArray pw = password.toUtf8();
    // Interactive limits: a logon costs a fraction of a second, once per process.
    if (crypto_pwhash_str(hash, pw.constData(), static_cast<unsigned long long>(pw.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE / 8) != 0)
        throw Error(err::StorageFailure, QStringLiteral("impossibile calcolare l'hash della password"));

    fs::create_directories(file.parent_path());
    Database db;
    try {
        db = Database(file, Database::Mode::Create);
    } catch (const Error& e) {
        // Keeps the error number and puts the file's path before the description.
        throw Error(e.number(), hostPathText(file) + QStringLiteral(": ") + e.description());
    }
    Statement(db, QStringLiteral("CREATE TABLE IF NOT EXISTS accounts(name TEXT PRIMARY KEY COLLATE NOCASE, "
                                 "password_hash TEXT NOT NULL)"))
        .exec();
    // The name column is NOCASE, so REPLACE also overwrites an account whose name differs only in
    // the case of ASCII letters.
    Statement insert(db,
                     QStringLiteral("INSERT OR REPLACE INTO accounts(name, password_hash) VALUES (?1, ?2)"));
    insert.bind(1, Value(user));
    // The hash is a terminated ASCII string that carries its own salt and cost settings, so
    // verification needs nothing else stored.
    insert.bind(2, Value(QString::fromLatin1(hash)));
    insert.exec();
}

} // namespace rp::db
