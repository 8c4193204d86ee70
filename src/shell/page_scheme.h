#pragma once

// The program's own URI scheme, which serves the embedded page files.

#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/app_config.h"

namespace tolvek {

// The scheme and the address of the page files: "tolvek://app/index.html".
inline constexpr std::string_view page_scheme = "tolvek";
inline constexpr std::string_view page_origin = "tolvek://app";

// Registers the scheme on `context`: a request for a path of the page files gets the file,
// unpacked, with its MIME type and the configuration's content security policy as response
// headers; any other request fails as not found. `config` must outlive the context.
void register_page_scheme(WebKitWebContext* context, const AppConfig& config);

} // namespace tolvek
