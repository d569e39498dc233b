/*
 * Assembles the read-only application context in a fixed order. A missing provider or unresolved
 * permission sets throw, while an unloadable icon is only logged.
 */
#include "webui/context.h"

#include <stdexcept>

#include "base/log.h"

namespace korva::webui {

AppContext build_app_context(std::unique_ptr<Assets> assets, platform::WindowIconSource& icons) {
  AppContext ctx;
  ctx.config = app_config();

  if (!assets) throw std::logic_error("the application context needs an asset provider");
  // setup runs while the provider is still uniquely owned and mutable; after the move it is shared
  // only as const.
  assets->setup();
  ctx.assets = std::shared_ptr<const Assets>(std::move(assets));

  if (auto icon = icons.load_default_icon()) {
    ctx.default_window_icon = std::move(*icon);
  } else {
    log::warn(kImageLogTarget, "failed to load the default window icon from the application icon resource: {}",
              icon.error().display());
  }

  ctx.package = app_package();

  auto authority = build_authority();
  if (!authority) throw std::logic_error("the permission sets do not resolve: " + authority.error());
  ctx.authority = std::make_shared<const Authority>(std::move(*authority));
  return ctx;
}

}  // namespace korva::webui
