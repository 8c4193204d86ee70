/*
 * Builds the application configuration from the embedded page files and icons. The window's page
 * is checked first, since its absence is the one failure reported; then the icons are decoded in
 * the order given, and those that fail are dropped. The thread body simply stores that result
 * through a reference.
 */
#include "shell/app_config.h"

#include "shell/page_files.h"

namespace tolvek {

namespace {

GObjectPtr<GdkPixbuf> decode_png(std::span<const unsigned char> bytes) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader)
        return {};
    bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), nullptr);
    // The loader has to be closed even after a failed write, so both calls are made before either
    // result is tested.
    bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!written || !closed)
        return {};
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf)
        return {};
    // The loader owns the pixbuf it hands out; the extra reference keeps the image alive once the
    // loader is released.
    return GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)));
}

} // namespace

Result<AppConfig> generated_context(const EmbeddedParts& parts) {
    AppConfig config;
    if (!find_embedded_file(parts.page_files, "/" + config.window.page))
        return fail("the page files hold no " + config.window.page);
    // Only the span is copied, so the embedded bytes must outlive the configuration.
    config.page_files = parts.page_files;
    for (const EmbeddedFile& icon : parts.icons)
        if (GObjectPtr<GdkPixbuf> pixbuf = decode_png(icon.bytes))
            config.window_icons.push_back(std::move(pixbuf));
    return config;
}

// Both arguments are references: they must outlive the thread, and `out` may be read only after
// joining it.
void context_thread_main(const EmbeddedParts& parts, Result<AppConfig>& out) {
    out = generated_context(parts);
}

} // namespace tolvek
