#include "db/database.h"
#include "db/statement.h"
#include "db/thread_check.h"
#include "platform/error.h"
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace rp::db {
namespace {

class HandleThreads : public ::testing::Test {
protected:
    void SetUp() override {
        Database create(file(), Database::Mode::Create);
        create.execute(QStringLiteral("CREATE TABLE T(x INTEGER); INSERT INTO T VALUES (1)"));
    }
    std::filesystem::path file() const { return dir_.path() / "archive.db"; }
    static qint64 x(const Database& db) {
        Statement s(db, QStringLiteral("SELECT x FROM T"));
        return s.step() ? s.columnInt64(0) : -1;
    }

    test::TempDir dir_;
};

// The rebuild's early write lock beside a reading of the same file: the lock is had at once, the
// writes go on while the reader reads, and the commit waits until the reader has let go (the reader
// sees the file as it was throughout), then proceeds.
TEST_F(HandleThreads, AWriterWaitsOnAReaderAndThenProceeds) {
    std::promise<void> reading;
    std::promise<void> written;
    std::atomic<bool> readerDone = false;
    std::thread reader([&] {
        Database db(file(), Database::Mode::ReadOnly);
        db.execute(QStringLiteral("BEGIN"));
        EXPECT_EQ(x(db), 1); // the read lock is taken here
        reading.set_value();
        written.get_future().wait();
        // Long enough for the commit to be seen waiting rather than done.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(x(db), 1);
        readerDone = true;
        db.execute(QStringLiteral("COMMIT"));
    });
    reading.get_future().wait();

    Database writer(file(), Database::Mode::ReadWrite);
    writer.begin();
    writer.takeWriteLock();
    writer.execute(QStringLiteral("UPDATE T SET x = 2"));
    written.set_value();
    writer.commit();
    EXPECT_TRUE(readerDone) << "committed while the reader still held its read lock";
    reader.join();
    EXPECT_EQ(x(Database(file(), Database::Mode::ReadOnly)), 2);
}

TEST_F(HandleThreads, TheWriteLockBelongsToAPendingTransactionBeforeItsFirstWrite) {
    Database db(file(), Database::Mode::ReadWrite);
    try {
        db.takeWriteLock();
        FAIL() << "no transaction pending";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), err::SqlError);
    }
    db.begin();
    db.execute(QStringLiteral("UPDATE T SET x = 3"));
    EXPECT_THROW(db.takeWriteLock(), Error); // the engine's transaction has begun already
    db.commit();
    EXPECT_EQ(x(db), 3);
}

// Where the check is built in (builds without NDEBUG, the thread sanitizer's among them): a handle
// used by a second thread it was not handed to is refused with an Error, before the engine is
// reached; handed over, it is that thread's, and the first takes it back after.
TEST_F(HandleThreads, AHandleUsedByASecondThreadWithoutAHandOverIsRefused) {
    if (!RIAPERTURA_THREAD_CHECKS)
        GTEST_SKIP() << "built without the thread checks (NDEBUG)";
    Database db(file(), Database::Mode::ReadOnly);
    Statement scan(db, QStringLiteral("SELECT x FROM T"));
    const auto onAnotherThread = [](const auto& use) {
        long number = 0;
        std::thread([&] {
            try {
                use();
            } catch (const Error& e) {
                number = e.number();
            }
        }).join();
        return number;
    };
    EXPECT_EQ(onAnotherThread([&] { scan.step(); }), err::WrongThread);
    EXPECT_EQ(onAnotherThread([&] { Statement(db, QStringLiteral("SELECT 1")); }), err::WrongThread);
    EXPECT_EQ(onAnotherThread([&] { db.execute(QStringLiteral("SELECT 1")); }), err::WrongThread);
    {
        const HandOver lent(db);
        EXPECT_EQ(onAnotherThread([&] { EXPECT_TRUE(scan.step()); }), 0);
    }
    scan.reset();
    EXPECT_TRUE(scan.step());
}

} // namespace
} // namespace rp::db
