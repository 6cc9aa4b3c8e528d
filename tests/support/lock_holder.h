#pragma once

// Another process holding a whole-file lock until release(): the helper program
// voucher_lock_holder of the file tests, as another workstation would hold the lock.
//
//   testsupport::LockHolder holder(path, "ex", false); // returns once the lock is held
//   ... an access that must wait ...
//   holder.release();

#include "support.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace testsupport {

class LockHolder {
public:
    // kind: "ex" or "sh"; scramble: the file holds other bytes while the lock is held.
    LockHolder(const std::filesystem::path& path, const char* kind, bool scramble)
    {
        QStringList args{QString::fromStdString(path.string()), kind};
        if (scramble)
            args << "scramble";
        process_.start(QString::fromStdString(build_program("voucher_lock_holder").string()), args);
        if (!process_.waitForStarted(10000))
            throw std::runtime_error("voucher_lock_holder did not start");
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(10000))
                throw std::runtime_error("voucher_lock_holder did not take the lock: "
                                         + process_.readAllStandardError().toStdString());
        }
        if (process_.readLine().trimmed() != "locked")
            throw std::runtime_error("voucher_lock_holder: unexpected output");
    }
    ~LockHolder()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    void release()
    {
        process_.write("\n");
        process_.closeWriteChannel();
        process_.waitForFinished(10000);
        EXPECT_EQ(process_.exitCode(), 0) << process_.readAllStandardError().toStdString();
    }

private:
    QProcess process_;
};

} // namespace testsupport
