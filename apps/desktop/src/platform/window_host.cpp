#include "platform/window_host.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "lib/logging.hpp"
#include "platform/app_config.hpp"
#include "platform/asset_scheme.hpp"
#include "platform/close_policy.hpp"
#include "platform/drag_drop.hpp"
#include "platform/embedded_assets.hpp"
#include "platform/main_window.hpp"
#include "platform/opener.hpp"
#include "platform/page_bridge.hpp"
#include "platform/page_dialogs.hpp"
#include "platform/page_events.hpp"
#include "platform/page_views.hpp"
#include "platform/web_layer.hpp"
#include "print_core/net/runtime.hpp"

namespace tolv::desktop {
namespace {

FolderLookup xdg_folders(const AppConfiguration& config) {
  FolderLookup folders;
  if (const char* data = g_get_user_data_dir(); data != nullptr && data[0] != '\0') {
    folders.local_data = std::filesystem::path(data);
    folders.app_local_data = std::filesystem::path(data) / config.identifier;
  }
  if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); documents != nullptr) {
    folders.documents = std::filesystem::path(documents);
  }
  return folders;
}

// The configuration is built on a thread of its own with an 8 MiB stack.
AppConfiguration build_configuration() {
  struct Slot {
    std::optional<AppConfiguration> config;
    bool panicked = false;
  } slot;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        pthread_setname_np(pthread_self(), "gen-app-context");
        auto* s = static_cast<Slot*>(data);
        try {
          s->config = generated_context(embedded_assets());
        } catch (...) {
          s->panicked = true;
        }
        return nullptr;
      },
      &slot);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(started));
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (slot.panicked || !slot.config) {
    std::fprintf(stderr, "the generated application context panicked during creation\n");
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*slot.config);
}

}  // namespace

int run_application(int argc, char** argv) {
  init_logging();
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  }
  const AppConfiguration config = build_configuration();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while running Tolv Ubo QX Halvedorn: cannot open the display\n");
    return 1;
  }
  // Every part below lives until the process ends: the loop's callbacks and the runtime's
  // threads hold on to them, and the process ends through _Exit, inside this scope.
  Runtime runtime;
  auto views = std::make_shared<PageViews>();
  auto events = std::make_shared<PageEmitter>(views);
  Dispatcher dispatcher(runtime, AppHandle{events, std::make_shared<DesktopOpener>()});
  const AssetScheme scheme{*config.assets, config.csp};
  const PageDialogs dialogs{*views};
  PageBridge bridge{runtime, dispatcher, dialogs};
  const WebLayer web = build_web_layer(scheme, bridge, config.assets->host_script, automation);
  DragDrop drag{*events};
  ClosePolicy close{dispatcher, *views};
  MainWindow window{config, web, *views, drag, close};
  if (automation) {
    window.serve_automation();
  } else {
    window.create(false);
  }
  auto state = setup_application(xdg_folders(config), default_device_services());
  if (!state) {
    std::fprintf(stderr, "error while running Tolv Ubo QX Halvedorn: setup failed: %s\n",
                 state.error().text.c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  dispatcher.manage(std::move(*state));
  gtk_main();
  app_logger()->flush();
  std::fflush(stdout);
  // Command tasks may still run on the workers; nothing of them needs to finish.
  std::_Exit(0);
}

}  // namespace tolv::desktop
