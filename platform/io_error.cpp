/*
 * Turns errno values into IoKind kinds, kinds into their names, and both into IoError. from_errno
 * pairs the kind from io_kind_of_errno with the message from os_error_text for the same number.
 */
#include "platform/io_error.hpp"

#include <array>
#include <cerrno>

#include "platform/os_error.hpp"

namespace tessal_platform {

namespace {

// Entries follow IoKind's enumerators one for one, 44 for 44, because debug indexes this table by
// the enum's value; adding or moving a kind means moving its name here too.
constexpr std::array<std::string_view, 44> io_kind_names = {
    "NotFound", "PermissionDenied", "ConnectionRefused", "ConnectionReset", "HostUnreachable",
    "NetworkUnreachable", "ConnectionAborted", "NotConnected", "AddrInUse", "AddrNotAvailable",
    "NetworkDown", "BrokenPipe", "AlreadyExists", "WouldBlock", "NotADirectory", "IsADirectory",
    "DirectoryNotEmpty", "ReadOnlyFilesystem", "FilesystemLoop", "StaleNetworkFileHandle",
    "InvalidInput", "InvalidData", "TimedOut", "WriteZero", "StorageFull", "NotSeekable",
    "QuotaExceeded", "FileTooLarge", "ResourceBusy", "ExecutableFileBusy", "Deadlock",
    "CrossesDevices", "TooManyLinks", "InvalidFilename", "ArgumentListTooLong", "Interrupted",
    "Unsupported", "UnexpectedEof", "OutOfMemory", "InProgress", "TooManyOpenFiles",
    "InputOutputError", "Other", "Uncategorized",
};

}  // namespace

// Example: StorageFull is the 25th enumerator, value 24, and io_kind_names[24] is "StorageFull".
std::string_view debug(IoKind kind) { return io_kind_names[static_cast<std::size_t>(kind)]; }

// Some numbers share a kind, such as EPERM and EACCES, or EMFILE and ENFILE; any number not
// listed, 0 included, gives Uncategorized. InvalidData, WriteZero, UnexpectedEof and Other are
// never returned here.
IoKind io_kind_of_errno(int err) {
    switch (err) {
    case EPERM: case EACCES: return IoKind::PermissionDenied;
    case ENOENT: return IoKind::NotFound;
    case EINTR: return IoKind::Interrupted;
    case E2BIG: return IoKind::ArgumentListTooLong;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so it lands here too; a case of its own
    // would be a duplicate label.
    case EAGAIN: return IoKind::WouldBlock;
    case ENOMEM: return IoKind::OutOfMemory;
    case EBUSY: return IoKind::ResourceBusy;
    case EEXIST: return IoKind::AlreadyExists;
    case EXDEV: return IoKind::CrossesDevices;
    case ENOTDIR: return IoKind::NotADirectory;
    case EISDIR: return IoKind::IsADirectory;
    case EINVAL: return IoKind::InvalidInput;
    case ETXTBSY: return IoKind::ExecutableFileBusy;
    case EFBIG: return IoKind::FileTooLarge;
    case ENOSPC: return IoKind::StorageFull;
    case ESPIPE: return IoKind::NotSeekable;
    case EROFS: return IoKind::ReadOnlyFilesystem;
    case EMLINK: return IoKind::TooManyLinks;
    case EPIPE: return IoKind::BrokenPipe;
    case EDEADLK: return IoKind::Deadlock;
    case ENAMETOOLONG: return IoKind::InvalidFilename;
    case ENOSYS: case EOPNOTSUPP: return IoKind::Unsupported;
    case ENOTEMPTY: return IoKind::DirectoryNotEmpty;
    case ELOOP: return IoKind::FilesystemLoop;
    case EADDRINUSE: return IoKind::AddrInUse;
    case EADDRNOTAVAIL: return IoKind::AddrNotAvailable;
    case ENETDOWN: return IoKind::NetworkDown;
    case ENETUNREACH: return IoKind::NetworkUnreachable;
    case ECONNABORTED: return IoKind::ConnectionAborted;
    case ECONNRESET: return IoKind::ConnectionReset;
    case ENOTCONN: return IoKind::NotConnected;
    case ETIMEDOUT: return IoKind::TimedOut;
    case ECONNREFUSED: return IoKind::ConnectionRefused;
    case EHOSTUNREACH: return IoKind::HostUnreachable;
    case EINPROGRESS: return IoKind::InProgress;
    case ESTALE: return IoKind::StaleNetworkFileHandle;
    case EDQUOT: return IoKind::QuotaExceeded;
    case EMFILE: case ENFILE: return IoKind::TooManyOpenFiles;
    case EIO: return IoKind::InputOutputError;
    default: return IoKind::Uncategorized;
    }
}

// Example: ENOSPC gives kind StorageFull, with the message built from that same number.
IoError IoError::from_errno(int err) { return IoError{io_kind_of_errno(err), os_error_text(err)}; }

}  // namespace tessal_platform
