/*
 * Builds error values that carry either an errno code or a kind with its own message, and sorts
 * both forms into the same groups. The is_ functions do the sorting, and io_error_kind_name uses
 * them to give an errno the same name as the matching kind.
 */
#include "zs/win32/io_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace zs {

std::string IoError::to_string() const {
  if (kind == IoErrorKind::os) {
    // This is the GNU strerror_r, which may return a fixed string and leave buf untouched, so the
    // returned pointer is the one to use.
    char buf[256];
    return strerror_r(os_code, buf, sizeof buf);
  }
  return message;
}

std::string IoError::log_string() const {
  if (kind == IoErrorKind::os) return fmt::format("{} (os error {})", to_string(), os_code);
  return message;
}

IoError os_error(int err) { return IoError{IoErrorKind::os, err, {}}; }
// Must run right after the failed call, before anything else can change errno.
IoError last_os_error() { return os_error(errno); }
IoError io_error(IoErrorKind kind, std::string message) {
  return IoError{kind, 0, std::move(message)};
}

static bool os_is(const IoError& e, int a, int b) {
  return e.kind == IoErrorKind::os && (e.os_code == a || e.os_code == b);
}
bool is_not_found(const IoError& e) {
  return os_is(e, ENOENT, ENOTDIR) || e.kind == IoErrorKind::not_found;
}
bool is_already_exists(const IoError& e) {
  return os_is(e, EEXIST, ENOTEMPTY) || e.kind == IoErrorKind::already_exists;
}
bool is_access_denied(const IoError& e) {
  return os_is(e, EACCES, EPERM) || e.kind == IoErrorKind::permission_denied;
}
bool is_sharing_violation(const IoError& e) { return os_is(e, EBUSY, ETXTBSY); }
// There is just one code for this group, so it fills both slots.
bool is_cross_device(const IoError& e) { return os_is(e, EXDEV, EXDEV); }

std::string_view io_error_kind_name(const IoError& e) {
  switch (e.kind) {
    // For example, ENOTEMPTY comes out as "already_exists", just like an error built with that
    // kind.
    case IoErrorKind::os:
      if (is_not_found(e)) return "not_found";
      if (is_already_exists(e)) return "already_exists";
      if (is_access_denied(e)) return "permission_denied";
      if (is_sharing_violation(e)) return "sharing_violation";
      if (is_cross_device(e)) return "cross_device";
      if (e.os_code == EINTR) return "interrupted";
      if (e.os_code == EINVAL) return "invalid_input";
      return "other";
    case IoErrorKind::invalid_input: return "invalid_input";
    case IoErrorKind::invalid_data: return "invalid_data";
    case IoErrorKind::unexpected_eof: return "unexpected_eof";
    case IoErrorKind::already_exists: return "already_exists";
    case IoErrorKind::permission_denied: return "permission_denied";
    case IoErrorKind::not_found: return "not_found";
    case IoErrorKind::interrupted: return "interrupted";
    case IoErrorKind::other: return "other";
  }
  return "other";
}

}  // namespace zs
