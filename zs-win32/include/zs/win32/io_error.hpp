#pragma once
// I/O error value of every file operation: an OS error carrying errno unchanged,
// or an error of a kind with a fixed text.
#include <cerrno>
#include <expected>
#include <string>
#include <string_view>

namespace zs {

enum class IoErrorKind {
  os,  // errno-carrying system error
  invalid_input,
  invalid_data,
  unexpected_eof,
  already_exists,
  permission_denied,
  not_found,
  interrupted,
  other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::other;
  int os_code = 0;      // errno for kind os, else 0
  std::string message;  // fixed text for non-os kinds
  // Set on a move that took place but whose folder sync then failed: the new
  // name is in place, only its durability is in doubt.
  bool in_place = false;

  // The reason in words (the strerror text of an OS error), as the photographer reads it.
  std::string to_string() const;
  // For the log: an OS error's text with its code, "<text> (os error N)".
  std::string log_string() const;
};

template <class T>
using IoResult = std::expected<T, IoError>;

IoError os_error(int err);
IoError last_os_error();  // from errno
IoError io_error(IoErrorKind kind, std::string message);

bool is_not_found(const IoError& e);       // ENOENT, ENOTDIR
bool is_already_exists(const IoError& e);  // EEXIST, ENOTEMPTY
bool is_access_denied(const IoError& e);   // EACCES, EPERM
bool is_sharing_violation(const IoError& e);  // EBUSY, ETXTBSY
bool is_cross_device(const IoError& e);    // EXDEV

// Snake-case classification for tools and logs (not_found, already_exists, ...).
std::string_view io_error_kind_name(const IoError& e);

}  // namespace zs

// Early-return helper for std::expected chains.
#define ZS_TRY_CONCAT_(a, b) a##b
#define ZS_TRY_CONCAT(a, b) ZS_TRY_CONCAT_(a, b)
#define ZS_TRY(expr)                                            \
  ({                                                            \
    auto ZS_TRY_CONCAT(_zs_r, __LINE__) = (expr);               \
    if (!ZS_TRY_CONCAT(_zs_r, __LINE__))                        \
      return std::unexpected(std::move(ZS_TRY_CONCAT(_zs_r, __LINE__)).error()); \
    std::move(*ZS_TRY_CONCAT(_zs_r, __LINE__));                 \
  })
#define ZS_TRY_VOID(expr)                                       \
  do {                                                          \
    auto ZS_TRY_CONCAT(_zs_r, __LINE__) = (expr);               \
    if (!ZS_TRY_CONCAT(_zs_r, __LINE__))                        \
      return std::unexpected(std::move(ZS_TRY_CONCAT(_zs_r, __LINE__)).error()); \
  } while (0)
