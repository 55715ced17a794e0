// zelnor-select: the desktop program.
#include "zs/host/app_main.hpp"

namespace zs {
const AssetTable& app_page_assets();
}

int main(int argc, char** argv) { return zs::app_main(argc, argv, zs::app_page_assets()); }
