#pragma once
// The clipboard of the headless tools (zs-invoke, the interface harness):
// in test builds with ZS_TEST_SET clipboard_dir=DIR, a folder holding
// "CF_HDROP.bin" and "Preferred DropEffect.bin" with their exact bytes,
// opened by a lock on "clipboard.lock"; otherwise no clipboard at all.
namespace zs {

void install_test_clipboard();

}  // namespace zs
