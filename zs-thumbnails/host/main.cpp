// zs-thumbnailer [--provider PATH] -s SIZE INPUT OUTPUT: a thumbnailer for file
// managers. A confined child loads the plug-in, renders the input and hands the
// PNG back over a pipe; only a complete PNG becomes the output file, so a failure
// or a fault leaves none. Exit 1 with the HRESULT on stderr on failure.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "untrusted.hpp"
#include "zs/thumbnails/zs_com.h"

namespace {

using namespace zs::com;

// The "%.*s" form takes the length from `why`, because a string_view need not end in a zero byte.
// Callers rely on this not returning: after a failed check they go straight on to use the pointer
// or descriptor.
[[noreturn]] void fail(HRESULT h, std::string_view why = {}) {
  std::fprintf(stderr, "0x%08X%s%.*s\n", static_cast<unsigned>(h), why.empty() ? "" : " ",
               static_cast<int>(why.size()), why.data());
  std::fflush(stderr);
  zs::sandbox::end_now(1);
}

// ---- the input as a stream: read and lseek on a descriptor ----------------------

struct FdStream {
  // Must stay the first member: the plug-in is handed &face, and fd_of casts that pointer back to
  // the whole FdStream.
  IStream face;
  int fd;
};

int fd_of(IStream* s) { return reinterpret_cast<FdStream*>(s)->fd; }

// One ::read may deliver less than asked, so this loops until `cb` bytes or the end of the input.
// With 100 bytes left and cb 4096 it reports 100 and S_FALSE, which is a success code; the next
// call reports 0.
HRESULT fd_read(IStream* s, void* pv, ULONG cb, ULONG* read_out) {
  ULONG done = 0;
  while (done < cb) {
    const ssize_t n = ::read(fd_of(s), static_cast<char*>(pv) + done, cb - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Bytes copied before the error are still counted for the caller.
      if (read_out) *read_out = done;
      return E_FAIL;
    }
    if (n == 0) break;
    done += static_cast<ULONG>(n);
  }
  if (read_out) *read_out = done;
  return done < cb ? S_FALSE : S_OK;
}

HRESULT fd_seek(IStream* s, int64_t move, DWORD origin, uint64_t* np) {
  // An origin outside the three known values becomes -1 and is refused before lseek sees it.
  const int whence = origin == STREAM_SEEK_SET ? SEEK_SET : origin == STREAM_SEEK_CUR ? SEEK_CUR
                     : origin == STREAM_SEEK_END ? SEEK_END : -1;
  if (whence < 0) return E_INVALIDARG;
  const off_t at = ::lseek(fd_of(s), static_cast<off_t>(move), whence);
  if (at < 0) return E_FAIL;
  if (np) *np = static_cast<uint64_t>(at);
  return S_OK;
}

const IStreamVtbl kFdStreamVtbl = {
    [](IStream*, const IID* riid, void** out) -> HRESULT {
      // A refused request still clears *out, so the caller is not left holding an old pointer.
      if (!riid || !out) return E_POINTER;
      *out = nullptr;
      return E_NOINTERFACE;
    },
    [](IStream*) -> ULONG { return 1; },  // lives on the host's stack
    [](IStream*) -> ULONG { return 1; },
    fd_read,
    [](IStream*, const void*, ULONG, ULONG*) -> HRESULT { return E_NOTIMPL; },
    fd_seek,
    [](IStream*, uint64_t) -> HRESULT { return E_NOTIMPL; },
    [](IStream*, IStream*, uint64_t, uint64_t*, uint64_t*) -> HRESULT { return E_NOTIMPL; },
    [](IStream*, DWORD) -> HRESULT { return E_NOTIMPL; },
    [](IStream*) -> HRESULT { return E_NOTIMPL; },
    [](IStream*, uint64_t, uint64_t, DWORD) -> HRESULT { return E_NOTIMPL; },
    [](IStream*, uint64_t, uint64_t, DWORD) -> HRESULT { return E_NOTIMPL; },
    [](IStream*, void*, DWORD) -> HRESULT { return E_NOTIMPL; },
    [](IStream*, IStream**) -> HRESULT { return E_NOTIMPL; },
};

// ---- PNG in memory ----------------------------------------------------------------

void png_append(png_structp png, png_bytep data, png_size_t n) {
  // The I/O pointer is the `out` vector that encode_png registers with png_set_write_fn.
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void png_no_flush(png_structp) {}

// 8-bit RGB from the bitmap's B, G, R, A rows. False on an encoder error.
bool encode_png(const DibSection& dib, std::vector<uint8_t>& out, std::vector<uint8_t>& row) {
  const uint32_t w = static_cast<uint32_t>(dib.header.biWidth);
  // Rows are stored top-down, so biHeight is negative: -480 means 480 rows. A positive height
  // would wrap to a huge count here.
  const uint32_t h = static_cast<uint32_t>(-dib.header.biHeight);
  // `row` and `out` belong to the caller, so a longjmp out of libpng skips no destructor in this
  // frame.
  row.assign(size_t(w) * 3, 0);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so this branch serves both a missing info struct
  // and any later failure in the calls below.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, &out, png_append, png_no_flush);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const auto* bits = static_cast<const uint8_t*>(dib.bits);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* src = bits + size_t(y) * w * 4;
    for (uint32_t x = 0; x < w; ++x) {
      // Swaps blue and red and drops the fourth byte. For x = 1, source bytes 6, 5, 4 go to row
      // bytes 3, 4, 5.
      row[x * 3] = src[x * 4 + 2];
      row[x * 3 + 1] = src[x * 4 + 1];
      row[x * 3 + 2] = src[x * 4];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t k = ::write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    // A write may take only part of the data, and the loop then goes on with the rest. Zero counts
    // as failure, since retrying it could loop forever.
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// What a test build makes the confined child do: "open" tries to open a file.
std::string trial() {
#if ZS_TEST_SEAMS
  const char* set = std::getenv("ZS_TEST_SET");
  std::string_view s = set ? set : "";
  constexpr std::string_view key = "thumbnailer_trial=";
  for (size_t at = 0; at <= s.size();) {
    // Without a further comma find returns npos, which min cuts to the end of the string; `at`
    // then becomes size + 1 and the loop ends. In "a=1,thumbnailer_trial=open" the second entry
    // starts at 4 and yields "open".
    const size_t end = std::min(s.find(',', at), s.size());
    const std::string_view entry = s.substr(at, end - at);
    if (entry.starts_with(key)) return std::string(entry.substr(key.size()));
    at = end + 1;
  }
#endif
  return {};
}

// The confined part: load, confine, render, send the PNG down `out_fd`.
[[noreturn]] void render_child(const std::string& provider, int in_fd, UINT size, int out_fd) {
  const std::string what = trial();
  // Loading has to come before the filter, under which opening a file ends the process. RTLD_NOW
  // also resolves the functions up front instead of at their first call.
  void* lib = ::dlopen(provider.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) fail(E_FAIL, dlerror());
  auto get = reinterpret_cast<DllGetClassObjectFn>(::dlsym(lib, "DllGetClassObject"));
  auto can_unload = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(lib, "DllCanUnloadNow"));
  if (!get || !can_unload) fail(E_FAIL, "not a thumbnail provider");

  zs::sandbox::limit_untrusted(rlim_t(64) << 20);
  if (!zs::sandbox::install_filter()) fail(E_FAIL, "no seccomp filter");
  if (what == "open") {
    const int fd = ::open("/proc/self/status", O_RDONLY);  // ends the process under the filter
    if (fd >= 0) ::close(fd);
  }

  // The stream lives in this frame and its AddRef and Release count nothing, so it has to outlast
  // every object that may keep a pointer to it. This function never returns, which ensures that.
  FdStream stream{{&kFdStreamVtbl}, in_fd};
  void* out = nullptr;
  HRESULT h = get(&CLSID_RawThumbnailProvider, &IID_IClassFactory, &out);
  if (failed(h)) fail(h);
  auto* factory = static_cast<IClassFactory*>(out);
  h = factory->lpVtbl->CreateInstance(factory, nullptr, &IID_IInitializeWithStream, &out);
  // Released before the result is checked, as the factory is not needed again either way.
  factory->lpVtbl->Release(factory);
  if (failed(h)) fail(h);
  auto* init = static_cast<IInitializeWithStream*>(out);
  h = init->lpVtbl->Initialize(init, &stream.face, 0);
  IThumbnailProvider* thumb = nullptr;
  if (succeeded(h)) {
    // `thumb` is a second reference to the provider, so it stays valid after `init` is released
    // below.
    h = init->lpVtbl->QueryInterface(init, &IID_IThumbnailProvider, &out);
    if (succeeded(h)) thumb = static_cast<IThumbnailProvider*>(out);
  }
  init->lpVtbl->Release(init);
  if (failed(h)) fail(h);
  HBITMAP bitmap = nullptr;
  WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
  h = thumb->lpVtbl->GetThumbnail(thumb, size, &bitmap, &alpha);
  thumb->lpVtbl->Release(thumb);
  if (failed(h)) fail(h);
  if (!bitmap) fail(E_FAIL, "no bitmap");
  std::vector<uint8_t> png, row;
  const bool encoded = encode_png(*bitmap, png, row);
  zs_delete_object(bitmap);
  if (!encoded) fail(E_FAIL, "PNG encoder");
  // Expects S_OK only once every object is released, hence the Release calls above. The check
  // precedes the write, so a leaked object means no image at all.
  if (can_unload() != S_OK) fail(E_UNEXPECTED, "objects left alive");
  if (!write_all(out_fd, png.data(), png.size())) fail(E_FAIL, "pipe");
  zs::sandbox::end_now(0);
}

std::string default_provider() {
  char self[4096];
  // readlink adds no terminator, so the path is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "libzs_thumbnails.so";
  std::string path(self, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  // Keeps the slash: "/usr/bin/zs-thumbnailer" gives "/usr/bin/libzs_thumbnails.so". Without a
  // slash, npos + 1 is 0 and the bare name remains.
  return path.substr(0, slash + 1) + "libzs_thumbnails.so";
}

}  // namespace

int main(int argc, char** argv) {
  std::string provider, size_text;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--provider" && i + 1 < argc) provider = argv[++i];
    else if (a == "-s" && i + 1 < argc) size_text = argv[++i];
    else files.emplace_back(a);
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long size = size_text.empty() ? 0 : std::strtoul(size_text.c_str(), &end, 10);
  // The empty test comes before *end because `end` is still null when no size was given. *end
  // rejects trailing text such as "128px", and the '-' test is needed because strtoul accepts a
  // sign and wraps the value.
  if (files.size() != 2 || size_text.empty() || *end || errno || size > 0xFFFFFFFFul || size_text[0] == '-')
    fail(E_INVALIDARG, "usage: zs-thumbnailer [--provider PATH] -s SIZE INPUT OUTPUT");
  if (provider.empty()) provider = default_provider();

  const int in_fd = ::open(files[0].c_str(), O_RDONLY | O_CLOEXEC);
  if (in_fd < 0) fail(hresult_from_win32(errno == ENOENT ? 2 : errno == EACCES ? 5 : 31), files[0]);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail(E_FAIL, "pipe");
  // Empties the stdio buffers so that the child does not inherit pending output and print it
  // twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) fail(E_FAIL, "fork");
  if (child == 0) {
    ::close(pipe_fds[0]);
    render_child(provider, in_fd, static_cast<UINT>(size), pipe_fds[1]);
  }
  ::close(pipe_fds[1]);
  ::close(in_fd);
  std::vector<uint8_t> png;
  uint8_t buf[65536];
  // Drains the pipe before waiting: a PNG larger than the pipe's buffer would block the child, and
  // waitpid would then never return. End of file arrives only because the parent has closed its
  // own write end.
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    png.insert(png.end(), buf, buf + n);
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    // End the way the child ended, so the caller sees the fault.
    const int sig = WTERMSIG(status);
    ::signal(sig, SIG_DFL);
    ::kill(::getpid(), sig);
    // Reached only if the signal did not end this process; signal 11 then gives exit code 139.
    _exit(128 + sig);
  }
  // Nothing is printed here, as fail() in the child has already written its line to the shared
  // stderr.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  static constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Exit code 0 alone is not enough: the pipe must also have delivered something that starts like
  // a PNG.
  if (png.size() < 8 || std::memcmp(png.data(), kPngSignature, 8) != 0) fail(E_FAIL, "no image");

  // Opened only now because O_TRUNC empties an existing file; failures up to this point leave it
  // untouched.
  const int out_fd = ::open(files[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out_fd < 0) fail(hresult_from_win32(errno == ENOENT ? 3 : errno == EACCES ? 5 : 29), files[1]);
  const bool written = write_all(out_fd, png.data(), png.size());
  // close is tested first so that it runs even after a failed write, and because it can itself
  // report a late write error. Either way the partial file is removed.
  if (::close(out_fd) != 0 || !written) {
    ::unlink(files[1].c_str());
    fail(hresult_from_win32(29), files[1]);  // ERROR_WRITE_FAULT
  }
  return 0;
}
