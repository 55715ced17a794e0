/*
 * Builds the gallery error values and turns them into text. Each factory sets the kind and only
 * the fields that belong to it, leaving the rest at their defaults. Both text functions switch on
 * the kind, so they must read just the fields its factory filled; a new kind needs a factory and a
 * case in each switch.
 */
#include "zs/gallery/gallery_error.hpp"

#include <fmt/format.h>

namespace zs {

// Keeps the whole nested error rather than its text, so both text functions can format it in their
// own way. from_io and from_imaging do the same.
GalleryError GalleryError::from_security(UploadUrlError e) {
  GalleryError g;
  g.kind = GalleryErrorKind::Security;
  g.security = std::move(e);
  return g;
}
GalleryError GalleryError::redirect_rejected(uint16_t status) {
  GalleryError g;
  g.kind = GalleryErrorKind::RedirectRejected;
  g.status = status;
  return g;
}
GalleryError GalleryError::network(std::string text) {
  GalleryError g;
  g.kind = GalleryErrorKind::Network;
  g.text = std::move(text);
  return g;
}
// The message goes into text, the field that the network, JSON, sign-in and plain message errors
// use as well.
GalleryError GalleryError::api(uint16_t status, std::string code, std::string message) {
  GalleryError g;
  g.kind = GalleryErrorKind::Api;
  g.status = status;
  g.code = std::move(code);
  g.text = std::move(message);
  return g;
}
GalleryError GalleryError::auth_required(std::string text) {
  GalleryError g;
  g.kind = GalleryErrorKind::AuthRequired;
  g.text = std::move(text);
  return g;
}
GalleryError GalleryError::cancelled() {
  GalleryError g;
  g.kind = GalleryErrorKind::Cancelled;
  return g;
}
GalleryError GalleryError::from_io(IoError e) {
  GalleryError g;
  g.kind = GalleryErrorKind::Io;
  g.io = std::move(e);
  return g;
}
GalleryError GalleryError::json(std::string text) {
  GalleryError g;
  g.kind = GalleryErrorKind::Json;
  g.text = std::move(text);
  return g;
}
GalleryError GalleryError::from_imaging(ImagingError e) {
  GalleryError g;
  g.kind = GalleryErrorKind::Imaging;
  g.imaging = std::move(e);
  return g;
}
GalleryError GalleryError::message(std::string text) {
  GalleryError g;
  g.kind = GalleryErrorKind::Message;
  g.text = std::move(text);
  return g;
}

// The wording meant for display: status 404, code "not_found" and message "No gallery" give "API
// error 404 (not_found): No gallery". A Message error is returned as it is, without a prefix.
std::string GalleryError::to_string() const {
  switch (kind) {
    case GalleryErrorKind::Security: return "security violation: " + security.to_string();
    case GalleryErrorKind::RedirectRejected:
      return fmt::format("HTTP redirect rejected ({}) \u2014 redirects are disabled for security", status);
    case GalleryErrorKind::Network: return "network error: " + text;
    case GalleryErrorKind::Api: return fmt::format("API error {} ({}): {}", status, code, text);
    case GalleryErrorKind::AuthRequired: return "authentication required: " + text;
    case GalleryErrorKind::Cancelled: return "operation cancelled by user";
    case GalleryErrorKind::Io: return "I/O error: " + io.to_string();
    case GalleryErrorKind::Json: return "JSON error: " + text;
    case GalleryErrorKind::Imaging: return "imaging error: " + imaging.to_string();
    case GalleryErrorKind::Message: return text;
  }
  // Reached only if kind holds a value that has no case above.
  return text;
}

// Shows the structure: the same API error gives Api { status: 404, code: "not_found", message: "No
// gallery" }. The {:?} format quotes and escapes strings, so line breaks and quotes stay visible,
// and doubled braces print as single ones.
std::string GalleryError::debug_string() const {
  switch (kind) {
    // Not quoted, unlike Io and Imaging below, because the nested error supplies its own debug
    // form instead of display text.
    case GalleryErrorKind::Security: return fmt::format("Security({})", security.debug_string());
    case GalleryErrorKind::RedirectRejected: return fmt::format("RedirectRejected {{ status: {} }}", status);
    case GalleryErrorKind::Network: return fmt::format("Network({:?})", text);
    case GalleryErrorKind::Api:
      return fmt::format("Api {{ status: {}, code: {:?}, message: {:?} }}", status, code, text);
    case GalleryErrorKind::AuthRequired: return fmt::format("AuthRequired({:?})", text);
    case GalleryErrorKind::Cancelled: return "Cancelled";
    case GalleryErrorKind::Io: return fmt::format("Io({:?})", io.to_string());
    case GalleryErrorKind::Json: return fmt::format("Json({:?})", text);
    case GalleryErrorKind::Imaging: return fmt::format("Imaging({:?})", imaging.to_string());
    case GalleryErrorKind::Message: return fmt::format("Message({:?})", text);
  }
  return text;
}

}  // namespace zs
