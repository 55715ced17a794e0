#pragma once
// The error of every gallery operation and the answer of a successful call.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "zs/gallery/origin.hpp"
#include "zs/imaging/image.hpp"
#include "zs/win32/io_error.hpp"

namespace zs {

enum class GalleryErrorKind { Security, RedirectRejected, Network, Api, AuthRequired, Cancelled, Io, Json, Imaging, Message };

struct GalleryError {
  GalleryErrorKind kind = GalleryErrorKind::Message;
  UploadUrlError security;  // Security
  uint16_t status = 0;      // RedirectRejected, Api
  std::string code;         // Api
  std::string text;         // Api's message; the text of Network, AuthRequired, Json, Message
  IoError io;               // Io
  ImagingError imaging;     // Imaging

  static GalleryError from_security(UploadUrlError e);
  static GalleryError redirect_rejected(uint16_t status);
  static GalleryError network(std::string text);
  static GalleryError api(uint16_t status, std::string code, std::string message);
  static GalleryError auth_required(std::string text);
  static GalleryError cancelled();
  static GalleryError from_io(IoError e);
  static GalleryError json(std::string text);
  static GalleryError from_imaging(ImagingError e);
  static GalleryError message(std::string text);

  // The text shown to users ("network error: ...", "API error 500 (HTTP_500): ...").
  std::string to_string() const;
  // Variant names with their fields: `Api { status: 500, code: "HTTP_500", message: "..." }`.
  std::string debug_string() const;
};

struct GalleryResponse {
  std::optional<std::string> etag;
  nlohmann::json body;  // members in key order
  uint16_t status = 0;
  std::string text;     // the body as it came
};

}  // namespace zs
