// Process entry of Tolv Ubo QX Halvedorn.
#include "platform/window_host.hpp"

int main(int argc, char** argv) { return tolv::desktop::run_application(argc, argv); }
