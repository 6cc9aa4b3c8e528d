// The Windows code of the window-free layers, run for real: LockFileEx locks against another
// process, the ANSI code page, the token file's ACL, wide-character paths, missing drives.

#include "core/config.h"
#include "core/file_lock.h"
#include "core/local8bit.h"
#include "core/paths.h"
#include "core/token_file.h"
#include "shell/token_file.h"
#include "support.h"
#include "win_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

namespace {

using namespace std::chrono_literals;
using core::LockKind;
using core::LockedFile;
using core::OpenMode;
using testsupport::read_file;
using testsupport::write_file;

// Upper bound in milliseconds for steps that should succeed. Each such wait ends as soon as its
// event comes, so a large value costs time only when a test fails.
constexpr int limit_ms = 15'000;

// Wine leaves a few Windows rules to the host's file system; tests of those rules skip there.
bool under_wine()
{
    // ntdll is loaded in every Windows process, so its handle can be asked for without loading it.
    // Wine's copy exports wine_get_version and the native one does not.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Another workstation holding the file's lock until told to let go.
std::unique_ptr<winsupport::Process> hold(const std::filesystem::path& file, LockKind kind)
{
    // The holder gets the path and "sh" or "ex" as its arguments. The path goes over as wide
    // characters, so umlauts do not depend on the code page.
    auto holder = std::make_unique<winsupport::Process>(testsupport::build_program("lock_holder").wstring(),
                                                        std::vector<std::wstring>{file.wstring(),
                                                                                  kind == LockKind::Shared ? L"sh" : L"ex"});
    EXPECT_TRUE(holder->started());
    // Waiting for this line means the lock is really held before the test goes on. EXPECT is used
    // because ASSERT returns without a value, which a function with a result does not allow.
    EXPECT_EQ(holder->next_line(limit_ms), "locked");
    return holder;
}

// An empty line is the signal to let go. Once "released" has arrived and the exit code is 0, the
// other process can no longer affect what the test does next.
void let_go(winsupport::Process& holder)
{
    holder.send_line("");
    EXPECT_EQ(holder.next_line(limit_ms), "released");
    EXPECT_EQ(holder.finish(limit_ms), 0);
}

class WindowsFiles : public ::testing::Test {
protected:
    // Must stand before file: members are initialised in this order, and file is built from dir.
    testsupport::TempDir dir;
    std::filesystem::path file = dir / "datenbank.csv";
    void SetUp() override { write_file(file, "a;b\r\n"); }
};

TEST(WindowsCodePage, IsTheGermanOne)
{
    // What the rest assumes: Wine and a German Windows both use 1252.
    EXPECT_EQ(GetACP(), 1252u);
}

TEST_F(WindowsFiles, LocksAgainstAnotherProcessFollowTheirKinds)
{
    struct Case {
        const char* name;
        LockKind held;
        LockKind wanted;
        bool waits;
    };
    // Only two shared locks go together; a pair with an exclusive lock on either side has to wait.
    for (const Case& c : {Case{"readers together", LockKind::Shared, LockKind::Shared, false},
                          Case{"writer waits for a reader", LockKind::Shared, LockKind::Exclusive, true},
                          Case{"reader waits for a writer", LockKind::Exclusive, LockKind::Shared, true},
                          Case{"writer waits for a writer", LockKind::Exclusive, LockKind::Exclusive, true}}) {
        SCOPED_TRACE(c.name);
        auto holder = hold(file, c.held);
        LockedFile mine(file, OpenMode::ReadWrite);
        // lock() blocks while the other process is in the way, so it runs on a thread of its own
        // and the test watches it through the future.
        auto granted = std::async(std::launch::async, [&] {
            mine.lock(c.wanted);
            return mine.read_all();
        });
        if (c.waits) {
            // Still not ready after 400 ms means that lock() is waiting. Only then is the holder
            // told to let go, and the same call must now come through.
            EXPECT_EQ(granted.wait_for(400ms), std::future_status::timeout);
            let_go(*holder);
            ASSERT_EQ(granted.wait_for(std::chrono::milliseconds(limit_ms)), std::future_status::ready);
        } else {
            ASSERT_EQ(granted.wait_for(std::chrono::milliseconds(limit_ms)), std::future_status::ready);
        }
        // get() also rethrows whatever lock() or read_all() threw on the other thread, so a
        // failure there fails the test.
        EXPECT_EQ(granted.get(), "a;b\r\n");
        mine.unlock();
        // Where nothing waits, the holder keeps its shared lock up to here, so both locks were
        // held at the same time.
        if (!c.waits)
            let_go(*holder);
    }
}

TEST_F(WindowsFiles, AnAppendUnderTheLockGoesThroughTheLockingHandle)
{
    // A LockFileEx lock belongs to the handle that took it. While it is exclusive, even a second
    // handle of this process is refused, so reading and writing have to use the handle inside
    // mine.
    LockedFile mine(file, OpenMode::ReadWrite);
    {
        core::LockGuard guard(mine, LockKind::Exclusive);
        mine.append("c;d\r\n");
        // read_all() must already see the appended line: it returns "a;b" and "c;d", and the
        // rewrite puts all three lines back.
        mine.rewrite(mine.read_all() + "e;f\r\n");
        guard.release();
    }
    // Another process getting its shared lock shows that release() gave up the exclusive one,
    // although mine is still open.
    auto reader = hold(file, LockKind::Shared);
    let_go(*reader);
    EXPECT_EQ(read_file(file), "a;b\r\nc;d\r\ne;f\r\n");
}

TEST_F(WindowsFiles, AFailedLockCallIsReportedAsTheLockFailure)
{
    // The hook throws in place of a failing system call, so the error path runs without a real
    // lock conflict.
    core::testing::ScopedLockHook failing([](const std::filesystem::path&, LockKind) {
        throw core::LockException("Die Sperre der Datei konnte nicht gesetzt werden.");
    });
    LockedFile mine(file, OpenMode::Read);
    EXPECT_THROW(mine.lock(LockKind::Shared), core::LockException);
    // After the failure the object must not take itself for the holder of a lock.
    EXPECT_FALSE(mine.locked());
}

TEST_F(WindowsFiles, AConfigurationThatCannotBeWrittenKeepsItsOldBytes)
{
    const auto config = dir / "config.ini";
    const std::string old = "[USER]\r\nusername = alt\r\n";
    write_file(config, old);
    // Another program has the file open without letting it be replaced, and has locked the
    // bytes just past its end: the rename fails, so does the longer text written in place.
    HANDLE other = CreateFileW(config.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    // The old text has 24 bytes, so the locked range starts at offset 28 and runs for 4096 bytes.
    // The old text itself stays readable for read_file() below, while a text that grows past byte
    // 28 runs into the lock.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(old.size() + 4);
    ASSERT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 4096, 0, &at));
    if (under_wine()) {
        // The handle does not share deletion, so it has to be closed on this path too, or the file
        // could not be removed afterwards.
        UnlockFileEx(other, 0, 4096, 0, &at);
        CloseHandle(other);
        GTEST_SKIP() << "Wine lets a write through bytes another handle has locked";
    }
    core::IniConfig changed = core::IniConfig::read_file(config);
    // 200 characters make the new text far longer than 28 bytes, so a write in place is sure to
    // reach the locked range.
    changed.set("USER", "username", std::string(200, 'x'));
    EXPECT_THROW(changed.write_file(config), core::ConfigError);
    UnlockFileEx(other, 0, 4096, 0, &at);
    CloseHandle(other);
    EXPECT_EQ(read_file(config), old);
}

TEST_F(WindowsFiles, TheConfigurationIsInTheAnsiCodePage)
{
    // set_config_values() is given no path, and "config.ini" is read by its bare name below, so
    // the working directory decides which file is meant.
    testsupport::ScopedWorkingDir here(dir.path());
    {
        testsupport::StreamCapture out;
        core::set_config_values("USER", {{"firstname", "Łukasz"}, {"lastname", "Müller-Weiß"}, {"telephone", "0761 €"}});
        // Exactly one message is expected: "Ł" has no place in code page 1252, while "ü", "ß" and
        // "€" have one.
        EXPECT_EQ(out.lines(), (std::vector<std::string>{
                                   "Der Wert des Schlüssels \"firstname\" im Abschnitt [USER] der Konfigurationsdatei "
                                   "\"config.ini\" enthält Zeichen, die die Codepage des Systems nicht darstellen "
                                   "kann; sie wurden als \"?\" gespeichert."}));
    }
    // Compared as raw bytes: ü is FC, ß is DF and € is 80, one byte each, where UTF-8 would take
    // two or three.
    EXPECT_EQ(read_file("config.ini"),
              "[USER]\r\nfirstname = ?ukasz\r\nlastname = M\xFCller-Wei\xDF\r\ntelephone = 0761 \x80\r\n\r\n");
    const auto config = core::IniConfig::read_file("config.ini");
    EXPECT_EQ(config.get("USER", "lastname"), "Müller-Weiß");
    EXPECT_EQ(config.get("USER", "telephone"), "0761 €");
    // encode() refuses a text it cannot represent in full; the "?" above is put in only when a
    // configuration is saved.
    EXPECT_EQ(core::local8bit::encode("Ł"), std::nullopt);
    EXPECT_EQ(core::local8bit::encode("€"), "\x80"); // 1252, not Latin-1
}

TEST_F(WindowsFiles, TheTokenFileIsReadInTheCodePageAndOnlyItsUserMayOpenIt)
{
    const auto token = dir / "token.txt";
    // Nine bytes of UTF-8 go in and six of code page 1252 come out: C3 B6 becomes F6, and E2 82 AC
    // becomes 80.
    shell::write_token_file(token, "K\xC3\xB6ln-\xE2\x82\xAC"); // "Köln-€"
    EXPECT_EQ(read_file(token), "K\xF6ln-\x80");
    EXPECT_EQ(core::read_token_text(token), "Köln-€");

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // dacl points into the block returned as descriptor. Only descriptor is freed, with LocalFree,
    // and not before the last entry has been looked at.
    ASSERT_EQ(GetNamedSecurityInfoW(token.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE process_token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &process_token));
    char user_buffer[256];
    DWORD length = 0;
    ASSERT_TRUE(GetTokenInformation(process_token, TokenUser, user_buffer, sizeof user_buffer, &length));
    CloseHandle(process_token);
    // The SID lies inside user_buffer, so the buffer has to outlive the loop below; the token
    // handle is no longer needed.
    const PSID user = reinterpret_cast<TOKEN_USER*>(user_buffer)->User.Sid;

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    if (under_wine() && !(control & SE_DACL_PROTECTED)) {
        LocalFree(descriptor);
        GTEST_SKIP() << "Wine does not keep the file's DACL; it shows one made from the Unix mode bits";
    }
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "inherited entries would widen the rights";
    // Whatever entries the system adds, only the user's may grant reading.
    ASSERT_NE(dacl, nullptr);
    bool user_reads = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        // The cast is good for reading the header of any entry; Mask and SidStart are used only
        // once the type is known to be an allowing one.
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || !(allowed->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)))
            continue;
        // The SID is stored in the entry itself, starting at SidStart, so its address serves as
        // the PSID.
        const bool is_user = EqualSid(const_cast<DWORD*>(&allowed->SidStart), user);
        EXPECT_TRUE(is_user) << "entry " << i << " lets another account read the token";
        user_reads = user_reads || is_user;
    }
    // A list without any reading entry would pass the loop untouched, so the user's own right is
    // asked for separately.
    EXPECT_TRUE(user_reads);
    LocalFree(descriptor);
}

TEST_F(WindowsFiles, PathsWithUmlautsWork)
{
    // The path goes to UTF-8 and back, which tests both conversions on the folder as well as the
    // file name.
    const auto folder = core::path_from_utf8(core::path_to_utf8(dir.path()) + "/Grünschnitt Ärger ß");
    std::filesystem::create_directory(folder);
    const auto csv = folder / core::path_from_utf8("Gutscheine Öl.csv");
    write_file(csv, "x;y\r\n");
    {
        LockedFile mine(csv, OpenMode::ReadWrite);
        core::LockGuard guard(mine, LockKind::Exclusive);
        mine.rewrite("x;y;z\r\n");
        guard.release();
    }
    // The other process has to find the same file from its command line, so this also covers
    // passing umlauts to a child.
    auto other = hold(csv, LockKind::Shared);
    let_go(*other);
    EXPECT_EQ(read_file(csv), "x;y;z\r\n");

    const auto config = folder / "config.ini";
    core::default_config().write_file(config);
    EXPECT_EQ(core::IniConfig::read_file(config).get("WINDOW", "width"), "1920");
}

TEST(WindowsMissingDrive, IsAMissingFileWithTheSameMessage)
{
    // Q: exists neither in a fresh Wine prefix nor on an office PC with the usual drives.
    for (const char* path : {"Q:/datenbank.csv", "Q:\\Gutscheine\\qrcodes.csv"}) {
        // Both kinds of slash are tried, because the message must repeat the path just as it was
        // given.
        SCOPED_TRACE(path);
        try {
            LockedFile file(core::path_from_utf8(path), OpenMode::Read);
            // Reached only when the constructor did not throw.
            ADD_FAILURE() << "opened";
        } catch (const core::FileError& e) {
            EXPECT_TRUE(e.not_found());
            EXPECT_EQ(std::string(e.what()), std::string("Die Datei \"") + path + "\" wurde nicht gefunden.");
        }
        // For a configuration a missing file is no error: it reads as one without sections.
        EXPECT_TRUE(core::IniConfig::read_file(core::path_from_utf8(path)).sections().empty());
    }
}

} // namespace
