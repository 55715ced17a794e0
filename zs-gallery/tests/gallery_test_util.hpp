#pragma once
// Shared helpers of the gallery tests: a temporary folder, scoped test
// settings, and a client pointed at an in-process fake gallery.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "zs/fake_gallery/fake_gallery.hpp"
#include "zs/gallery/account_files.hpp"
#include "zs/gallery/http_client.hpp"
#include "zs/gallery/session.hpp"
#include "zs/win32/seams.hpp"

namespace zs::test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/zs-gallery-XXXXXX";
    if (char* p = mkdtemp(tmpl.data())) path_ = p;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sets an environment variable of the seams (ZS_TEST_SET, ZS_FAULTS) for one scope.
class ScopedSeam {
 public:
  ScopedSeam(const char* name, const std::string& value) : name_(name) {
    setenv(name, value.c_str(), 1);
    seams::reload();
  }
  ~ScopedSeam() {
    unsetenv(name_);
    seams::reload();
  }

 private:
  const char* name_;
};

// A fake gallery on loopback and a client whose origin it is, diagnostics in a temporary folder.
struct FakeAndClient {
  TempDir dir;
  std::unique_ptr<fake::FakeGallery> fake;
  std::shared_ptr<GalleryHttpClient> client;
  std::filesystem::path diagnostics;

  explicit FakeAndClient(nlohmann::json rules = nlohmann::json::array(), std::optional<fake::Options> options = {}) {
    fake::Options o = options.value_or(fake::Options{});
    auto f = fake::FakeGallery::start(std::move(o));
    if (!f) {
      ADD_FAILURE() << f.error();
      return;
    }
    fake = std::move(*f);
    fake->add_rules(rules);
    auto origin = parse_gallery_origin(fake->origin());
    diagnostics = dir / "conn" / "upload-diagnostics.json";
    client = build_gallery_http_client(*origin, diagnostics).value();
  }
};

// The fake's connection: settings under its folder (XDG_CONFIG_HOME), the
// connection folder "conn" and a context on its client.
inline std::shared_ptr<GalleryContext> context_on(FakeAndClient& f) {
  setenv("XDG_CONFIG_HOME", (f.dir / "config").c_str(), 1);
  auto conn = std::make_shared<GalleryConnection>();
  conn->folder = f.dir / "conn";
  conn->client = f.client;
  return std::make_shared<GalleryContext>(GalleryContext{f.client, conn});
}

// A user session of "user_token" for an hour, stored in the connection folder
// and known to the fake.
inline void sign_in_user(FakeAndClient& f, const GalleryContext& ctx, const std::string& refresh) {
  f.fake->seed_token("user_token", unix_now() + 3600);
  ASSERT_TRUE(save_stored_session(ctx.connection->folder / "session.json",
                                  StoredSession{"user_token", refresh, unix_now() + 3600, std::string(kAccountScopeList),
                                                false, std::nullopt, 1}));
}

}  // namespace zs::test
