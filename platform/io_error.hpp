#pragma once
// The kind and text of a failed file or device operation, as every layer of
// the system names them.
#include <string>
#include <string_view>

namespace tessal_platform {

// The kinds of an I/O failure, named as every layer of the system names them.
enum class IoKind {
    NotFound, PermissionDenied, ConnectionRefused, ConnectionReset, HostUnreachable,
    NetworkUnreachable, ConnectionAborted, NotConnected, AddrInUse, AddrNotAvailable,
    NetworkDown, BrokenPipe, AlreadyExists, WouldBlock, NotADirectory, IsADirectory,
    DirectoryNotEmpty, ReadOnlyFilesystem, FilesystemLoop, StaleNetworkFileHandle,
    InvalidInput, InvalidData, TimedOut, WriteZero, StorageFull, NotSeekable, QuotaExceeded,
    FileTooLarge, ResourceBusy, ExecutableFileBusy, Deadlock, CrossesDevices, TooManyLinks,
    InvalidFilename, ArgumentListTooLong, Interrupted, Unsupported, UnexpectedEof, OutOfMemory,
    InProgress, TooManyOpenFiles, InputOutputError, Other, Uncategorized,
};

// The kind's name, such as "StorageFull".
std::string_view debug(IoKind kind);
IoKind io_kind_of_errno(int err);

struct IoError {
    IoKind kind;
    std::string message;

    // From an operating-system error number: "{strerror text} (os error {errno})".
    static IoError from_errno(int err);

    const std::string& text() const { return message; }
    bool operator==(const IoError&) const = default;
};

}  // namespace tessal_platform
