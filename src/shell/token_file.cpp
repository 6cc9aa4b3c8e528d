/*
 * Replaces a file's content while limiting access to the current user, and reads such a file back.
 * Both public writers end in write_private_bytes, whose Windows and POSIX variants keep the same
 * order: open without emptying, narrow the rights, empty, write, close. Any failed step ends in a
 * TokenFileError, whereas reading answers with nullopt. The content is replaced in place, so a
 * failure midway can leave the file short; a caller who wants the old bytes must read them first.
 */
#include "token_file.h"

#include "core/local8bit.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#  include <aclapi.h>
#  include <memory>
#else
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace shell {

namespace {

std::string failure(const std::filesystem::path& path, const std::string& why)
{
    return "Die Datei \"" + path.string() + "\" konnte nicht geschrieben werden: " + why;
}

#ifdef _WIN32

std::string windows_error(DWORD code)
{
    return std::system_category().message(static_cast<int>(code));
}

// A DACL with one entry: full access for the user this process runs as, nothing inherited.
struct UserOnlyAcl {
    // Allocated by SetEntriesInAclW and therefore freed with LocalFree. The unique_ptr beside it
    // rules out copies, so it is freed once.
    PACL acl = nullptr;
    // Holds the TOKEN_USER and the SID it points to, so it must stay until the ACL is built.
    std::unique_ptr<BYTE[]> user_buffer;
    ~UserOnlyAcl() { if (acl) LocalFree(acl); }
};

DWORD make_user_only_acl(UserOnlyAcl& out)
{
    HANDLE process_token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &process_token))
        return GetLastError();
    DWORD size = 0;
    // Expected to fail: without a buffer it only reports the size needed.
    GetTokenInformation(process_token, TokenUser, nullptr, 0, &size);
    out.user_buffer = std::make_unique<BYTE[]>(size);
    if (!GetTokenInformation(process_token, TokenUser, out.user_buffer.get(), size, &size)) {
        // Read before CloseHandle, which may overwrite it.
        DWORD code = GetLastError();
        CloseHandle(process_token);
        return code;
    }
    CloseHandle(process_token);
    auto* user = reinterpret_cast<TOKEN_USER*>(out.user_buffer.get());

    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(user->User.Sid);
    // With no old ACL to merge, the new one holds this entry alone.
    return SetEntriesInAclW(1, &access, nullptr, &out.acl);
}

void write_private_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    UserOnlyAcl acl;
    if (DWORD code = make_user_only_acl(acl); code != ERROR_SUCCESS)
        throw TokenFileError(failure(path, windows_error(code)));

    // Applies only when CreateFileW creates the file, which then has the narrow ACL from the
    // start. It points to acl.acl, so acl must outlive the call.
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, acl.acl, FALSE);
    // Keeps entries of the parent folder from being inherited.
    SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};

    // OPEN_ALWAYS leaves existing content in place, share mode 0 keeps others from opening the
    // file meanwhile, and WRITE_DAC is needed by SetSecurityInfo below.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | WRITE_DAC, 0, &attributes, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw TokenFileError(failure(path, windows_error(GetLastError())));
    // A file from an earlier login keeps its old ACL unless it is set again.
    DWORD code = SetSecurityInfo(file, SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, acl.acl, nullptr);
    bool ok = code == ERROR_SUCCESS;
    // The file pointer is still at 0, so this empties the file.
    if (ok && !SetEndOfFile(file))
        code = GetLastError(), ok = false;
    DWORD written = 0;
    if (ok && !bytes.empty()
        && (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)
            || written != bytes.size()))
        code = GetLastError(), ok = false;
    // Closed in every case, but its error counts only if no earlier step failed.
    if (!CloseHandle(file) && ok)
        code = GetLastError(), ok = false;
    if (!ok)
        throw TokenFileError(failure(path, windows_error(code)));
}

#else

void write_private_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    // The mode applies only to a new file. O_TRUNC is left out because ftruncate empties the file
    // after fchmod has succeeded.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        throw TokenFileError(failure(path, std::strerror(errno)));
    // Narrow the rights of a file from an earlier login before the new token goes in.
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && ::ftruncate(fd, 0) == 0;
    std::size_t done = 0;
    // write() may take only part: of 10 bytes it takes 6, and the next round sends the other 4
    // from offset 6. An interrupted call is repeated; a result of 0 ends the loop as a failure.
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
    // Saved because close() may change errno.
    int saved = errno;
    if (::close(fd) != 0 && ok)
        saved = errno, ok = false;
    if (!ok)
        throw TokenFileError(failure(path, std::strerror(saved)));
}

#endif

} // namespace

void write_private_file(const std::filesystem::path& path, const std::string& bytes)
{
    write_private_bytes(path, bytes);
}

void write_token_file(const std::filesystem::path& path, const std::string& token)
{
    // Encoded before the file is opened, so a token that cannot be encoded leaves an existing file
    // untouched.
    std::optional<std::string> bytes = core::local8bit::encode(token);
    if (!bytes)
        throw TokenFileError(failure(path, "Das Token enthält Zeichen, die die Codepage nicht darstellen kann."));
    write_private_bytes(path, *bytes);
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& path)
{
    std::error_code ec;
    // With the error_code this doesn't throw; a missing path or a folder simply gives false.
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes;
    char buffer[4096];
    // The last, short block sets the fail state but still has bytes: 5000 bytes come as 4096 and
    // 904, then a count of 0 ends the loop. An empty file gives an empty string, not nullopt.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    // The end of the file also sets failbit, so only badbit tells a real read error.
    if (in.bad())
        return std::nullopt;
    return bytes;
}

} // namespace shell
